/*
 * Fixes what the program registers with the GLib type system: class names and parents, enumeration
 * values, boxed records, properties and signals. Each test holds a table of expected values and
 * compares it with what GLib reports for the type, with values_of and own_properties copying the
 * raw class data into vectors that can be compared. The fixture registers the resource bundle
 * once, before any class is initialised. A registered type stays for the life of the process, so
 * the clashes over taken names are tried in death tests, which run in a child process.
 */
#include "client/src/config/object_types.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "client/src/app/corvanes_application.hpp"
#include "client/src/app/resources.hpp"
#include "client/src/config/cli_args.hpp"
#include "client/src/config/connection_config.hpp"
#include "client/src/dialogs/cv_about_dialog.hpp"
#include "client/src/dialogs/cv_connection_settings_dialog.hpp"
#include "client/src/dialogs/cv_display_certificates_pin_dialog.hpp"
#include "client/src/dialogs/cv_display_user_certificates_dialog.hpp"
#include "client/src/launcher/mirel_launcher_channel.hpp"
#include "client/src/smartcard/smartcard_pkcs_uri.hpp"
#include "client/src/window/mirel_window.hpp"
#include "client/tests/support/app_test_support.hpp"
#include "common/glib/unique.hpp"

namespace corvanes::app {
namespace {

using ::testing::ElementsAreArray;

class ObjectTypes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::use_private_environment();
    ASSERT_TRUE(register_resource_bundle());  // the widget classes load their templates
  }
};

// --- classes ----------------------------------------------------------------------------------

struct ClassCase {
  // Kept as functions so that building the table registers nothing; a type is registered when the
  // test calls its function.
  GType (*type)();
  const char* name;
  GType (*parent)();
};

// The plain object type is a constant and not a function, so the channel's parent is wrapped in a
// lambda without captures, which converts to the function pointer the field needs.
const ClassCase kClasses[] = {
    {corvanes_application_get_type, "CorvanesApplication", gtk_application_get_type},
    {window::mirel_window_get_type, "MirelWindow", gtk_application_window_get_type},
    {dialogs::cv_about_dialog_get_type, "CvAboutDialog", gtk_dialog_get_type},
    {dialogs::cv_connection_settings_dialog_get_type, "CvConnectionSettingsDialog", gtk_dialog_get_type},
    {launcher::mirel_launcher_channel_get_type, "MirelLauncherChannel", [] { return G_TYPE_OBJECT; }},
    {dialogs::cv_display_user_certificates_dialog_get_type, "CvDisplayUserCertificatesDialog", gtk_dialog_get_type},
    {dialogs::cv_display_certificates_pin_dialog_get_type, "CvDisplayCertificatesPinDialog", gtk_dialog_get_type},
};

TEST_F(ObjectTypes, ClassesHaveTheirNamesAndParentsAndRegisterOnce) {
  for (const ClassCase& c : kClasses) {
    SCOPED_TRACE(c.name);
    GType type = c.type();
    EXPECT_STREQ(g_type_name(type), c.name);
    // This is the direct parent, so a class slipped in between the two would fail here.
    EXPECT_EQ(g_type_parent(type), c.parent());
    // A second call must return the same id and not register the type again.
    EXPECT_EQ(c.type(), type);
    // A null plugin means a static type, one that no loadable module provides and that is never
    // unloaded.
    EXPECT_EQ(g_type_get_plugin(type), nullptr);
    EXPECT_FALSE(G_TYPE_IS_ABSTRACT(type));
  }
}

// --- enumerations -----------------------------------------------------------------------------

struct EnumValueCase {
  gint value;
  std::string name;
  std::string nick;
  bool operator==(const EnumValueCase&) const = default;
};
// GoogleTest finds this overload through the type's namespace and uses it in failure messages,
// which would otherwise show raw bytes.
void PrintTo(const EnumValueCase& v, std::ostream* out) { *out << v.value << " " << v.name << " " << v.nick; }

std::vector<EnumValueCase> values_of(GType type) {
  // Taking a reference initialises the class if nothing has done so yet. The names are copied into
  // strings, so the result does not depend on the class after it is released.
  auto* klass = static_cast<GEnumClass*>(g_type_class_ref(type));
  std::vector<EnumValueCase> values;
  // n_values does not count the null entry that closes the table, so no check for it is needed.
  for (guint i = 0; i < klass->n_values; ++i)
    values.push_back({klass->values[i].value, klass->values[i].value_name, klass->values[i].value_nick});
  g_type_class_unref(klass);
  return values;
}

TEST_F(ObjectTypes, EnumerationsHaveTheirValuesNamesAndNicks) {
  EXPECT_STREQ(g_type_name(config::presentation_mode_get_type()), "PresentationMode");
  // The comparison covers order as well as content, so reordering, renumbering or renaming a value
  // fails.
  EXPECT_THAT(values_of(config::presentation_mode_get_type()),
              ElementsAreArray<EnumValueCase>({{0, "Normal", "normal"}, {1, "Kiosk", "kiosk"}}));

  EXPECT_STREQ(g_type_name(config::web_client_stage_get_type()), "WebClientStage");
  EXPECT_THAT(values_of(config::web_client_stage_get_type()), ElementsAreArray<EnumValueCase>({{0, "Beta", "beta"},
                                                                                               {1, "Gamma", "gamma"},
                                                                                               {2, "Prod", "prod"},
                                                                                               {3, "Dev", "dev"},
                                                                                               {4, "Pdt", "pdt"},
                                                                                               {5, "Osu", "osu"}}));

  EXPECT_STREQ(g_type_name(config::mirel_launcher_status_get_type()), "MirelLauncherStatus");
  EXPECT_THAT(
      values_of(config::mirel_launcher_status_get_type()),
      ElementsAreArray<EnumValueCase>({
          {0, "MIREL_LAUNCHER_STATUS_NONE", "none"},
          {1, "MIREL_LAUNCHER_STATUS_CONNECTION_REQUESTED", "connection-requested"},
          {2, "MIREL_LAUNCHER_STATUS_CONNECTION_CONFIRMED", "connection-confirmed"},
          {3, "MIREL_LAUNCHER_STATUS_AUTHENTICATION_REQUESTED", "authentication-requested"},
          {4, "MIREL_LAUNCHER_STATUS_AUTHENTICATION_URI_SENT", "authentication-uri-sent"},
          {5, "MIREL_LAUNCHER_STATUS_AUTHENTICATION_TOKEN_RECEIVED", "authentication-token-received"},
          {6, "MIREL_LAUNCHER_STATUS_AUTHENTICATION_SUCEEDDED", "authentication-succeeded"},
          {7, "MIREL_LAUNCHER_STATUS_AUTHENTICATION_FAILED", "authentication-failed"},
          {8, "MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_PARAMS_REQUESTED", "auth-blob-generation-params-requested"},
          {9, "MIREL_LAUNCHER_STATUS_AUTH_BLOB_GENERATION_RESPONSE_SENT", "auth-blob-generation-response-sent"},
          {10, "MIREL_LAUNCHER_STATUS_AUTH_BLOB_RECEIVED", "auth-blob-received"},
          {11, "MIREL_LAUNCHER_STATUS_ERROR", "error"},
      }));
}

TEST_F(ObjectTypes, TheSucceededStatusResolvesByItsHistoricalNameAndItsNickOnly) {
  auto* klass = static_cast<GEnumClass*>(g_type_class_ref(config::mirel_launcher_status_get_type()));
  // Lookup by name compares the whole string, so it has to use the registered spelling, SUCEEDDED.
  // The nick has the usual spelling, and the usual spelling of the full name finds nothing, as
  // checked below.
  GEnumValue* by_name = g_enum_get_value_by_name(klass, "MIREL_LAUNCHER_STATUS_AUTHENTICATION_SUCEEDDED");
  ASSERT_NE(by_name, nullptr);
  EXPECT_EQ(by_name->value, 6);
  GEnumValue* by_nick = g_enum_get_value_by_nick(klass, "authentication-succeeded");
  ASSERT_NE(by_nick, nullptr);
  EXPECT_EQ(by_nick->value, 6);
  EXPECT_EQ(g_enum_get_value_by_name(klass, "MIREL_LAUNCHER_STATUS_AUTHENTICATION_SUCCEEDED"), nullptr);
  g_type_class_unref(klass);
}

// --- shared boxed records ---------------------------------------------------------------------

TEST_F(ObjectTypes, BoxedRecordsHaveTheirNames) {
  EXPECT_STREQ(g_type_name(config::cli_args_get_type()), "CliArgs");
  EXPECT_STREQ(g_type_name(config::connection_config_get_type()), "ConnectionConfig");
  EXPECT_STREQ(g_type_name(smartcard::smartcard_pkcs_uri_get_type()), "SmartcardPkcsUri");
  for (GType type :
       {config::cli_args_get_type(), config::connection_config_get_type(), smartcard::smartcard_pkcs_uri_get_type()})
    EXPECT_TRUE(G_TYPE_IS_BOXED(type)) << g_type_name(type);
}

TEST_F(ObjectTypes, ACopiedSmartcardPkcsUriValueIsTheSameRecord) {
  auto uri = smartcard::SmartcardPkcsUri::create();
  GValue first = G_VALUE_INIT;
  g_value_init(&first, smartcard::smartcard_pkcs_uri_get_type());
  // g_value_set_boxed stores the result of the type's copy function, so the value has its own hold
  // on the record and uri can be dropped on the next line.
  g_value_set_boxed(&first, uri.get());
  uri.reset();
  GValue copy = G_VALUE_INIT;
  g_value_init(&copy, smartcard::smartcard_pkcs_uri_get_type());
  g_value_copy(&first, &copy);

  // The change is made through the second value and read back through the first. If the copy
  // function duplicated the record, first would not show the new key.
  static_cast<smartcard::SmartcardPkcsUri*>(g_value_get_boxed(&copy))
      ->set_private_key_uri("pkcs11:object=key?pin-value=1234");
  // Releasing one value must drop one reference only. If it destroyed the record, the read from
  // first that follows would touch freed memory.
  g_value_unset(&copy);
  EXPECT_EQ(static_cast<smartcard::SmartcardPkcsUri*>(g_value_get_boxed(&first))->private_key_uri().value().as_str(),
            "pkcs11:object=key?pin-value=1234");
  g_value_unset(&first);
}

TEST_F(ObjectTypes, ACopiedCliArgsValueIsTheSameRecord) {
  auto args = glib::Shared<config::CliArgs>::make();
  GValue copy = G_VALUE_INIT;
  g_value_init(&copy, config::cli_args_get_type());
  // Here args keeps its own handle, so the flag set through the value must show up in args, even
  // after the value has been released.
  g_value_set_boxed(&copy, args.get());
  static_cast<config::CliArgs*>(g_value_get_boxed(&copy))->l4 = true;
  g_value_unset(&copy);
  EXPECT_TRUE(args->l4);
}

// --- properties and signals -------------------------------------------------------------------

constexpr guint kFlagMask =
    G_PARAM_READABLE | G_PARAM_WRITABLE | G_PARAM_CONSTRUCT | G_PARAM_CONSTRUCT_ONLY | G_PARAM_EXPLICIT_NOTIFY;
// Readable at any time, but writable only while the object is being constructed.
constexpr guint kConstructOnly = G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY;

struct PropertyCase {
  guint id;
  std::string name;
  GType value_type;
  guint flags;
  std::string default_value;  // g_strdup_value_contents of the default
  bool operator==(const PropertyCase&) const = default;
};
// The value type is printed by name because the numeric id of a registered type can differ from
// run to run.
void PrintTo(const PropertyCase& p, std::ostream* out) {
  *out << p.id << " " << p.name << " " << g_type_name(p.value_type) << " flags " << p.flags << " default "
       << p.default_value;
}

// The properties a class installs itself, in id order, nicks and blurbs checked on the way.
std::vector<PropertyCase> own_properties(GType type) {
  auto* klass = static_cast<GObjectClass*>(g_type_class_ref(type));
  guint count = 0;
  // The list is newly allocated, but the specs in it belong to the class. Only the array is freed,
  // and the class reference is kept until the specs have been read.
  glib::Unique<GParamSpec*, glib::FreeWith<GParamSpec*, g_free>> specs(g_object_class_list_properties(klass, &count));
  std::vector<PropertyCase> properties;
  for (guint i = 0; i < count; ++i) {
    GParamSpec* spec = specs.get()[i];
    // The list includes inherited properties, and for a GTK widget there are many; those belong to
    // a parent class and are skipped.
    if (spec->owner_type != type) continue;
    // The field is read directly because g_param_spec_get_nick returns the property name when no
    // nick is set, which would hide the difference.
    EXPECT_EQ(spec->_nick, nullptr) << spec->name;
    EXPECT_EQ(g_param_spec_get_blurb(spec), nullptr) << spec->name;
    // The default belongs to the spec, while the text made from it is allocated and freed here. An
    // unset string gives NULL, and an enumeration gives its type and value name, as in
    // ((WebClientStage) Prod).
    glib::Unique<gchar> shown(g_strdup_value_contents(g_param_spec_get_default_value(spec)));
    // The mask keeps the access and notification flags and drops others, such as those that mark a
    // name as a static string.
    properties.push_back({spec->param_id, spec->name, spec->value_type, spec->flags & kFlagMask, shown.get()});
  }
  // Sorting by id lets the expected tables be written in id order, whatever order GLib lists the
  // properties in.
  std::sort(properties.begin(), properties.end(), [](auto& a, auto& b) { return a.id < b.id; });
  g_type_class_unref(klass);
  return properties;
}

TEST_F(ObjectTypes, MirelWindowHasTwelveConstructOnlyProperties) {
  // The whole list is compared, so adding, removing or renumbering one property fails the test.
  // All twelve values must be given when the window is created, since none can be set afterwards.
  EXPECT_THAT(
      own_properties(window::mirel_window_get_type()),
      ElementsAreArray<PropertyCase>({
          {1, "connection-config", config::connection_config_get_type(), kConstructOnly, "NULL"},
          {2, "cli-args", config::cli_args_get_type(), kConstructOnly, "NULL"},
          {3, "web-client-stage", config::web_client_stage_get_type(), kConstructOnly, "((WebClientStage) Prod)"},
          {4, "main-menu", G_TYPE_MENU_MODEL, kConstructOnly, "NULL"},
          {5, "reg-code", G_TYPE_STRING, kConstructOnly, "NULL"},
          {6, "username", G_TYPE_STRING, kConstructOnly, "NULL"},
          {7, "mfa-code", G_TYPE_STRING, kConstructOnly, "NULL"},
          {8, "launcher-channel", launcher::mirel_launcher_channel_get_type(), kConstructOnly, "NULL"},
          {9, "is-smartcard-authentication", G_TYPE_BOOLEAN, kConstructOnly, "FALSE"},
          {10, "is-smartcard-manager-initialized", G_TYPE_BOOLEAN, kConstructOnly, "FALSE"},
          {11, "regionalized-webclient-url", G_TYPE_STRING, kConstructOnly, "NULL"},
          {12, "display-certificate-pin-dialog", dialogs::cv_display_certificates_pin_dialog_get_type(), kConstructOnly,
           "NULL"},
      }));
}

TEST_F(ObjectTypes, LauncherChannelHasItsSixProperties) {
  // Only stdin-stream can be written through the property system. The other five are read-only
  // there, so their values change only through the channel's own code.
  EXPECT_THAT(own_properties(launcher::mirel_launcher_channel_get_type()),
              ElementsAreArray<PropertyCase>({
                  {1, "stdin-stream", G_TYPE_INPUT_STREAM, G_PARAM_READWRITE, "NULL"},
                  {2, "status", config::mirel_launcher_status_get_type(), G_PARAM_READABLE | G_PARAM_EXPLICIT_NOTIFY,
                   "((MirelLauncherStatus) MIREL_LAUNCHER_STATUS_NONE)"},
                  {3, "presentation-mode", config::presentation_mode_get_type(), G_PARAM_READABLE,
                   "((PresentationMode) Normal)"},
                  {4, "registration-code", G_TYPE_STRING, G_PARAM_READABLE, "NULL"},
                  {5, "oauth-token", G_TYPE_STRING, G_PARAM_READABLE, "NULL"},
                  {6, "auth-blob", G_TYPE_STRING, G_PARAM_READABLE, "NULL"},
              }));
}

TEST_F(ObjectTypes, CertificateDialogsShareTheirUriRecordThroughOneProperty) {
  for (GType type : {dialogs::cv_display_user_certificates_dialog_get_type(),
                     dialogs::cv_display_certificates_pin_dialog_get_type()}) {
    // Both dialogs take the same boxed type. Since copying such a value shares the record, as
    // tested above, dialogs given the same record see each other's changes to it.
    EXPECT_THAT(own_properties(type),
                ElementsAreArray<PropertyCase>({
                    {1, "smartcard-pkcs-uri", smartcard::smartcard_pkcs_uri_get_type(), kConstructOnly, "NULL"},
                }))
        << g_type_name(type);
  }
}

// Empty means that nothing is left once inherited properties are filtered out; the GTK parents
// still have theirs.
TEST_F(ObjectTypes, TheOtherClassesInstallNoProperties) {
  for (GType type : {corvanes_application_get_type(), dialogs::cv_about_dialog_get_type(),
                     dialogs::cv_connection_settings_dialog_get_type()})
    EXPECT_TRUE(own_properties(type).empty()) << g_type_name(type);
}

struct SignalCase {
  GType (*type)();
  std::vector<std::string> signals;
};

TEST_F(ObjectTypes, OnlyTheChannelAndTheCertificateDialogsDefineSignalsOfOneText) {
  const SignalCase cases[] = {
      {launcher::mirel_launcher_channel_get_type, {"auth-blob-received"}},
      {dialogs::cv_display_user_certificates_dialog_get_type, {"pin-entered"}},
      {dialogs::cv_display_certificates_pin_dialog_get_type, {"pin-entered"}},
      {corvanes_application_get_type, {}},
      {window::mirel_window_get_type, {}},
      {dialogs::cv_about_dialog_get_type, {}},
      {dialogs::cv_connection_settings_dialog_get_type, {}},
  };
  for (const SignalCase& c : cases) {
    GType type = c.type();
    // Signals are added when a class is initialised, and asking for the type id does not do that.
    // Without this reference the list could come back empty for a class that no earlier test had
    // used.
    g_type_class_unref(g_type_class_ref(type));
    guint count = 0;
    // GLib lists only the signals the type itself defines, so those inherited from GTK need no
    // filtering. The array is allocated for the caller.
    glib::Unique<guint, glib::FreeWith<guint, g_free>> ids(g_signal_list_ids(type, &count));
    std::vector<std::string> names;
    for (guint i = 0; i < count; ++i) {
      GSignalQuery query;
      g_signal_query(ids.get()[i], &query);
      names.push_back(query.signal_name);
      EXPECT_EQ(query.return_type, G_TYPE_NONE);
      // This has to stop the test on failure, because the next line reads the first parameter
      // type.
      ASSERT_EQ(query.n_params, 1u);
      // GLib may mark a parameter type with the static-scope bit, so that bit is cleared before
      // the comparison.
      EXPECT_EQ(query.param_types[0] & ~G_SIGNAL_TYPE_STATIC_SCOPE, G_TYPE_STRING);
      // Only the run phase is compared. Run-last places the class's own handler after those
      // connected normally and before those connected with the after flag.
      EXPECT_EQ(query.signal_flags & (G_SIGNAL_RUN_FIRST | G_SIGNAL_RUN_LAST | G_SIGNAL_RUN_CLEANUP),
                G_SIGNAL_RUN_LAST);
    }
    // For the classes with an empty list the loop does not run, and this comparison alone checks
    // that they define no signal.
    EXPECT_EQ(names, c.signals) << g_type_name(type);
  }
}

// --- a taken name stops the program -----------------------------------------------------------

GType register_plain_object(const char* name) {
  // The type has the sizes of a plain object and no initialisers; all it does is occupy the name.
  return g_type_register_static_simple(G_TYPE_OBJECT, name, sizeof(GObjectClass), nullptr, sizeof(GObject), nullptr,
                                       GTypeFlags(0));
}

// GoogleTest runs suites whose names end in DeathTest before the others. This one needs its own
// name anyway, because TEST and TEST_F cannot share a suite.
TEST(ObjectTypesDeathTest, ANameAlreadyTakenIsFatal) {
  // In this style each child starts the test program afresh instead of continuing from a fork, so
  // it inherits no types the parent has already registered.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The plain type must be registered first, so that the program's own registration is the one
  // that finds the name taken. The child has to end with this message; returning normally fails
  // the test.
  EXPECT_DEATH(
      {
        register_plain_object("MirelWindow");
        window::mirel_window_get_type();
      },
      "Type MirelWindow has already been registered");
  // The same clash for a boxed type, which is registered by another route than a class.
  EXPECT_DEATH(
      {
        register_plain_object("ConnectionConfig");
        config::connection_config_get_type();
      },
      "Type ConnectionConfig has already been registered");
  // And for an enumeration, so that each of the three kinds of type is covered.
  EXPECT_DEATH(
      {
        register_plain_object("MirelLauncherStatus");
        config::mirel_launcher_status_get_type();
      },
      "Type MirelLauncherStatus has already been registered");
}

}  // namespace
}  // namespace corvanes::app
