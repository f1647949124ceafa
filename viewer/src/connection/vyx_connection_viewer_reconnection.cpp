// What the connection widget does when a connection does not go well: the page of each client
// status, disconnection, automatic reconnection of the same client, a first connection that
// failed, and the decision on a server certificate that could not be verified.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "common/glib/rt/future.hpp"
#include "common/glib/rt/task.hpp"
#include "viewer/src/base/status_lines.hpp"
#include "viewer/src/base/task_error.hpp"
#include "viewer/src/base/translated_text.hpp"
#include "viewer/src/connection/certificate_dialog.hpp"
#include "viewer/src/connection/reconnection_step.hpp"
#include "viewer/src/connection/vyx_connection_form.hpp"
#include "viewer/src/connection/vyx_connection_viewer_private.hpp"
#include "viewer/src/connection/vyx_pre_session_viewer.hpp"
#include "vyx/error.hpp"

namespace viewer::connection {

ReconnectionStep next_reconnection_step(std::int64_t made, std::int64_t count,
                                        std::optional<std::chrono::seconds> gateway_age,
                                        std::optional<std::chrono::seconds> reconnection_age) {
  if (made >= std::max<std::int64_t>(count, 0)) return ReconnectionStep::give_up;
  if (!gateway_age || *gateway_age > kTokenLifetime) return ReconnectionStep::gateway_token_expired;
  if (!reconnection_age || *reconnection_age > kTokenLifetime) return ReconnectionStep::reconnection_token_expired;
  return ReconnectionStep::attempt;
}

bool retries_after(const corvanes::Error& error) {
  if (error.domain != vyx_connection_error_quark()) return false;
  return error.code == static_cast<int>(vyx::ConnectionError::HostNotFound) ||
         error.code == static_cast<int>(vyx::ConnectionError::Refused) ||
         error.code == static_cast<int>(vyx::ConnectionError::TimedOut);
}

}  // namespace viewer::connection

namespace viewer::connection::detail {
namespace {

namespace rt = corvanes::rt;
using corvanes::Error;

template <class Provider>
std::optional<std::chrono::seconds> token_age(const std::optional<Provider>& provider) {
  if (!provider) return std::nullopt;
  return provider->token_age();
}

void stop_spinners(Private& p) {
  gtk_spinner_stop(p.spinner);
  gtk_spinner_stop(p.reconnecting_spinner);
}

// The widget's "a reconnection runs" flag for one loop: set when the loop begins, cleared as the
// loop's connection is set up (the session is back: a loss from then on needs a loop of its own,
// though this one ends only at its next turn) and when the loop ends, however it ends, unless a
// later loop has begun meanwhile.
struct ReconnectionRun {
  explicit ReconnectionRun(Private& p) : p_(p), run_(++p.reconnection_runs) { p_.reconnection_in_progress = true; }
  ~ReconnectionRun() { end(p_, run_); }
  ReconnectionRun(const ReconnectionRun&) = delete;
  ReconnectionRun& operator=(const ReconnectionRun&) = delete;

  std::uint64_t run() const { return run_; }
  static void end(Private& p, std::uint64_t run) {
    if (p.reconnection_runs == run) p.reconnection_in_progress = false;
  }

 private:
  Private& p_;
  std::uint64_t run_;
};

// Reconnects the widget's client after a transport error: up to `count` attempts, each with the
// latest tokens and the endpoint of the last connection, a pause after each that did not reach
// the server. Ends without a word once the widget is disposed or holds another client (or none).
rt::Task<> reconnect_task(Self self, vyx::SessionTarget target, std::int64_t count) {
  VyxConnectionViewer* viewer = self.get();
  Private& p = priv(viewer);
  if (p.disposed || !p.client) co_return;
  const vyx::Client client = *p.client;
  ReconnectionRun run(p);
  // A count below 0 gives up at once, as 0 does.
  const std::int64_t attempts = std::max<std::int64_t>(count, 0);
  for (std::int64_t i = 0;; ++i) {
    if (!connection_still_current(viewer, &client, "reconnection")) co_return;
    const ReconnectionStep step = next_reconnection_step(i, attempts, token_age(p.gateway_token_provider),
                                                         token_age(p.reconnection_token_provider));
    if (step != ReconnectionStep::attempt) {
      if (step == ReconnectionStep::give_up)
        logging::warn(kLog, "Unable to reconnect after {} reconnection attempts, aborting reconnection process",
                      attempts);
      else if (step == ReconnectionStep::gateway_token_expired)
        logging::warn(kLog, "Gateway token expired, aborting reconnection process");
      else
        logging::warn(kLog, "Reconnection token expired, aborting reconnection process");
      stop_spinners(p);
      emit_reconnection_failed(viewer, vyx::DisconnectionReason::TransportError);
      co_return;
    }
    logging::info(kLog, "Reconnection attempt: {}/{}", i + 1, attempts);
    config::VyxEndpoint endpoint;
    if (p.config) {
      p.config->fields.reconnecting = true;
      if (p.config->fields.connected_endpoint) endpoint = *p.config->fields.connected_endpoint;
    }
    // The configuration's target carries the newest reconnection token; the one the loop began
    // with stands in when the configuration has none.
    vyx::SessionTarget attempt_target = viewer->session_target_from_config().value_or(target);
    // Named, not a temporary of the co_await expression.
    OnConnected set_up = [endpoint, loop = run.run()](VyxConnectionViewer* v) {
      Private& q = Def::priv(v);
      ReconnectionRun::end(q, loop);
      gtk_spinner_stop(q.reconnecting_spinner);
      on_connection_established(v, endpoint);
      if (q.hooks.connection_established) q.hooks.connection_established(v, endpoint);
    };
    auto result = co_await connect_endpoint(self, std::move(attempt_target), endpoint, true, std::move(set_up));
    if (!connection_still_current(viewer, &client, "reconnection")) co_return;
    if (result) co_return;  // set up as it connected
    const Error error = base::as_task_error(result.error());
    if (!retries_after(error)) {
      logging::warn(kLog, "Received error '{}', aborting reconnection process", error.message);
      stop_spinners(p);
      emit_reconnection_failed(viewer, vyx::DisconnectionReason::TransportError);
      co_return;
    }
    logging::info(kLog, "Received error '{}', retrying reconnection attempt in {} seconds", error.message,
                  kReconnectionPause.count());
    // Disposal cancels the widget's cancellable, which ends the pause at once.
    auto paused = co_await rt::with_cancellable(p.cancellable.get(), rt::sleep(kReconnectionPause));
    (void)paused;
  }
}

// Logs why a session that does not prompt ends, reports its reason to the client program and
// closes its window.
void end_without_prompting(VyxConnectionViewer* self, const vyx::Client& client, const Error* error) {
  logging::info(kLog,
                "Connection configured to not prompt for reconnection, and automatic reconnection disabled. "
                "Destroying the window...");
  const vyx::DisconnectionReason reason = client.disconnection_reason();
  if (error) logging::info(kLog, "Client disconnection error (reason): {} ({})", error->message, reason.to_string());
  base::status_lines::send_disconnection_reason(reason);
  destroy_client_window(self);
}

bool prompts_for_reconnection(const Private& p) {
  return !p.config || p.config->fields.prompt_reconnect.value_or(true);
}

void on_disconnected(VyxConnectionViewer* self, const vyx::Client& client) {
  Private& p = priv(self);
  if (!p.automatic_reconnection) {
    // A session that must not prompt ends here, once: its window closes with the reason
    // reported, whichever of a failed attempt and this status comes first.
    if (!prompts_for_reconnection(p)) {
      end_without_prompting(self, client, nullptr);
      return;
    }
    show_pre_session_viewer(self);
    return;
  }
  const vyx::DisconnectionReason reason = client.disconnection_reason();
  if (reason != vyx::DisconnectionReason::TransportError) {
    logging::warn(kLog, "Disconnection reason is '{}', aborting reconnection process", reason.to_string());
    emit_reconnection_failed(self, reason);
    return;
  }
  if (p.reconnection_in_progress) {
    logging::debug(kLog, "A reconnection is running already");
    return;
  }
  auto target = self->session_target_from_config();
  if (p.gateway_token_provider && p.reconnection_token_provider && target) {
    rt::spawn_local(reconnect_task(Self::retain(self), std::move(*target), p.max_reconnection_count));
    return;
  }
  show_pre_session_viewer(self);
}

void finish_certificate_error(VyxConnectionViewer* self, bool accepted) {
  if (priv(self).disposed) return;
  if (accepted) {
    // Nothing can connect to a server whose certificate is trusted by hand: the SDK cannot be
    // told which certificate to accept. The user learns it on the form.
    logging::warn(kLog, "Unexpected certificate error");
    pre_session(self)->show_connection_error(base::translated_text("Unexpected certificate error"));
  } else {
    pre_session(self)->show_connection_error(base::translated_text("The certificate is not valid"));
  }
  show_pre_session_viewer(self);
}

}  // namespace

void on_client_status_changed(VyxConnectionViewer* self, const vyx::Client& client) {
  Private& p = priv(self);
  if (p.disposed) return;
  const vyx::ClientStatus status = client.status();
  if (status == vyx::ClientStatus::Connecting) {
    show_connection_page(self, GTK_WIDGET(p.spinner_frame));
    gtk_spinner_start(p.spinner);
  } else if (status == vyx::ClientStatus::Connected) {
    show_connection_page(self, GTK_WIDGET(p.primary_frame));
    gtk_spinner_stop(p.spinner);
  } else if (status == vyx::ClientStatus::Disconnecting) {
    show_connection_page(self, GTK_WIDGET(p.disconnecting_spinner_frame));
    gtk_spinner_start(p.disconnecting_spinner);
    p.automatic_reconnection = false;
  } else if (status == vyx::ClientStatus::Disconnected) {
    gtk_spinner_stop(p.disconnecting_spinner);
    pre_session(self)->connection_form()->set_disconnection_reason(client.disconnection_reason());
    // The handler may detach the client it was called for: it works on its own copy.
    const vyx::Client same = client;
    on_disconnected(self, same);
  }
}

void on_connect_failed(VyxConnectionViewer* self, const vyx::Client& client, bool prompt_reconnect,
                       const Error& error) {
  Private& p = priv(self);
  if (p.disposed) return;
  if (prompt_reconnect) {
    if (error.matches(vyx_connection_error_quark(), static_cast<int>(vyx::ConnectionError::Certificate))) {
      if (auto status = client.https_status(); status && status->certificate) {
        const std::string host = client.host().value_or("");
        on_certificate_error(self, host.c_str(), client.port(), status->certificate.get(), status->flags);
        return;
      }
    }
    // The failed client stays attached until the next attempt replaces it.
    auto* pre = pre_session(self);
    pre->reset();
    pre->show_connection_error(base::translated_text("Unable to connect: {}", error.message));
    stop_spinners(p);
    show_connection_page(self, p.pre_session_viewer);
    return;
  }
  if (p.automatic_reconnection) return;
  const vyx::Client same = client;
  end_without_prompting(self, same, &error);
}

void show_pre_session_viewer(VyxConnectionViewer* self) {
  Private& p = priv(self);
  if (p.disposed) return;
  self->set_client(std::nullopt);
  pre_session(self)->reset();
  stop_spinners(p);
  show_connection_page(self, p.pre_session_viewer);
}

void destroy_client_window(VyxConnectionViewer* self) {
  if (priv(self).disposed) return;
  logging::info(kLog, "Destroying client window...");
  // The widget goes with its window: detach the client and reset the screens first, while the
  // widget's children still exist.
  show_pre_session_viewer(self);
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(self));
  if (GTK_IS_WINDOW(toplevel) && gtk_widget_is_toplevel(toplevel)) gtk_widget_destroy(toplevel);
}

void on_certificate_error(VyxConnectionViewer* self, const char* host, guint port, GTlsCertificate* certificate,
                          GTlsCertificateFlags flags) {
  Private& p = priv(self);
  if (p.disposed) return;
  logging::info(kLog, "Certificate error, TLS certificate flags: {}", certificate_dialog::flags_text(flags));
  const auto outcome = certificate_dialog::decide(certificate_dialog::policy_in_force(p.config.get()),
                                                  vyx::CertificateAcceptance::from_flags(flags));
  if (outcome != certificate_dialog::Outcome::ask_user || !certificate) {
    finish_certificate_error(self, outcome == certificate_dialog::Outcome::accepted);
    return;
  }
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(self));
  GtkWindow* parent = GTK_IS_WINDOW(toplevel) && gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  GtkWidget* dialog = certificate_dialog::new_dialog(parent, host ? host : "", port, certificate);
  certificate_dialog::on_response(dialog, self, [self](bool accepted) { finish_certificate_error(self, accepted); });
  gtk_widget_show(dialog);
}

}  // namespace viewer::connection::detail
