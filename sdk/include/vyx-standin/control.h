/* Control of the libvyx stand-in: scripting of operation results, hold and release, events,
 * the call log, live-object counters and the fake clock. For tests, tools and the demo only;
 * never included by the binding or the viewer.
 *
 * Operations are named by their start function ("vyx_client_connect_async"). Fallible
 * synchronous functions ("vyx_client_register_custom_channel", "vyx_display_mapper_map", ...)
 * take scripted errors too; for them a delay, a hold or a fault mode means nothing.
 *
 * Unless this header says otherwise, every function here may be called from any thread. */
#ifndef VYX_STANDIN_CONTROL_H
#define VYX_STANDIN_CONTROL_H

#include <vyx/vyx.h>

G_BEGIN_DECLS

/* Forgets queued outcomes, hold settings and the call log, sets the clock back to real time and
 * restores the default folders. Every pending call completes with G_IO_ERROR_CANCELLED on its
 * own main context, except calls of the never-complete fault, which are dropped without a
 * callback. Objects keep their state. */
VYX_API void vyx_standin_reset(void);

/* Whether `operation` names a function whose result can be scripted. */
VYX_API gboolean vyx_standin_is_operation(const char *operation);

/* ---- Outcomes ------------------------------------------------------------------------- */

typedef struct _VyxStandinOutcome VyxStandinOutcome;

typedef enum {
  /* Completes on the caller's main context. */
  VYX_STANDIN_FAULT_NONE = 0,
  /* Completes (result and callback) on a new thread instead. */
  VYX_STANDIN_FAULT_OTHER_THREAD = 1,
  /* Never completes, not even when cancelled; dropped by vyx_standin_reset(). */
  VYX_STANDIN_FAULT_NEVER_COMPLETE = 2
} VyxStandinFault;

typedef enum {
  /* Cancelling the call's cancellable (or stopping its transfer) completes it at once with
   * G_IO_ERROR_CANCELLED. */
  VYX_STANDIN_CANCEL_COMPLETE = 0,
  /* Cancellation is only noted; the call completes as scripted. */
  VYX_STANDIN_CANCEL_IGNORE = 1
} VyxStandinCancelMode;

/* Success with the operation's default value unless a value is set. */
VYX_API VyxStandinOutcome *vyx_standin_outcome_new_success(void);
VYX_API VyxStandinOutcome *vyx_standin_outcome_new_error(GQuark domain, gint code,
                                                         const char *message);
/* Frees an outcome that was not queued. */
VYX_API void vyx_standin_outcome_free(VyxStandinOutcome *outcome);
/* The outcome applies only to calls whose source object is `object`. */
VYX_API void vyx_standin_outcome_set_object(VyxStandinOutcome *outcome, gpointer object);
/* Values of a success: the screenshot bytes, the downloaded or retrieved file, the list of
 * endpoints that answered. Each takes its own reference. */
VYX_API void vyx_standin_outcome_set_bytes(VyxStandinOutcome *outcome, GBytes *bytes);
VYX_API void vyx_standin_outcome_set_file(VyxStandinOutcome *outcome, GFile *file);
VYX_API void vyx_standin_outcome_set_list(VyxStandinOutcome *outcome, GListModel *list);
/* Completion that many milliseconds after the call (on the fake clock while it is manual). */
VYX_API void vyx_standin_outcome_set_delay(VyxStandinOutcome *outcome, guint delay_ms);
/* The call waits for vyx_standin_release(). */
VYX_API void vyx_standin_outcome_set_hold(VyxStandinOutcome *outcome, gboolean hold);
VYX_API void vyx_standin_outcome_set_fault(VyxStandinOutcome *outcome, VyxStandinFault fault);
VYX_API void vyx_standin_outcome_set_cancel_mode(VyxStandinOutcome *outcome,
                                                 VyxStandinCancelMode mode);
/* A progress report delivered, in order, just before the completion of a transfer. */
VYX_API void vyx_standin_outcome_add_progress(VyxStandinOutcome *outcome, goffset done,
                                              goffset total);

/* Appends the outcome (taken over) to the operation's queue; the next matching call takes the
 * first matching outcome. Returns FALSE (and frees the outcome) for an unknown operation. */
VYX_API gboolean vyx_standin_queue(const char *operation, VyxStandinOutcome *outcome);
VYX_API gboolean vyx_standin_queue_error(const char *operation, GQuark domain, gint code,
                                         const char *message);
/* Outcomes still waiting in the operation's queue (every queue for NULL). */
VYX_API guint vyx_standin_queued(const char *operation);

/* ---- Hold and release ----------------------------------------------------------------- */

/* While set, every new call of the operation (of every operation for NULL) is held. */
VYX_API void vyx_standin_set_hold(const char *operation, gboolean hold);
/* Completes a held call as scripted: the completion is due at once and comes on the next turn of
 * the call's main context. FALSE when the call is not held. (The control commands "release" and
 * "release-all" complete it within the command instead.) */
VYX_API gboolean vyx_standin_release(guint64 call_id);
/* Releases every held call of the operation (of any operation for NULL); answers how many. */
VYX_API guint vyx_standin_release_all(const char *operation);
/* Delivers one progress report to a pending transfer now. FALSE when the call is not a pending
 * transfer with a progress callback. */
VYX_API gboolean vyx_standin_emit_progress(guint64 call_id, goffset done, goffset total);
/* Pending (scheduled, delayed or held) calls of the operation (of any for NULL). */
VYX_API guint vyx_standin_pending(const char *operation);

/* ---- Call log ------------------------------------------------------------------------- */

typedef struct _VyxStandinCall VyxStandinCall;

typedef enum {
  VYX_STANDIN_CALL_PENDING = 0,
  VYX_STANDIN_CALL_HELD = 1,
  VYX_STANDIN_CALL_COMPLETED = 2,
  VYX_STANDIN_CALL_DROPPED = 3
} VyxStandinCallState;

VYX_API guint vyx_standin_count_calls(const char *operation);
/* New references, NULL when there is no such call. index counts the calls of the operation
 * (of all calls for NULL) in call order. */
VYX_API VyxStandinCall *vyx_standin_get_call(const char *operation, guint index);
VYX_API VyxStandinCall *vyx_standin_get_last_call(const char *operation);
VYX_API VyxStandinCall *vyx_standin_lookup_call(guint64 call_id);
VYX_API void vyx_standin_clear_calls(void);

VYX_API VyxStandinCall *vyx_standin_call_ref(VyxStandinCall *call);
VYX_API void vyx_standin_call_unref(VyxStandinCall *call);
VYX_API guint64 vyx_standin_call_get_id(VyxStandinCall *call);
VYX_API const char *vyx_standin_call_get_operation(VyxStandinCall *call);
/* The source object at the time of the call (compare only; it may be gone). */
VYX_API gconstpointer vyx_standin_call_get_object(VyxStandinCall *call);
VYX_API gboolean vyx_standin_call_is_async(VyxStandinCall *call);
VYX_API VyxStandinCallState vyx_standin_call_get_state(VyxStandinCall *call);
/* Whether the call's cancellable fired or its transfer was stopped while it was pending. */
VYX_API gboolean vyx_standin_call_was_cancelled(VyxStandinCall *call);
/* The error the call completed with (borrowed), NULL for a success or a call not completed. */
VYX_API const GError *vyx_standin_call_get_error(VyxStandinCall *call);
VYX_API guint vyx_standin_call_get_n_arguments(VyxStandinCall *call);
VYX_API const char *vyx_standin_call_get_argument_name(VyxStandinCall *call, guint index);
VYX_API gboolean vyx_standin_call_has_argument(VyxStandinCall *call, const char *name);
/* Text form of an argument: strings as given, numbers in decimal, booleans "true"/"false",
 * records and objects by a short description, passwords, PINs and tokens as "<blanked>".
 * NULL for a NULL pointer or an unknown name. */
VYX_API const char *vyx_standin_call_get_argument(VyxStandinCall *call, const char *name);
/* The pointer passed for a pointer argument (compare only), NULL otherwise. */
VYX_API gconstpointer vyx_standin_call_get_argument_pointer(VyxStandinCall *call, const char *name);
/* Owned text "operation(name=value, ...)". */
VYX_API char *vyx_standin_call_to_string(VyxStandinCall *call);

/* ---- Events and property changes (main thread) ----------------------------------------- */

/* Emits a signal of an SDK object with the arguments that follow, as g_signal_emit_by_name. */
VYX_API void vyx_standin_emit(gpointer instance, const char *detailed_signal, ...);
/* Sets properties, read-only ones included, as g_object_set; each one that changes value is
 * notified. */
VYX_API void vyx_standin_set(gpointer object, const char *first_property_name,
                             ...) G_GNUC_NULL_TERMINATED;
VYX_API void vyx_standin_set_property(gpointer object, const char *property_name,
                                      const GValue *value);
/* Notifies a property without changing it. */
VYX_API void vyx_standin_notify(gpointer object, const char *property_name);

/* ---- Session state (main thread) ------------------------------------------------------- */

VYX_API void vyx_standin_authenticator_set_session_targets(VyxAuthenticator *authenticator,
                                                           VyxSessionTarget *const *targets,
                                                           guint n_targets);
/* Sign-in engine, on once a user is added: an authentication without a user name or password
 * fails with VYX_AUTHENTICATION_ERROR_CREDENTIALS_REQUIRED, a wrong one with
 * VYX_AUTHENTICATION_ERROR_INVALID_CREDENTIALS, each setting "requires-interaction"; the right
 * one completes the authenticator. Queued outcomes keep precedence. */
VYX_API void vyx_standin_authenticator_add_user(VyxAuthenticator *authenticator,
                                                const char *username, const char *password);
/* After that many failed attempts every attempt fails with VYX_PROTOCOL_ERROR_ACCOUNT_LOCKED
 * and reports the authenticator "completed", as the locked account ends the sign-in (0: never). */
VYX_API void vyx_standin_authenticator_set_lockout(VyxAuthenticator *authenticator, guint failures);
/* Mechanisms left to try: each failed attempt uses one, and when none is left the
 * authenticator reports "completed" (negative: no limit, the default). */
VYX_API void vyx_standin_authenticator_set_mechanisms(VyxAuthenticator *authenticator,
                                                      gint n_mechanisms);
/* The count vyx_authenticator_get_n_session_targets() reports, which may exceed the targets
 * held (negative: the targets held, the default). */
VYX_API void vyx_standin_authenticator_set_session_count(VyxAuthenticator *authenticator,
                                                         gint count);

/* Reachability of host:port for probes and connects that no queued outcome scripts: negative
 * for reachable (the default), else the VYX_CONNECTION_ERROR code they fail with. A time-out
 * completes after the probe's time-out on the SDK's clock. A connect reaches "web-port" over
 * WebSocket when it is set, "port" otherwise. vyx_standin_reset() forgets the table. */
VYX_API void vyx_standin_set_endpoint_outcome(const char *host, guint16 port, gint outcome);

/* Real probes: vyx_client_probe_server_async(), vyx_probe_endpoints_async() and
 * vyx_client_connect_async() to a loopback host ("localhost", 127.0.0.0/8, ::1) without a queued
 * outcome really probe the port, without blocking the main loop: a TCP connection for WebSocket,
 * for QUIC a datagram "VYX-PROBE" that must be answered. Refused (a TCP reset or a UDP port
 * unreachable) gives VYX_CONNECTION_ERROR_REFUSED, no answer in time
 * VYX_CONNECTION_ERROR_TIMED_OUT. A probe ends within the call's time-out; a connect, which has
 * none, within 5000 ms; endpoints are probed together and the list keeps those that answered in
 * the order given. Other hosts follow the reachability table. Off by default and after
 * vyx_standin_reset(). */
VYX_API void vyx_standin_set_real_probes(gboolean real);

/* Client engine. A connect goes through status 2 (6 once the client was connected), then 3 with
 * the target's session id, or 7 on a failure; vyx_client_disconnect() of a live client goes
 * through 4 to 5 with VYX_DISCONNECTION_REASON_DISCONNECT_BY_USER. */
/* The session ends: the reason (any raw value) is set, then status 5. */
VYX_API void vyx_standin_client_lose_connection(VyxClient *client, gint reason);
/* The server's extension data, given once a connect succeeds (NULL: none). */
VYX_API void vyx_standin_client_set_server_extension_data(VyxClient *client, const char *data);
/* The server refuses to register the custom channel of that name. */
VYX_API void vyx_standin_client_refuse_custom_channel(VyxClient *client, const char *name);
/* With echo on, every message sent on a registered custom channel comes back through
 * "custom-channel-message-received" from the sender's main context. */
VYX_API void vyx_standin_client_set_custom_channel_echo(VyxClient *client, gboolean echo);
/* Arms the idle period on the SDK's clock: after warning_ms "idle-warning-notification" carries
 * the deadline; at timeout_ms the session ends with VYX_DISCONNECTION_REASON_IDLE_TIMEOUT_EXPIRED.
 * vyx_client_reset_idle_timeout() withdraws a shown warning (the signal with NULL) and starts
 * the period again. Each phase is a call "vyx_standin_idle_deadline" in the log. */
VYX_API void vyx_standin_client_arm_idle_warning(VyxClient *client, guint warning_ms,
                                                 guint timeout_ms);

/* For a VyxClient or a VyxAuthenticator; present FALSE removes the status. `flags` is a
 * GTlsCertificateFlags value; bits it does not name are passed on as they are. */
VYX_API void vyx_standin_set_https_status(gpointer object, gboolean present,
                                          GTlsCertificate *certificate, guint flags);
VYX_API VyxSoftwareInfo *vyx_standin_software_info_new(const char *arch, const char *hostname,
                                                       const char *os, const char *version);
/* info may be NULL; the client copies it. */
VYX_API void vyx_standin_client_set_server_info(VyxClient *client, VyxSoftwareInfo *info);
VYX_API VyxExtensionInfo *vyx_standin_extension_info_new(const char *name, const char *description,
                                                         const char *path, const char *pid,
                                                         const char *virtual_channel_namespace);
VYX_API void vyx_standin_extension_info_add_virtual_channel(VyxExtensionInfo *info,
                                                            const char *name, guint64 read_bytes,
                                                            guint64 written_bytes, gint status);
VYX_API void vyx_standin_client_set_extensions_info(VyxClient *client,
                                                    VyxExtensionInfo *const *infos, guint n_infos);
/* Whether vyx_client_get_webauthn() answers an object. */
VYX_API void vyx_standin_client_set_webauthn_available(VyxClient *client, gboolean available);
/* missing TRUE: the getter of the channel named as in its getter ("display" for
 * vyx_client_get_display, "notification_store", ...) answers NULL, as a broken SDK would.
 * FALSE for a name that is no such channel. */
VYX_API gboolean vyx_standin_client_set_channel_missing(VyxClient *client, const char *channel,
                                                        gboolean missing);
VYX_API gboolean vyx_standin_client_is_channel_registered(VyxClient *client, const char *name);
/* present FALSE: the display has no capabilities yet. */
VYX_API void vyx_standin_display_set_caps(VyxDisplay *display, gboolean present,
                                          guint32 max_head_width, guint32 max_head_height);
/* Every layout request is answered by a call "vyx_standin_layout_answer" of the SDK's clock
 * (queue a delay or an error, for no answer, on it): "layout-received" with the answer, then the
 * "layout" property. The answer is this layout (a reference is kept; NULL forgets it), else the
 * requested heads with their sizes held within the caps. */
VYX_API void vyx_standin_display_set_layout_answer(VyxDisplay *display, VyxDisplayLayout *answer);
/* Answers to layout requests list the requested heads with the last one first. */
VYX_API void vyx_standin_display_set_permute_answers(VyxDisplay *display, gboolean permute);
VYX_API guint vyx_standin_display_get_n_mappings(VyxDisplay *display);
/* The head index shown by a mapping, and its view (borrowed). */
VYX_API gboolean vyx_standin_display_get_mapping(VyxDisplay *display, guint index,
                                                 VyxDisplayView **view, guint32 *head_index);
VYX_API gboolean vyx_standin_display_get_scaling(VyxDisplay *display);
/* The widget of a display view or of a render window's target (borrowed, may be NULL). */
VYX_API GtkWidget *vyx_standin_display_view_get_widget(VyxDisplayView *view);
VYX_API gboolean vyx_standin_is_capture_protected(GtkWidget *window);
/* Security-key requests of the server. */
enum {
  VYX_STANDIN_WEBAUTHN_REGISTRATION = 0, /* "confirm-registration" (first credential as account) */
  VYX_STANDIN_WEBAUTHN_PIN = 1,          /* "pin-request"; a wrong PIN costs an attempt */
  VYX_STANDIN_WEBAUTHN_SELECTION = 2,    /* "credential-selection" with the credentials */
  VYX_STANDIN_WEBAUTHN_PIN_SETUP = 3 /* "pin-setup"; the new PIN must be `pin`, else cancelled */
};
/* Outcomes: still open (or none), answered, cancelled (also a choice outside the list), out of
 * PIN attempts. Each ends with "complete-request". */
enum {
  VYX_STANDIN_WEBAUTHN_NONE = 0,
  VYX_STANDIN_WEBAUTHN_COMPLETED = 1,
  VYX_STANDIN_WEBAUTHN_CANCELLED = 2,
  VYX_STANDIN_WEBAUTHN_LOCKED = 3
};
/* Starts a request; `pin` is the key's PIN, or the new PIN a PIN set-up expects (never logged),
 * `attempts` the PIN attempts left. */
VYX_API void vyx_standin_webauthn_begin(VyxWebauthn *webauthn, gint kind, const char *relying_party,
                                        const char *const *credentials, const char *pin,
                                        guint64 attempts);
/* The last request's outcome and the chosen credential (-1 for none). */
VYX_API gint vyx_standin_webauthn_get_outcome(VyxWebauthn *webauthn, gint *selected);
/* Replaces the camera list and emits "device-list-updated". */
VYX_API void vyx_standin_webcam_set_devices(VyxWebcam *webcam, const gint32 *ids,
                                            const char *const *names, guint n_devices);
VYX_API VyxFilestorageItem *vyx_standin_filestorage_item_new(const char *path,
                                                             const char *display_name, gint type,
                                                             guint64 size, GDateTime *timestamp);
/* Replaces the entries of the storage's model. */
VYX_API void vyx_standin_filestorage_set_items(VyxFilestorage *storage,
                                               VyxFilestorageItem *const *items, guint n_items);
/* File-storage engine: the storage works on the real folder `root` (its "path" becomes the root
 * ""; its "status" becomes available, for the storage of a client once that client's "status"
 * has first reached connected, as a session offers its storage). vyx_filestorage_list_folder()
 * and list_refresh() set
 * "phase" 1, then, when the call "vyx_standin_filestorage_listing" completes (queue a delay, a
 * hold or an error on it), fill the model from the folder (folders first, by name; "size" and
 * "timestamp" from each file) with "phase" 0, or empty it with "phase" 2 on a failure. Create
 * folder, delete (a folder with its contents) and move (a new name in the item's folder, or with
 * a "/" a path from the root) change the folder and list it again. Uploads and downloads copy in
 * chunks on a timer (vyx_standin_filestorage_set_pace) with progress, the last report equal to
 * the total, into temporary files published at the end without replacing anything: an upload
 * of a name the folder has fails (G_IO_ERROR_EXISTS), a download of a name the download folder
 * has takes the first free name "name (1).ext", "name (2).ext", ... (the call answers the file
 * it wrote). An upload into a folder that another upload fills waits until that one has ended
 * (uploads into one folder run one after another, in the order asked; a waiting one can be
 * stopped or cancelled); a second download of the same path while one runs fails with
 * G_IO_ERROR_BUSY; a stop completes with G_IO_ERROR_CANCELLED and leaves no partial file. Every
 * name stays inside the root: empty, ".", "..", "/", an absolute path, an empty component or a link
 * on the way are refused with G_IO_ERROR_INVALID_FILENAME. Downloads go into `download_folder`
 * (NULL: the SDK's download folder). Queued outcomes keep precedence. root NULL ends the engine.
 * FALSE (with a warning) when root is not a folder. Main thread. */
VYX_API gboolean vyx_standin_filestorage_set_root(VyxFilestorage *storage, const char *root,
                                                  const char *download_folder);
/* Transfers of the storage's engine copy `chunk_size` bytes (at least 1) every `interval_ms`
 * milliseconds of the real clock (0: at every turn of the main loop). Default: 65536 every 10. */
VYX_API void vyx_standin_filestorage_set_pace(VyxFilestorage *storage, guint chunk_size,
                                              guint interval_ms);
VYX_API VyxCollaborator *vyx_standin_collaborator_new(const char *id, const char *text,
                                                      const char *action_label,
                                                      const char *action_name,
                                                      GVariant *action_target);
/* Replaces the collaborators and updates "has-collaborators". */
VYX_API void vyx_standin_collaboration_set_collaborators(VyxCollaboration *collaboration,
                                                         VyxCollaborator *const *collaborators,
                                                         guint n_collaborators);
/* A collaborator joins the session: appended to the model (replacing one with the same "id"),
 * "has-collaborators" follows. vyx_collaboration_disconnect_collaborator() removes the one of
 * that id, disconnect_all_collaborators() every one. Main thread. */
VYX_API void vyx_standin_collaboration_join(VyxCollaboration *collaboration,
                                            VyxCollaborator *collaborator);
/* The collaborator with this id leaves; FALSE when none has it. Main thread. */
VYX_API gboolean vyx_standin_collaboration_leave(VyxCollaboration *collaboration, const char *id);
/* Whether this user owns the session ("is-owner", notified when it changes). */
VYX_API void vyx_standin_collaboration_set_owner(VyxCollaboration *collaboration, gboolean owner);
/* Print-spool engine. Documents printed on the remote side wait in the spool until retrieved
 * or discarded: the files of the folder `spool` (NULL: none, scripted documents only), which is
 * watched: a regular file that appears there (not hidden, not a link) is announced with
 * "file-printed" once complete (closed after writing, or moved in); files waiting there already
 * are documents without a signal. vyx_printer_retrieve_file_async() copies a document into
 * `download_folder` (NULL: the SDK's download folder) in chunks on a timer
 * (vyx_standin_printer_set_pace) with progress, publishing it at the end without replacing
 * anything: a name the folder has gives the first free name "name (1).ext", "name (2).ext", ...
 * (the call answers the file it wrote); a second
 * retrieval of one name while one runs fails with G_IO_ERROR_BUSY, an unknown name with
 * G_IO_ERROR_NOT_FOUND, a name that is not one plain file name with
 * G_IO_ERROR_INVALID_FILENAME; a stop completes with G_IO_ERROR_CANCELLED and leaves no partial
 * file. vyx_printer_discard_file() forgets a document (and removes its spool file), FALSE for an
 * unknown name. Queued outcomes keep precedence. FALSE (with a warning) when the spool folder
 * cannot be opened or watched. Main thread. */
VYX_API gboolean vyx_standin_printer_set_spool(VyxPrinter *printer, const char *spool,
                                               const char *download_folder);
/* A document is printed on the remote side: "file-printed" with `file_name` (NULL is passed on
 * as NULL), unless a document of that name waits already. `content` is the document (NULL: the
 * spool's file of that name). Starts the spool engine (without a folder) if it is not running.
 * Main thread. */
VYX_API void vyx_standin_printer_print(VyxPrinter *printer, const char *file_name, GBytes *content);
/* Retrievals copy `chunk_size` bytes (at least 1) every `interval_ms` milliseconds of the real
 * clock (0: at every turn of the main loop). Default: 65536 every 10. */
VYX_API void vyx_standin_printer_set_pace(VyxPrinter *printer, guint chunk_size, guint interval_ms);
/* Token refresh on the SDK's clock: every `interval_ms` (0: never, the default) the provider (a
 * VyxReconnectionTokenProvider or a VyxGatewayTokenProvider), when it holds a token, gets a
 * fresh one: "token" or "gateway-token" is notified and the token age starts again from 0. Each
 * refresh is a call "vyx_standin_token_rotation" in the log; an error queued on it misses that
 * refresh (the token ages on). vyx_standin_reset() ends the refresh. Main thread. */
VYX_API void vyx_standin_token_provider_set_rotation(gpointer provider, guint interval_ms);
/* The token age the provider reports now is `seconds` (whole seconds, negative too, as a server
 * with a clock ahead would give); it grows with the SDK's clock from there. Nothing without a
 * token: the age stays -1. Main thread. */
VYX_API void vyx_standin_token_provider_set_token_age(gpointer provider, gint64 seconds);
VYX_API guint vyx_standin_metric_registry_get_n_reporters(VyxMetricRegistry *registry);

typedef enum {
  VYX_STANDIN_DIR_DATA = 0,
  VYX_STANDIN_DIR_LOCALE = 1,
  VYX_STANDIN_DIR_SASL_CONFIG = 2,
  VYX_STANDIN_DIR_SASL_PLUGIN = 3,
  VYX_STANDIN_DIR_DOWNLOAD = 4
} VyxStandinDir;

/* path NULL: the SDK has no such folder. vyx_standin_reset() restores the defaults. */
VYX_API void vyx_standin_set_dir(VyxStandinDir dir, const char *path);

/* ---- Proxies ------------------------------------------------------------------------- */

/* Whether the proxy holds exactly this password (NULL: holds none), compared without printing
 * or logging either. */
VYX_API gboolean vyx_standin_proxy_has_password(VyxProxy *proxy, const char *password);
/* Owned copy of the proxy's host, user name, NULL when it has none; its port. */
VYX_API char *vyx_standin_proxy_dup_host(VyxProxy *proxy);
VYX_API char *vyx_standin_proxy_dup_username(VyxProxy *proxy);
VYX_API guint16 vyx_standin_proxy_get_port(VyxProxy *proxy);

/* ---- Live objects --------------------------------------------------------------------- */

/* Live instances of an SDK type by its GType name ("VyxClient", "VyxProxy"), of every SDK type
 * for NULL. */
VYX_API guint vyx_standin_live_count(const char *type_name);
/* Owned text listing every type with live instances, "VyxClient=1 VyxProxy=2", "" for none. */
VYX_API char *vyx_standin_live_describe(void);

/* ---- Fake clock ----------------------------------------------------------------------- */

/* Microseconds on the SDK's clock: the monotonic clock, or the fake one while manual. */
VYX_API gint64 vyx_standin_clock_get_time(void);
/* Manual: the clock stands still until advanced. Back to real time, it goes on from the real
 * monotonic clock. */
VYX_API void vyx_standin_clock_set_manual(gboolean manual);
/* Moves the manual clock forward; delayed completions that fall due are scheduled on their
 * contexts. Ignored (with a warning) while the clock is real. */
VYX_API void vyx_standin_clock_advance(gint64 microseconds);

/* ---- Scenarios and control commands (main thread) ---------------------------------------- */

/* Replaces the scenario with the JSON scenario file at `path` (the format of
 * VYX_STANDIN_SCENARIO, described in the SDK's README); NULL forgets the scenario. A scenario
 * with an error (naming the entry and its line and column) is refused whole. */
VYX_API gboolean vyx_standin_load_scenario(const char *path, GError **error);
/* Runs one command of the control socket's JSON-line protocol and answers its owned reply line
 * (without a line end), {"ok":true,...} or {"ok":false,"error":"..."}. */
VYX_API char *vyx_standin_control_run(const char *line);
/* Runs `length` bytes as the control socket takes a peer's whole input (in reads of 4096 bytes,
 * then the end of the input): every command line answered, an over-long line refused, the last
 * line also without a line end. Answers the owned reply lines, each with its line end. */
VYX_API char *vyx_standin_control_run_input(const char *data, gsize length);

G_END_DECLS

#endif /* VYX_STANDIN_CONTROL_H */
