/*
 * Registers two enumerations with the GObject type system and hands out their GType values. Both
 * accessors work alike: a function-local static keeps the id, and the lambda passed to it lists
 * the values and makes the registration, so a caller just asks for the type and needs no set-up
 * call before it. Each table row ties a number from the header's enum to a value name and a nick,
 * the two texts by which GObject can look a value up.
 */
#include "client/src/config/object_types.hpp"

#include <array>

#include "common/glib/type_registration.hpp"

namespace corvanes::config {

GType web_client_stage_get_type() {
  static glib::TypeId id;
  return id.get([] {
    // Static storage keeps the rows valid after the lambda has returned. The number in a row comes
    // from the enum itself, so the order of the rows carries no meaning; a new enumerator needs a
    // row here and a larger array size.
    static constexpr std::array<glib::EnumValue, 6> values{{
        {static_cast<gint>(WebClientStage::Beta), "Beta", "beta"},
        {static_cast<gint>(WebClientStage::Gamma), "Gamma", "gamma"},
        {static_cast<gint>(WebClientStage::Prod), "Prod", "prod"},
        {static_cast<gint>(WebClientStage::Dev), "Dev", "dev"},
        {static_cast<gint>(WebClientStage::Pdt), "Pdt", "pdt"},
        {static_cast<gint>(WebClientStage::Osu), "Osu", "osu"},
    }};
    return glib::register_enum("WebClientStage", values);
  });
}

// The enumerators are declared in the global namespace, not in corvanes::config, which is why the
// table can use them unqualified and without a cast.
GType mirel_launcher_status_get_type() {
  static glib::TypeId id;
  return id.get([] {
    // The value name of 6 keeps its historical spelling; its nick is spelled correctly.
    static constexpr std::array<glib::EnumValue, 12> values{{
        {MIREL_LAUNCHER_STATUS_NONE, "MIREL_LAUNCHER_STATUS_NONE", "none"},
        {MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED, "MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED",
         "connection-requested"},
        {MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED, "MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED",
         "connection-confirmed"},
        {MIREL_LAUNCHER_STATUS_AUTHENTICATION_REQUESTED, "MIREL_LAUNCHER_STATUS_AUTHENTICATION_REQUESTED",
         "authentication-requested"},
        {MIREL_LAUNCHER_STATUS_AUTHENTICATION_URI_SENT, "MIREL_LAUNCHER_STATUS_AUTHENTICATION_URI_SENT",
         "authentication-uri-sent"},
        {MIREL_LAUNCHER_STATUS_AUTHENTICATION_TOKEN_RECEIVED, "MIREL_LAUNCHER_STATUS_AUTHENTICATION_TOKEN_RECEIVED",
         "authentication-token-received"},
        {MIREL_LAUNCHER_STATUS_AUTHENTICATION_SUCEEDDED, "MIREL_LAUNCHER_STATUS_AUTHENTICATION_SUCEEDDED",
         "authentication-succeeded"},
        {MIREL_LAUNCHER_STATUS_AUTHENTICATION_FAILED, "MIREL_LAUNCHER_STATUS_AUTHENTICATION_FAILED",
         "authentication-failed"},
        {MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_PARAMS_REQUESTED,
         "MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_PARAMS_REQUESTED", "auth-blob-generation-params-requested"},
        {MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_RESPONSE_SENT,
         "MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_RESPONSE_SENT", "auth-blob-generation-response-sent"},
        {MIREL_LAUNCHER_STATUS_AUTH_BLOB_RECEIVED, "MIREL_LAUNCHER_STATUS_AUTH_BLOB_RECEIVED", "auth-blob-received"},
        {MIREL_LAUNCHER_STATUS_ERROR, "MIREL_LAUNCHER_STATUS_ERROR", "error"},
    }};
    return glib::register_enum("MirelLauncherStatus", values);
  });
}

}  // namespace corvanes::config
