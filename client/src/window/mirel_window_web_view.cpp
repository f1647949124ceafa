// The main window's web view: its web context, user content manager, scripts, signal handlers,
// launcher hooks and first page.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/src/dialogs/cv_display_user_certificates_dialog.hpp"
#include "client/src/dialogs/smart_card_notice.hpp"
#include "client/src/logging/log.hpp"
#include "client/src/smartcard/smart_card_authentication.hpp"
#include "client/src/smartcard/smartcard_pkcs_uri.hpp"
#include "client/src/window/client_certificate_servers.hpp"
#include "client/src/window/mirel_window_bridge.hpp"
#include "client/src/window/mirel_window_page_flow.hpp"
#include "client/src/window/mirel_window_private.hpp"
#include "client/src/window/mirel_window_run_script.hpp"
#include "client/src/window/mirel_window_script_texts.hpp"
#include "client/src/window/window_fit.hpp"
#include "common/glib/connect.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/weak_ref.hpp"
#include "protocol/presentation_mode.hpp"

namespace corvanes::window {
namespace {

constexpr auto kWebViewLog = logging::LogTarget::client("client::window");

// Adds a script injected into all frames at document start, with no allow or block list.
void add_user_script(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

bool present_and_not_empty(const std::optional<std::string>& text) { return text && !text->empty(); }

// Re-applies the web view's proxy on every change of the window's proxy settings (any key when
// `key` is none), holding the window weakly.
gulong watch_proxy_settings(GSettings* settings, const char* key, MirelWindow* window) {
  std::string signal = key ? std::string("changed::") + key : std::string("changed");
  return glib::connect(settings, signal.c_str(), window, [window](const char*) { window->apply_web_view_proxy(); });
}

// The standard context menu only over editable content.
bool on_web_view_context_menu(WebKitHitTestResult* hit_test) {
  return !(hit_test && webkit_hit_test_result_context_is_editable(hit_test));
}

void on_web_view_load_failed(MirelWindow* self, GError* error) {
  // The load has ended: a client-certificate request still waiting in the dialogs is given up and
  // its dialogs close. WebKit cancels the request itself before, unless it stopped following it
  // earlier (it marks a request authenticated, without cancelling it, when a load starts or ends
  // while the view's last main resource had answered, as when the request came before the start
  // of its own load reached the window).
  if (auto give_up = std::exchange(priv(self).give_up_certificate_request, {})) give_up();
  if (error && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    logging::info(kWebViewLog, "WebView Load Request received Cancellation");
    return;
  }
  logging::warn(kWebViewLog, "Unable to Reach the webclient. Load failed {}", error ? error->message : "");
  self->show_load_error_page();
}

// --- client-certificate requests ----------------------------------------------------------------

// One client-certificate request waiting for the user: the request, the URIs the dialogs fill and
// the chooser. While it waits it holds the sign-in page watch (the user's time in the dialogs is
// not the page's); it stops waiting once, when it is answered or given up.
struct PendingCertificateRequest {
  MirelWindow* window;
  glib::Ref<WebKitAuthenticationRequest> request;
  glib::Shared<smartcard::SmartcardPkcsUri> uris;
  glib::WeakRef<dialogs::CvDisplayUserCertificatesDialog> chooser;
  bool answered = false;

  // False when it had stopped waiting already.
  bool stop_waiting() {
    if (answered) return false;
    answered = true;
    release_page_load_watch(window);
    return true;
  }
};

// The load of `request` goes on without the card: if it fails, the error page says that signing
// in with the smart card did not complete. A later request of the same load that the card answers
// takes the mark back: the card did its part.
void note_sign_in_incomplete(MirelWindow* self, WebKitAuthenticationRequest* request, bool incomplete = true) {
  WindowPrivate& p = priv(self);
  p.smart_card_sign_in_incomplete = incomplete;
  const char* host = incomplete ? webkit_authentication_request_get_host(request) : nullptr;
  p.smart_card_sign_in_host = host ? host : "";
}

// A load starts: a mark left by a request for another host is not this load's. One for the same
// host is kept, as the request may belong to this very load and have come before its start; it
// goes when the load is committed or fails.
void on_load_started(MirelWindow* self, WebKitWebView* view) {
  WindowPrivate& p = priv(self);
  if (!p.smart_card_sign_in_incomplete) return;
  // The load's host: the view names it, unless the page started the load.
  glib::Unique<GUri> uri;
  const char* host = p.page_started_host ? p.page_started_host->c_str() : nullptr;
  if (!host) {
    const char* address = webkit_web_view_get_uri(view);
    uri.reset(address ? g_uri_parse(address, G_URI_FLAGS_NONE, nullptr) : nullptr);
    host = uri ? g_uri_get_host(uri.get()) : nullptr;
  }
  if (host && !p.smart_card_sign_in_host.empty() && g_ascii_strcasecmp(host, p.smart_card_sign_in_host.c_str()) == 0)
    return;
  p.smart_card_sign_in_incomplete = false;
}

// The notice of an earlier sign-in goes, unanswered.
void dismiss_smart_card_notice(MirelWindow* self) {
  if (auto earlier = priv(self).smart_card_notice.lock()) gtk_widget_destroy(earlier.get());
}

// Tells the user, over the window's page, what the card said; a newer notice replaces an older
// one.
void show_smart_card_problem(MirelWindow* self, dialogs::SmartCardProblem problem) {
  WindowPrivate& p = priv(self);
  dismiss_smart_card_notice(self);
  p.smart_card_notice.reset(
      dialogs::show_smart_card_notice(GTK_WINDOW(self), problem, p.web_view ? GTK_WIDGET(p.web_view.get()) : nullptr));
}

// The request's own signals only log.
void connect_request_signals(MirelWindow* self, WebKitAuthenticationRequest* request) {
  glib::connect(request, "authenticated", self, [](WebKitCredential*) {
    logging::info(kWebViewLog, "AUTHENTICATION SIGNAL CAUGHT ClientCertificateRequested");
  });
  glib::connect(request, "cancelled", self,
                []() { logging::warn(kWebViewLog, "AUTHENTICATION SIGNAL CAUGHT connect_cancelled"); });
}

void answer_request(WebKitAuthenticationRequest* request, WebKitCredential* credential) {
  webkit_authentication_request_authenticate(request, credential);
  webkit_authentication_request_set_proposed_credential(request, credential);
  webkit_authentication_request_set_can_save_credentials(request, TRUE);
}

// Answers the request at once without a certificate, for what the card said before any PIN.
void refuse_request(MirelWindow* self, WebKitAuthenticationRequest* request, dialogs::SmartCardProblem problem) {
  connect_request_signals(self, request);
  WebKitCredential* none = webkit_credential_new_for_certificate(nullptr, WEBKIT_CREDENTIAL_PERSISTENCE_NONE);
  note_sign_in_incomplete(self, request);
  answer_request(request, none);
  webkit_credential_free(none);
  show_smart_card_problem(self, problem);
}

// What the user is told of a PIN check, after its log line; none when the card took the PIN or
// said nothing either way.
std::optional<dialogs::SmartCardProblem> problem_of(smartcard::PinCheck check) {
  switch (check) {
    case smartcard::PinCheck::Refused:
      logging::warn(kWebViewLog, "The smart card refused the PIN");
      return dialogs::SmartCardProblem::PinRefused;
    case smartcard::PinCheck::RefusedFinalTry:
      logging::warn(kWebViewLog, "The smart card refused the PIN");
      return dialogs::SmartCardProblem::PinRefusedFinalTry;
    case smartcard::PinCheck::Locked:
      logging::warn(kWebViewLog, "The smart card is locked");
      return dialogs::SmartCardProblem::CardLocked;
    case smartcard::PinCheck::NoCard:
      logging::warn(kWebViewLog, "The smart card can no longer be read");
      return dialogs::SmartCardProblem::NoCard;
    case smartcard::PinCheck::Accepted:
    case smartcard::PinCheck::Unknown:
      break;
  }
  return std::nullopt;
}

// The PIN has been entered: the request is answered with the card's certificate. The card checks
// the PIN first; only a certificate that could be built and whose PIN the card accepts signs the
// window in. Otherwise the request is answered without a certificate, so that the page fails
// instead of waiting, and the user is told what the card said.
void on_certificate_pin_entered(MirelWindow* self, PendingCertificateRequest& pending) {
  WindowPrivate& p = priv(self);
  if (pending.answered || !p.smartcard_manager) return;
  std::optional<std::string> certificate_uri = pending.uris->certificate_uri();
  std::optional<SecretText> key_uri = pending.uris->private_key_uri();

  // A PIN the card refuses, or a card that is locked or gone, never reaches the TLS layer, which
  // would spend another try of the card on it.
  smartcard::PinCheck check = smartcard::PinCheck::Unknown;
  if (key_uri) {
    if (std::optional<SecretText> pin = smartcard::pin_of_key_uri(key_uri->as_str()))
      check = p.smartcard_manager->check_pin(pin->as_str());
    key_uri->push_back('\0');  // a C string for GIO
  }
  std::optional<dialogs::SmartCardProblem> problem = problem_of(check);

  glib::Ref<GTlsCertificate> certificate;
  if (certificate_uri && !problem)
    certificate =
        smartcard::tls_certificate_from_uris(certificate_uri->c_str(), key_uri ? key_uri->as_str().data() : nullptr);

  WebKitCredential* credential =
      webkit_credential_new_for_certificate(certificate.get(), WEBKIT_CREDENTIAL_PERSISTENCE_NONE);
  if (certificate) {
    p.smartcard_credential.reset(webkit_credential_copy(credential));
    note_sign_in_incomplete(self, pending.request.get(), false);
  } else {
    note_sign_in_incomplete(self, pending.request.get());
    // The card said nothing of the PIN, and no certificate came of it: it could not be read.
    if (!problem) {
      logging::warn(kWebViewLog, "The smart card could not be read");
      problem = dialogs::SmartCardProblem::CardUnreadable;
    }
  }
  pending.stop_waiting();
  answer_request(pending.request.get(), credential);
  webkit_credential_free(credential);
  if (certificate) p.is_smartcard_authentication = true;
  if (problem) show_smart_card_problem(self, *problem);
}

bool on_web_view_authenticate(MirelWindow* self, WebKitAuthenticationRequest* request) {
  WindowPrivate& p = priv(self);
  // However it is answered, the window loads this server's addresses from the page from now on.
  if (webkit_authentication_request_get_scheme(request) == WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED)
    note_client_certificate_server(webkit_authentication_request_get_host(request),
                                   webkit_authentication_request_get_port(request));
  if (!p.is_smartcard_manager_initialized) {
    logging::warn(kWebViewLog, "Failed to initialize Smartcard Manager, Authentication is not successful");
    return false;
  }
  // Only client certificates are answered here. Any other request goes on at once without
  // credentials, so the page shows the server's own answer: a request taken and never answered
  // would leave its page loading for ever.
  if (webkit_authentication_request_get_scheme(request) != WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED) {
    webkit_authentication_request_authenticate(request, nullptr);
    return true;
  }

  // A notice belongs to the sign-in it told of: a new request is a new sign-in.
  dismiss_smart_card_notice(self);

  if (p.is_smartcard_authentication) {
    if (!p.smartcard_credential) {
      logging::warn(kWebViewLog, "Credential not found");
      return false;
    }
    connect_request_signals(self, request);
    note_sign_in_incomplete(self, request, false);
    answer_request(request, p.smartcard_credential.get());
    return true;
  }

  auto uris = smartcard::SmartcardPkcsUri::create();
  auto chooser = dialogs::CvDisplayUserCertificatesDialog::create(uris);
  if (!p.smartcard_manager) {
    logging::warn(kWebViewLog, "Error initializing SmartCardManager");
    gtk_widget_destroy(GTK_WIDGET(chooser.get()));
    return false;
  }
  if (Result<void> filled = chooser->fill_certificates(*p.smartcard_manager); !filled) {
    logging::warn(kWebViewLog, "Certificates could not be retieved. Verify if the smartcard is inserted correctly");
    gtk_widget_destroy(GTK_WIDGET(chooser.get()));
    note_sign_in_incomplete(self, request);
    // Only an answer that says the card is absent is "no card"; any other failure is a card that
    // could not be read.
    show_smart_card_problem(self, smartcard::card_error_of(filled.error()) == smartcard::CardError::NoCard
                                      ? dialogs::SmartCardProblem::NoCard
                                      : dialogs::SmartCardProblem::CardUnreadable);
    return false;
  }
  // A card without a certificate opens no empty chooser, and a locked card is not asked for its
  // PIN: the request is answered at once without a certificate, so the page fails as it does
  // after a refused PIN.
  if (!chooser->has_certificates()) {
    logging::warn(kWebViewLog, "The smart card holds no certificate");
    gtk_widget_destroy(GTK_WIDGET(chooser.get()));
    refuse_request(self, request, dialogs::SmartCardProblem::NoCertificate);
    return true;
  }
  if (auto flags = p.smartcard_manager->token_flags(); flags && (flags.value() & CKF_USER_PIN_LOCKED)) {
    logging::warn(kWebViewLog, "The smart card is locked");
    gtk_widget_destroy(GTK_WIDGET(chooser.get()));
    refuse_request(self, request, dialogs::SmartCardProblem::CardLocked);
    return true;
  }

  // A chooser still open for an earlier request gives way; destroying it cancels that request.
  if (auto previous = std::move(p.certificate_chooser)) gtk_widget_destroy(GTK_WIDGET(previous.get()));
  p.certificate_chooser = chooser;
  gtk_window_set_transient_for(GTK_WINDOW(chooser.get()), GTK_WINDOW(self));
  gtk_window_set_destroy_with_parent(GTK_WINDOW(chooser.get()), TRUE);
  gtk_widget_show_all(GTK_WIDGET(chooser.get()));

  hold_page_load_watch(self);
  auto pending = std::make_shared<PendingCertificateRequest>(
      PendingCertificateRequest{self, glib::retain_ref(request), std::move(uris),
                                glib::WeakRef<dialogs::CvDisplayUserCertificatesDialog>(chooser)});
  connect_request_signals(self, request);
  glib::connect(chooser, "pin-entered", self,
                [self, pending](const char*) { on_certificate_pin_entered(self, *pending); });
  // "_Cancel" (or closing) the chooser or the PIN dialog gives the request up; so does a chooser
  // that goes before the request was answered. WebKit then cancels the load, which shows no error
  // page: the page stays as it was, and nothing is marked for a later load.
  auto give_up = [pending]() {
    if (!pending->stop_waiting()) return;
    webkit_authentication_request_cancel(pending->request.get());
  };
  glib::connect(chooser, "response", self, [give_up](gint response_id) {
    if (response_id == GTK_RESPONSE_CANCEL) give_up();
  });
  glib::connect(chooser, "destroy", self, [give_up]() { give_up(); });
  // WebKit gave the request up itself (the load stopped or was replaced): its dialogs close. The
  // request's handler holds the request's state weakly, as that state holds the request.
  glib::connect(request, "cancelled", self, [waiting = std::weak_ptr<PendingCertificateRequest>(pending)]() {
    auto pending = waiting.lock();
    if (!pending || !pending->stop_waiting()) return;
    if (auto open = pending->chooser.lock()) open->dismiss();
  });
  // The view's load failed (stopped or replaced) while WebKit no longer followed the request: the
  // window gives it up, as WebKit would have.
  p.give_up_certificate_request = [waiting = std::weak_ptr<PendingCertificateRequest>(pending)]() {
    auto pending = waiting.lock();
    if (!pending || !pending->stop_waiting()) return;
    if (auto open = pending->chooser.lock()) open->dismiss();
    webkit_authentication_request_cancel(pending->request.get());
  };
  return true;
}

void connect_web_view_signals(MirelWindow* self, WebKitWebView* view) {
  // The window's own watch of committed loads, for the built-in page tracking.
  glib::connect(view, "load-changed", self, [self](WebKitWebView* view, WebKitLoadEvent event) {
    // What a smart-card sign-in left is for its own load only: a committed load got past its
    // handshakes, and a load for another host is another load.
    if (event == WEBKIT_LOAD_COMMITTED) {
      note_load_committed(self);
      priv(self).smart_card_sign_in_incomplete = false;
      priv(self).page_started_host.reset();
    }
    if (event == WEBKIT_LOAD_STARTED) on_load_started(self, view);
  });
  // Drops onto the web view are swallowed. The handler needs no window: it lives with the view.
  glib::connect(view, "drag-drop", view, [](GdkDragContext*, gint, gint, guint) { return true; });
  // WebKit's own error page is never shown.
  glib::connect(view, "load-failed", self, [self](WebKitLoadEvent, const char*, GError* error) {
    on_web_view_load_failed(self, error);
    return true;
  });
  glib::connect(view, "decide-policy", self, [self](WebKitPolicyDecision* decision, WebKitPolicyDecisionType) {
    return self->decide_navigation_policy(decision);
  });
  glib::connect(view, "authenticate", self,
                [self](WebKitAuthenticationRequest* request) { return on_web_view_authenticate(self, request); });
}

void connect_launcher_hooks(MirelWindow* self, WebKitWebView* view, launcher::MirelLauncherChannel* channel) {
  if (channel->presentation_mode() == protocol::PresentationMode::Kiosk) {
    // Every page that finishes loading hides its settings button. The handler needs no window.
    glib::connect(view, "load-changed", view, [](WebKitWebView* view, WebKitLoadEvent event) {
      if (event == WEBKIT_LOAD_FINISHED) run_kiosk_script(view, kiosk_script());
    });
  }
  self->present_for_launcher();
  channel->connect_auth_blob_received(self, [self](const char* blob) { on_auth_blob_received(*self, blob); });
  // The launcher asks again, with a registration code: the web client of that code.
  glib::connect(channel, "notify::registration-code", self,
                [self](launcher::MirelLauncherChannel* channel, GParamSpec*) {
                  if (std::optional<std::string> code = channel->registration_code())
                    self->show_launcher_registration_code(*code);
                });
  // The launcher's OAuth token text is loaded as an address; it is a secret, so a text that is
  // no address is not written to the log.
  glib::connect(channel, "notify::oauth-token", self, [self](launcher::MirelLauncherChannel* channel, GParamSpec*) {
    std::optional<SecretText> token = channel->oauth_token();
    if (!token) return;
    std::string text(token->as_str());
    glib::Unique<GUri> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
    wipe(text);
    if (!uri) {
      logging::warn(kWebViewLog, "Invalid url: {}", *token);  // written as "<redacted>"
      return;
    }
    self->load_http_url(token->as_str());
  });
}

void connect_auto_login_and_autocomplete(MirelWindow* self, WebKitWebView* view) {
  const WindowPrivate& p = priv(self);
  // With a launch registration code, every finished page schedules one look for its login button.
  glib::connect(view, "load-changed", self, [self](WebKitWebView* view, WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_FINISHED && present_and_not_empty(priv(self).reg_code))
      run_login_probe_script(view, auto_login_probe_script());
  });

  std::vector<AutoCompleteField> fields;
  if (present_and_not_empty(p.username)) fields.emplace_back("qnoc_username", SecretText(*p.username));
  if (p.mfa_code && !p.mfa_code->empty()) fields.emplace_back("qnoc_mfa", *p.mfa_code);
  if (fields.empty()) return;
  // Every finished page gets the launch user name and MFA code filled in; the handler holds the
  // script.
  glib::connect(view, "load-changed", self,
                [script = auto_complete_script(fields)](WebKitWebView* view, WebKitLoadEvent event) {
                  if (event == WEBKIT_LOAD_FINISHED) run_autocomplete_script(view, script.as_str());
                });
}

}  // namespace

void MirelWindow::present_for_launcher() {
  const auto& channel = priv(this).launcher_channel;
  if (!channel || channel->presentation_mode() != protocol::PresentationMode::Kiosk)
    gtk_window_present(GTK_WINDOW(this));
}

void build_web_view(MirelWindow* self) {
  WindowDef::parent_class()->constructed(G_OBJECT(self));
  WindowPrivate& p = priv(self);

  // The smart-card module; without it client-certificate requests are left to WebKit.
  p.smartcard_manager.reset();
  if (auto manager = smartcard::load_pkcs11_module()) {
    p.smartcard_manager = std::move(manager).value();
    p.is_smartcard_manager_initialized = true;
  } else {
    p.is_smartcard_manager_initialized = false;
  }

  gtk_menu_button_set_menu_model(p.main_menu_button, p.main_menu.get());

  p.user_content_manager = glib::adopt_ref(webkit_user_content_manager_new());
  WebKitUserContentManager* manager = p.user_content_manager.get();
  connect_script_channel(manager, kBrowserCallChannel, self, on_browser_call_message);
  connect_script_channel(manager, kSelfCallChannel, self, on_self_call_message);
  add_injected_scripts(self);

  // The process's default web context. Its TLS policy stays WebKit's own: a page whose server
  // certificate is not valid fails to load.
  p.web_context = glib::retain_ref(webkit_web_context_get_default());
  self->apply_web_view_proxy();
  watch_proxy_settings(p.proxy_settings.get(), nullptr, self);
  watch_service_settings(self);

  p.web_view = glib::sink_ref(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", p.web_context.get(),
                                                           "user-content-manager", manager, nullptr)));
  WebKitWebView* view = p.web_view.get();
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), FALSE);

  glib::connect(view, "context-menu", self, [](WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit_test) {
    return on_web_view_context_menu(hit_test);
  });

  if (present_and_not_empty(p.reg_code)) self->show_web_client_for_registration_code(*p.reg_code, false);

  connect_web_view_signals(self, view);

  // Before the window is first shown: on a small screen the whole window, header bar included,
  // fits the monitor's work area.
  fit_default_size_to_work_area(GTK_WINDOW(self));
  if (p.launcher_channel)
    connect_launcher_hooks(self, view, p.launcher_channel.get());
  else
    gtk_window_present(GTK_WINDOW(self));

  connect_auto_login_and_autocomplete(self, view);

  gtk_widget_show(GTK_WIDGET(view));

  self->load_sign_in_start_page();

  gtk_container_add(GTK_CONTAINER(self), GTK_WIDGET(view));
  // The keyboard goes to the page from the start: a field the page focuses takes what is typed.
  gtk_widget_grab_focus(GTK_WIDGET(view));
  setup_actions(self);
}

void add_injected_scripts(MirelWindow* self) {
  WebKitUserContentManager* manager = priv(self).user_content_manager.get();
  add_user_script(manager, unload_capture_script());
  add_style_script(self);
}

void add_style_script(MirelWindow* self) {
  add_user_script(priv(self).user_content_manager.get(),
                  sign_in_style_script(service_addresses(self).sign_in_style_sheet()));
}

bool MirelWindow::is_smartcard_manager_initialized() const { return priv(this).is_smartcard_manager_initialized; }

GtkDialog* MirelWindow::certificate_chooser() const {
  const auto& chooser = priv(this).certificate_chooser;
  return chooser ? GTK_DIALOG(chooser.get()) : nullptr;
}

WebKitCredential* MirelWindow::smartcard_credential() const { return priv(this).smartcard_credential.get(); }

GtkWidget* MirelWindow::smart_card_notice() const { return priv(this).smart_card_notice.lock().get(); }

void MirelWindow::apply_web_view_proxy() {
  WindowPrivate& p = priv(this);
  if (!p.web_context) return;
  protocol::ProxySetting proxy = p.connection_config->resolve_proxy();
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(p.web_context.get());
  switch (proxy.kind) {
    case protocol::ProxyKind::None:
      logging::info(kWebViewLog, "Using no proxy server.");
      webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
      break;
    case protocol::ProxyKind::System:
      logging::info(kWebViewLog, "Using system proxy server.");
      webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_DEFAULT, nullptr);
      break;
    case protocol::ProxyKind::Http: {
      std::string address = proxy.to_proxy_string();
      logging::info(kWebViewLog, "Using custom proxy server: {}", address);
      WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(address.c_str(), nullptr);
      webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
      webkit_network_proxy_settings_free(settings);
      break;
    }
  }
}

}  // namespace corvanes::window
