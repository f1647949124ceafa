#pragma once

// The client's registered enumeration types. Each accessor registers its type on first use.

#include <glib-object.h>

#include "protocol/presentation_mode.hpp"

namespace corvanes::config {

// The web client stage the page flow works against; the command line selects Beta or Gamma.
enum class WebClientStage : gint { Beta = 0, Gamma = 1, Prod = 2, Dev = 3, Pdt = 4, Osu = 5 };

// "PresentationMode": 0 Normal "normal", 1 Kiosk "kiosk" (protocol::PresentationMode), registered
// by protocol/.
using protocol::presentation_mode_get_type;
// "WebClientStage": Beta, Gamma, Prod, Dev, Pdt, Osu with lower-case nicks.
GType web_client_stage_get_type();
// "MirelLauncherStatus": the twelve MIREL_LAUNCHER_STATUS_* values.
GType mirel_launcher_status_get_type();

}  // namespace corvanes::config

// The launcher channel's protocol status, as the type system knows it.
enum MirelLauncherStatus : gint {
  MIREL_LAUNCHER_STATUS_NONE = 0,
  MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED = 1,
  MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED = 2,
  MIREL_LAUNCHER_STATUS_AUTHENTICATION_REQUESTED = 3,
  MIREL_LAUNCHER_STATUS_AUTHENTICATION_URI_SENT = 4,
  MIREL_LAUNCHER_STATUS_AUTHENTICATION_TOKEN_RECEIVED = 5,
  MIREL_LAUNCHER_STATUS_AUTHENTICATION_SUCEEDDED = 6,
  MIREL_LAUNCHER_STATUS_AUTHENTICATION_FAILED = 7,
  MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_PARAMS_REQUESTED = 8,
  MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_RESPONSE_SENT = 9,
  MIREL_LAUNCHER_STATUS_AUTH_BLOB_RECEIVED = 10,
  MIREL_LAUNCHER_STATUS_ERROR = 11,
};
