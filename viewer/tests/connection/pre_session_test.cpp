// The pre-session viewer against the SDK stand-in: typed and configured destinations, the
// sign-in road with its error table, the session choice, certificate failures, late
// completions, and what it stores into a configuration.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "common/glib/settings.hpp"
#include "common/glib/unique.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_folder.hpp"
#include "viewer/src/config/connection_config.hpp"
#include "viewer/src/connection/vyx_connection_form.hpp"
#include "viewer/src/connection/vyx_history_entry.hpp"
#include "viewer/src/connection/vyx_login_form.hpp"
#include "viewer/src/connection/vyx_pre_session_viewer.hpp"
#include "viewer/src/connection/vyx_session_selector.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"
#include "vyx/error.hpp"
#include "vyx/session_target.hpp"

namespace viewer::connection {
namespace {
namespace pre_session_test {

namespace glib = corvanes::glib;
using corvanes::testing::drain;
using corvanes::testing::last_call;
using corvanes::testing::RecordedCall;
using corvanes::testing::run_until;
using ::testing::Contains;
using testing::LogRecord;
using ::testing::Not;

// The label text of a connection form that carries no message. A flow that expects this text
// thereby checks that nothing was reported on the form, even where the sign-in failed and the
// message went to the login form instead.
constexpr const char kTemplateText[] = "Please, specify the server to connect.\nYou may optionally add port";
constexpr const char kConnect[] = "vyx_authenticator_connect_async";
constexpr const char kAuthenticate[] = "vyx_authenticator_authenticate_async";

// One emission of "tls-certificate-errors". The certificate is stored as a bare pointer without a
// reference, so it is good for comparing addresses while the test keeps its own reference, as the
// certificate test does.
struct TlsErrors {
  std::string host;
  guint port = 0;
  GTlsCertificate* certificate = nullptr;
  guint flags = 0;
};

class PreSessionTest : public viewer::testing::SessionDialogTest {
 protected:
  void SetUp() override {
    SessionDialogTest::SetUp();
    // A skip in the base class ends only the base's own SetUp, so control comes back here. Without
    // this check, widgets would be created although the base has decided that the test cannot run.
    if (IsSkipped()) return;
    fresh();
  }

  void TearDown() override {
    // The viewer was handed a raw pointer to config_, so it goes first and the configuration after
    // it. The base's teardown comes last, when the window and the viewer have been given up.
    drop_viewer();
    config_.reset();
    SessionDialogTest::TearDown();
  }

  // A new window holding a new pre-session viewer whose data comes from a default configuration.
  void fresh(bool with_data = true) {
    drop_viewer();
    vyx_standin_reset();
    drain();
    window_ = adopt_toplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // The fixture keeps a reference of its own beside the one the window takes when the viewer is
    // added. drop_viewer() therefore has to do two things to let go of it: destroy the window and
    // reset viewer_.
    viewer_ = glib::new_object<VyxPreSessionViewer>(vyx_pre_session_viewer_get_type());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(viewer_.get()));
    gtk_widget_show(window_);
    targets_.clear();
    tls_.clear();
    g_signal_connect(viewer_.get(), "session-target-available",
                     G_CALLBACK(+[](GtkWidget*, VyxSessionTarget* target, gpointer self) {
                       const char* id = vyx_session_target_get_session_id(target);
                       static_cast<PreSessionTest*>(self)->targets_.push_back(id ? id : "<none>");
                     }),
                     this);
    g_signal_connect(viewer_.get(), "tls-certificate-errors",
                     G_CALLBACK(+[](GtkWidget*, const char* host, guint port, GTlsCertificate* certificate,
                                    GTlsCertificateFlags flags, gpointer self) {
                       // A null host becomes an empty string here, since building a std::string
                       // from a null pointer is undefined behaviour.
                       static_cast<PreSessionTest*>(self)->tls_.push_back(
                           {host ? host : "", port, certificate, static_cast<guint>(flags)});
                     }),
                     this);
    config_ = std::make_unique<config::ConnectionConfig>();
    // The false case leaves the viewer without connection data, which the validation test needs to
    // reach the messages about a missing configuration.
    if (with_data) viewer_->set_connection_data(config_.get());
    // Takes and discards what building the viewer has logged, so that a later take() returns the
    // records of the test's own steps. One test compares the whole list and would fail on such
    // extra lines.
    log().take();
  }

  void drop_viewer() {
    // Destroying the window disposes the viewer inside it, while viewer_ still keeps the object's
    // memory. Dropping that reference afterwards gives up the fixture's hold, and the drain runs
    // whatever disposal has left in the main loop. With no window this does no harm, so fresh()
    // can call it the first time too.
    if (window_) gtk_widget_destroy(window_);
    window_ = nullptr;
    viewer_.reset();
    drain();
  }

  // The lookup works on the class whose template declares the id. Widgets inside the login form,
  // the connection form or the selector need that form's own type, which is why the helpers below
  // name other types.
  GtkWidget* child(const char* id) const {
    return GTK_WIDGET(gtk_widget_get_template_child(GTK_WIDGET(viewer_.get()), vyx_pre_session_viewer_get_type(), id));
  }
  // The name of the stack page in view, or an empty string when the stack has no visible child. An
  // empty name matches no expected page, so the comparison fails instead of crashing on a null
  // pointer.
  std::string page() const {
    const char* name = gtk_stack_get_visible_child_name(GTK_STACK(child("connect_stack")));
    return name ? name : "";
  }
  std::string form_text() const {
    return gtk_label_get_text(GTK_LABEL(gtk_widget_get_template_child(
        GTK_WIDGET(viewer_->connection_form()), vyx_connection_form_get_type(), "connection_explanation")));
  }
  std::string login_text() const {
    return gtk_label_get_text(GTK_LABEL(gtk_widget_get_template_child(GTK_WIDGET(viewer_->login_form()),
                                                                      vyx_login_form_get_type(), "login_explanation")));
  }
  // Reads the spinner's "active" property, not its visibility. A spinner left running on a hidden
  // page is thus still noticed.
  bool spinning() const {
    gboolean active = FALSE;
    g_object_get(child("connecting_spinner"), "active", &active, nullptr);
    return active;
  }

  // Types `text` into the destination entry and clicks Connect.
  void type(const char* text) {
    gtk_entry_set_text(GTK_ENTRY(viewer_->connection_form()->destination_entry()), text);
    gtk_button_clicked(GTK_BUTTON(gtk_widget_get_template_child(GTK_WIDGET(viewer_->connection_form()),
                                                                vyx_connection_form_get_type(), "connect_button")));
  }
  // Fills both entries and clicks Login without running the loop. A test can therefore look at
  // what the click itself did, such as emptying the password entry, before the result of the
  // attempt arrives.
  void click_login(const char* username, const char* password) {
    auto* form = viewer_->login_form();
    gtk_entry_set_text(GTK_ENTRY(form->username_entry()), username);
    gtk_entry_set_text(form->password_entry(), password);
    gtk_button_clicked(
        GTK_BUTTON(gtk_widget_get_template_child(GTK_WIDGET(form), vyx_login_form_get_type(), "login_button")));
  }
  // The type has to be the class whose template declares the button, and the form an instance of
  // it.
  void click(gpointer form, GType type, const char* button) {
    gtk_button_clicked(GTK_BUTTON(gtk_widget_get_template_child(GTK_WIDGET(form), type, button)));
  }

  // Runs the loop until no call of the stand-in is pending and nothing more is ready.
  static void settle() {
    // Finishing one call can start the next: a completed connect leads to an authentication. Zero
    // pending calls is therefore believed only if it still holds after another drain. The limit of
    // 100 rounds ends the loop for a viewer that goes on starting calls.
    for (int round = 0; round < 100; ++round) {
      drain();
      if (vyx_standin_pending(nullptr) == 0) {
        drain();
        if (vyx_standin_pending(nullptr) == 0) return;
      }
      ASSERT_TRUE(run_until([] { return vyx_standin_pending(nullptr) == 0; }));
    }
  }

  // The wrappers in `targets` own the session targets and `raw` merely borrows their pointers, so
  // both vectors have to live until the call has returned. A target's place in `ids` is also its
  // place in the selector.
  static void set_targets(VyxAuthenticator* authenticator, std::vector<const char*> ids) {
    std::vector<vyx::SessionTarget> targets;
    std::vector<VyxSessionTarget*> raw;
    for (const char* id : ids) {
      targets.push_back(vyx::SessionTarget::new_(id, "token"));
      raw.push_back(targets.back().raw());
    }
    vyx_standin_authenticator_set_session_targets(authenticator, raw.data(), static_cast<guint>(raw.size()));
  }

  // Reads column 0 of the combo box's model, row by row in display order. gtk_tree_model_get()
  // hands out an allocated copy of the text, which is freed after it has been stored.
  std::vector<std::string> combo_entries() const {
    std::vector<std::string> entries;
    GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(viewer_->session_selector()->combo_box()));
    GtkTreeIter iter;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
      gchar* text = nullptr;
      gtk_tree_model_get(model, &iter, 0, &text, -1);
      entries.emplace_back(text ? text : "");
      g_free(text);
    }
    return entries;
  }

  // Gives nullopt both when there is no authenticator and when the property is null. A test that
  // expects nullopt for the property first has to assert that the authenticator exists, as the
  // callers with such rows do. An empty string stays distinct from null.
  std::optional<std::string> authenticator_text(const char* property) const {
    auto authenticator = viewer_->authenticator();
    if (!authenticator) return std::nullopt;
    gchar* text = nullptr;
    g_object_get(authenticator->object(), property, &text, nullptr);
    std::optional<std::string> out = text ? std::optional<std::string>(text) : std::nullopt;
    g_free(text);
    return out;
  }

  // A bare pointer, valid until drop_viewer() destroys the window and clears it. After fresh() it
  // names a different window, so a copy taken earlier must not be used again.
  GtkWidget* window_ = nullptr;
  glib::Ref<VyxPreSessionViewer> viewer_;
  std::unique_ptr<config::ConnectionConfig> config_;
  // Session ids in the order in which the viewer announced them. The list grows over a whole test
  // unless fresh() or the test itself clears it, so a second emission for the same session would
  // show up as a second entry.
  std::vector<std::string> targets_;
  std::vector<TlsErrors> tls_;
};

// Log records are compared as a whole, module path included. Lines from the viewer's inner module
// need the "::imp" path passed in, and lines from the session selector are spelled out in the
// table because their module differs altogether.
LogRecord viewer_line(GLogLevelFlags level, const char* message,
                      const char* module_path = "viewer::pre_session_viewer") {
  return {"VYX:viewer", level, module_path, message};
}

// --- one table of flows ---------------------------------------------------------------------

struct Flow {
  const char* name;
  const char* typed;
  // Runs once the authenticator exists, before it is used (nothing for none).
  std::function<void(VyxAuthenticator*)> script;
  // The page in view after settle(), when no call is pending any more. A successful sign-in ends
  // on the spinner page, since the viewer leaves that page up after it has announced the target.
  const char* page;
  std::string form_text;
  std::vector<std::string> targets;
  // How often the connect call and the authentication call were made. A repeated attempt uses the
  // same connection, so a retry shows as 1 connect with 2 authentications.
  unsigned connects;
  unsigned authentications;
  // Lines that have to be among the viewer's records. Further records are allowed, so an empty
  // list checks nothing about the log.
  std::vector<LogRecord> logged = {};
  // Checked when it is set; nullopt means that the row makes no statement about the login form's
  // text.
  std::optional<std::string> login_text = std::nullopt;
  // The expected combo box entries, looked at when the row ends on the selector page. Left empty
  // on such a row, it demands an empty combo box with nothing selected.
  std::vector<std::string> selector = {};
};

std::function<void(VyxAuthenticator*)> fail_first_attempt(GQuark domain, int code, const char* message,
                                                          std::vector<const char*> targets = {"only"},
                                                          const char* property = nullptr) {
  // Everything is captured by value because the script runs long after its row was built. The
  // message and the property are still bare pointers, so they must outlive the table; string
  // literals do.
  return [=](VyxAuthenticator* authenticator) {
    // One error is queued, so it hits the first authentication and a second one goes through to
    // the targets set below. The row with wrong credentials that are not exhausted thus counts 2
    // authentications and ends with the target "only".
    vyx_standin_queue_error(kAuthenticate, domain, code, message);
    std::vector<vyx::SessionTarget> kept;
    std::vector<VyxSessionTarget*> raw;
    for (const char* id : targets) {
      kept.push_back(vyx::SessionTarget::new_(id, "token"));
      raw.push_back(kept.back().raw());
    }
    vyx_standin_authenticator_set_session_targets(authenticator, raw.data(), static_cast<guint>(raw.size()));
    // Turns on one boolean property that steers what the viewer does after the failure. The rows
    // show the effect: with "completed" it gives up and returns to the connection form, with
    // "requires-interaction" it shows the login form, and with neither it tries again at once.
    if (property) vyx_standin_set(authenticator, property, TRUE, nullptr);
  };
}

// Makes the sign-in succeed with the given sessions. The default count of -1 is for rows where
// count and targets agree. Another value makes the two disagree: offer({"s1"}, 2) announces two
// sessions but supplies one, so the selector lists "s1" and warns that target 1 of 2 is missing.
std::function<void(VyxAuthenticator*)> offer(std::vector<const char*> ids, int count = -1) {
  return [=](VyxAuthenticator* authenticator) {
    std::vector<vyx::SessionTarget> kept;
    std::vector<VyxSessionTarget*> raw;
    for (const char* id : ids) {
      kept.push_back(vyx::SessionTarget::new_(id, "token"));
      raw.push_back(kept.back().raw());
    }
    vyx_standin_authenticator_set_session_targets(authenticator, raw.data(), static_cast<guint>(raw.size()));
    vyx_standin_authenticator_set_session_count(authenticator, count);
  };
}

TEST_F(PreSessionTest, FlowsEndOnTheirPagesWithTheirTextsAndSignals) {
  // The domains keep equal codes apart. Code 1 of the authentication domain leads to the login
  // form, while code 1 of the connection domain, queued on the connect call, ends on the
  // connection form with "Unable to connect".
  const GQuark auth = vyx_authentication_error_quark();
  const GQuark connection = vyx_connection_error_quark();
  const GQuark protocol = vyx_protocol_error_quark();
  const std::string locked =
      "Your account is temporarily locked due to too many failed login attempts. Please retry in a few minutes";
  // The rows differ in how far the sign-in gets. A URL with both a session id and a token is
  // announced at once with 0 connects. One offered session is announced without a question,
  // several open the selector, and an id after '#' picks its session or fails by name. An empty id
  // after '#' still counts as an id, so it is looked up and not ignored.
  const Flow flows[] = {
      {"session and token: no authentication",
       "host.example:4000/?authtoken=tok#s1",
       nullptr,
       "connection_form",
       kTemplateText,
       {"s1"},
       0,
       0},
      {"token alone: warned, then signed in",
       "host.example/?authtoken=tok",
       offer({"only"}),
       "connecting_spinner_grid",
       kTemplateText,
       {"only"},
       1,
       1,
       {viewer_line(G_LOG_LEVEL_WARNING, "Ignoring authentication token in URL without session ID"),
        viewer_line(G_LOG_LEVEL_INFO, "Authenticated")}},
      {"the only session", "host.example", offer({"only"}), "connecting_spinner_grid", kTemplateText, {"only"}, 1, 1},
      {"two sessions: the selector",
       "host.example",
       offer({"s1", "s2"}),
       "session_selector",
       kTemplateText,
       {},
       1,
       1,
       {},
       std::nullopt,
       {"s1", "s2"}},
      {"no session offered: an empty selector", "host.example", offer({}), "session_selector", kTemplateText, {}, 1, 1},
      {"a count above the targets",
       "host.example",
       offer({"s1"}, 2),
       "session_selector",
       kTemplateText,
       {},
       1,
       1,
       {{"VYX:viewer", G_LOG_LEVEL_WARNING, "viewer::session_selector", "Session target 1 of 2 is missing"}},
       std::nullopt,
       {"s1"}},
      {"a count of one without its target",
       "host.example",
       offer({}, 1),
       "session_selector",
       kTemplateText,
       {},
       1,
       1,
       {{"VYX:viewer", G_LOG_LEVEL_WARNING, "viewer::session_selector", "Session target 0 of 1 is missing"}}},
      {"an unknown session id",
       "host.example#zz",
       offer({"s1"}),
       "connection_form",
       "Session 'zz' is not available",
       {},
       1,
       1},
      {"an empty session id is looked up as such",
       "host.example#",
       offer({"s1"}),
       "connection_form",
       "Session '' is not available",
       {},
       1,
       1},
      {"a known session id among several",
       "host.example#s2",
       offer({"s1", "s2"}),
       "connecting_spinner_grid",
       kTemplateText,
       {"s2"},
       1,
       1},
      {"credentials required: the login form",
       "host.example",
       fail_first_attempt(auth, 1, "need them"),
       "login_form",
       kTemplateText,
       {},
       1,
       1,
       {viewer_line(G_LOG_LEVEL_INFO, "Authentication process stalled: need them")},
       "Enter credentials to access host.example:8443"},
      {"wrong credentials, not exhausted: tried again",
       "host.example",
       fail_first_attempt(auth, 0, "wrong"),
       "connecting_spinner_grid",
       kTemplateText,
       {"only"},
       1,
       2,
       {viewer_line(G_LOG_LEVEL_INFO, "Wrong username or password"),
        viewer_line(G_LOG_LEVEL_DEBUG, "Authenticator not yet exhausted")},
       "Wrong username or password"},
      {"wrong credentials on a completed authenticator",
       "host.example",
       fail_first_attempt(auth, 0, "wrong", {"only"}, "completed"),
       "connection_form",
       kTemplateText,
       {},
       1,
       1,
       {},
       "Wrong username or password"},
      {"wrong credentials, interaction required",
       "host.example",
       fail_first_attempt(auth, 0, "wrong", {"only"}, "requires-interaction"),
       "login_form",
       kTemplateText,
       {},
       1,
       1,
       {viewer_line(G_LOG_LEVEL_DEBUG, "Prompting for user credentials")},
       "Wrong username or password"},
      {"no sessions available, then tried again",
       "host.example",
       fail_first_attempt(connection, 5, "none left"),
       "connecting_spinner_grid",
       "No sessions available",
       {"only"},
       1,
       2,
       {viewer_line(G_LOG_LEVEL_WARNING, "Error authenticating: none left")}},
      {"no sessions available on a completed authenticator",
       "host.example",
       fail_first_attempt(connection, 5, "none left", {"only"}, "completed"),
       "connection_form",
       "No sessions available",
       {},
       1,
       1},
      {"account locked",
       "host.example",
       fail_first_attempt(protocol, 15, "locked out", {"only"}, "completed"),
       "connection_form",
       locked,
       {},
       1,
       1,
       {viewer_line(G_LOG_LEVEL_INFO, "Error authenticating: locked out")}},
      {"another error",
       "host.example",
       fail_first_attempt(protocol, 0, "boom", {"only"}, "requires-interaction"),
       "login_form",
       "Authentication failed",
       {},
       1,
       1,
       {viewer_line(G_LOG_LEVEL_WARNING, "Error authenticating: boom")}},
      {"another error, then tried again",
       "host.example",
       fail_first_attempt(g_quark_from_static_string("x"), 3, "odd"),
       "connecting_spinner_grid",
       "Authentication failed",
       {"only"},
       1,
       2},
      {"connect refused",
       "host.example",
       [](VyxAuthenticator*) { vyx_standin_queue_error(kConnect, vyx_connection_error_quark(), 1, "refused <here>"); },
       "connection_form",
       "Unable to connect: refused <here>",
       {},
       1,
       0},
      {"a certificate error without a certificate",
       "host.example",
       [](VyxAuthenticator*) { vyx_standin_queue_error(kConnect, vyx_connection_error_quark(), 4, "bad cert"); },
       "connection_form",
       "Unable to connect: bad cert",
       {},
       1,
       0},
      {"not a URL", "ftp://host.example", nullptr, "connection_form", "Could not parse URL", {}, 0, 0},
  };
  for (const Flow& flow : flows) {
    SCOPED_TRACE(flow.name);
    fresh();
    type(flow.typed);
    // The rows without a script are the two that expect 0 connects: one has its session and token
    // already, the other is no URL. For the rest, the script has to run between type() and
    // settle(), before the loop can deliver the result of the connect.
    if (flow.script) {
      auto authenticator = viewer_->authenticator();
      ASSERT_TRUE(authenticator.has_value());
      flow.script(authenticator->raw());
    }
    settle();
    EXPECT_EQ(page(), flow.page);
    EXPECT_EQ(form_text(), flow.form_text);
    EXPECT_EQ(targets_, flow.targets);
    EXPECT_TRUE(tls_.empty());
    EXPECT_EQ(vyx_standin_count_calls(kConnect), flow.connects);
    EXPECT_EQ(vyx_standin_count_calls(kAuthenticate), flow.authentications);
    if (flow.login_text) {
      EXPECT_EQ(login_text(), *flow.login_text);
    }
    if (std::string(flow.page) == "session_selector") {
      EXPECT_EQ(combo_entries(), flow.selector);
      // The first session is preselected, so Enter or Connect works without a choice. GTK reports
      // -1 when nothing is selected, which is the right answer for an empty list.
      EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(viewer_->session_selector()->combo_box())),
                flow.selector.empty() ? -1 : 0);
    }
    // Checked in both directions: the spinner turns on its own page and stands still on the
    // others.
    EXPECT_EQ(spinning(), std::string(flow.page) == "connecting_spinner_grid");
    const auto records = log().take("VYX:viewer");
    // take() empties the log, so the records are fetched once and each expected line is looked up
    // in that copy.
    for (const LogRecord& line : flow.logged) EXPECT_THAT(records, Contains(line));
    // Every attempt left no password behind.
    ASSERT_NE(viewer_->connection_data(), nullptr);
    EXPECT_FALSE(viewer_->connection_data()->password.has_value());
  }
}

// --- ports and paths of typed destinations --------------------------------------------------

TEST_F(PreSessionTest, TypedDestinationsGetTheirPortAndPath) {
  // A "webport" in the query wins over the port after the host, so ":4000/?webport=5000" gives
  // 5000, and 8443 is used when neither is given. The path is absent if no slash was typed and
  // empty if there is nothing but slashes; trailing slashes are cut, so "/web/path//" becomes
  // "/web/path". The last row uses 65535, the highest port number there is.
  const struct {
    const char* typed;
    guint port;
    std::optional<std::string> path;
  } rows[] = {
      {"host.example", 8443, std::nullopt},
      {"host.example:4000", 4000, std::nullopt},
      {"host.example:4000/?webport=5000", 5000, ""},
      {"host.example/?webport=5000", 5000, ""},
      {"host.example///", 8443, ""},
      {"host.example/web/path//", 8443, "/web/path"},
      {"https://host.example:65535/x", 65535, "/x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.typed);
    fresh();
    type(row.typed);
    auto authenticator = viewer_->authenticator();
    ASSERT_TRUE(authenticator.has_value());
    EXPECT_EQ(authenticator->host(), "host.example");
    EXPECT_EQ(authenticator->port(), row.port);
    EXPECT_EQ(authenticator_text("web-url-path"), row.path);
    // The text is kept as it was typed, with its query and its trailing slashes, beside the values
    // parsed from it.
    EXPECT_EQ(viewer_->connection_data()->typed_url, row.typed);
    EXPECT_EQ(page(), "connecting_spinner_grid");
    // The reset gives up the sign-in before the loop runs. settle() then merely lets the connect
    // that was started come to its end, and the viewer does not go on to a login.
    viewer_->reset();
    settle();
  }
}

// --- validation -----------------------------------------------------------------------------

TEST_F(PreSessionTest, ValidationMessagesComeInOrderAndKeepThePage) {
  fresh(false);
  viewer_->connect();
  EXPECT_EQ(form_text(), "Invalid connection data");
  type("host.example");
  g_signal_emit_by_name(viewer_->login_form(), "response", GTK_RESPONSE_ACCEPT);
  // The list is compared as a whole, so these are the viewer's only two records, in this order.
  // Typing a destination between the two steps adds none.
  EXPECT_EQ(log().take("VYX:viewer"),
            (std::vector<LogRecord>{
                viewer_line(G_LOG_LEVEL_WARNING, "There is no connection config when trying to connect",
                            "viewer::pre_session_viewer::imp"),
                viewer_line(G_LOG_LEVEL_WARNING, "There is no connection config when trying to store the credentials",
                            "viewer::pre_session_viewer::imp")}));

  // Host and port are both unusable here, and the host is the one reported: the host is checked
  // first. Port 0 counts as no port and is named once a host is set. A missing host and an empty
  // host give the same message.
  config_->fields.web_port = 0;
  viewer_->set_connection_data(config_.get());
  viewer_->connect();
  EXPECT_EQ(form_text(), "Insert a server hostname/address");
  config_->fields.host = "";
  viewer_->set_connection_data(config_.get());
  viewer_->connect();
  EXPECT_EQ(form_text(), "Insert a server hostname/address");
  config_->fields.host = "cfg.example";
  viewer_->set_connection_data(config_.get());
  viewer_->connect();
  EXPECT_EQ(form_text(), "Insert a server port");
  EXPECT_EQ(page(), "connection_form");
  // Failed validation stops before an authenticator is made. The connect count after settle()
  // confirms that nothing was merely postponed to the main loop.
  EXPECT_FALSE(viewer_->authenticator().has_value());
  settle();
  EXPECT_EQ(vyx_standin_count_calls(kConnect), 0u);

  // Valid configured data signs in with its own port and no path.
  config_->fields.web_port = 9443;
  viewer_->set_connection_data(config_.get());
  viewer_->connect();
  ASSERT_TRUE(viewer_->authenticator().has_value());
  EXPECT_EQ(viewer_->authenticator()->port(), 9443u);
  EXPECT_EQ(authenticator_text("web-url-path"), std::nullopt);
  EXPECT_EQ(page(), "connecting_spinner_grid");
  EXPECT_TRUE(spinning());
  settle();
}

// --- the login road -------------------------------------------------------------------------

TEST_F(PreSessionTest, TheLoginRoadKeepsNoPasswordAndRemembersWhatWorked) {
  // Blanks around a destination are cut: the history further down holds "host.example". The user
  // name below, "alice " with its trailing space, is passed on and remembered exactly as typed.
  type("  host.example\t");
  auto authenticator = viewer_->authenticator();
  ASSERT_TRUE(authenticator.has_value());
  vyx_standin_authenticator_add_user(authenticator->raw(), "alice ", "pw");
  set_targets(authenticator->raw(), {"s1"});
  settle();
  ASSERT_EQ(page(), "login_form");
  EXPECT_EQ(login_text(), "Enter credentials to access host.example:8443");
  // The destination is already remembered at this point, before a successful login. It is enough
  // that the server has answered the connect.
  EXPECT_EQ(viewer_->connection_form()->destination_entry()->history(), (std::vector<std::string>{"host.example"}));
  RecordedCall first(vyx_standin_get_call(kAuthenticate, 0));
  EXPECT_EQ(first.arg("username"), std::nullopt);
  EXPECT_EQ(first.arg("password"), std::nullopt);

  click_login("alice ", "wrong");
  // No loop has run since the click, so the password is removed from the entry and from the
  // connection data by the click itself, not by the result of the attempt.
  EXPECT_STREQ(gtk_entry_get_text(viewer_->login_form()->password_entry()), "");
  EXPECT_FALSE(viewer_->connection_data()->password.has_value());
  settle();
  EXPECT_EQ(page(), "login_form");
  EXPECT_EQ(login_text(), "Wrong username or password");

  click_login("alice ", "pw");
  settle();
  EXPECT_EQ(targets_, (std::vector<std::string>{"s1"}));
  RecordedCall last = last_call(kAuthenticate);
  // The three attempts are the first one without credentials, the wrong password and the right
  // one.
  EXPECT_EQ(vyx_standin_count_calls(kAuthenticate), 3u);
  EXPECT_EQ(last.arg("username"), "alice ");
  // "<blanked>" says that a password was passed and its memory wiped afterwards. An attempt
  // without a password reads back as nullopt instead, as the first call above shows.
  EXPECT_EQ(last.arg("password"), "<blanked>");
  EXPECT_STREQ(gtk_entry_get_text(viewer_->login_form()->password_entry()), "");
  EXPECT_EQ(viewer_->connection_data()->username, "alice ");
  EXPECT_FALSE(viewer_->connection_data()->password.has_value());
  EXPECT_EQ(viewer_->login_form()->username_entry()->history(), (std::vector<std::string>{"alice "}));
  // The wrong attempt did not reach the history.
  EXPECT_EQ(viewer_->connection_form()->destination_entry()->history(), (std::vector<std::string>{"host.example"}));
}

// The stand-in's sign-in engine locks the account after one failure, set on the authenticator
// (as the lockout command does) or by a scenario's member: the wrong password is refused on the login form, the next
// attempt ends on the connection form with the locked message, and the viewer signs in no more.
TEST_F(PreSessionTest, ALockedAccountEndsTheSignInWithItsMessage) {
  const std::string locked =
      "Your account is temporarily locked due to too many failed login attempts. Please retry in a few minutes";
  corvanes::testing::TempFolder folder;
  const std::string scenario = folder / "lockout.json";
  corvanes::testing::write_file(scenario, R"({"users": [{"username": "ada", "password": "right"}], "lockout": 1})");
  struct ScenarioGone {
    ~ScenarioGone() { vyx_standin_load_scenario(nullptr, nullptr); }
  } scenario_gone;
  for (const bool from_scenario : {false, true}) {
    SCOPED_TRACE(from_scenario ? "the scenario's lockout member" : "set on the authenticator");
    fresh();
    if (from_scenario) {
      glib::Unique<GError> error;
      ASSERT_TRUE(vyx_standin_load_scenario(scenario.c_str(), error.out())) << error->message;
    }
    type("host.example");
    auto authenticator = viewer_->authenticator();
    ASSERT_TRUE(authenticator.has_value());
    if (!from_scenario) {
      vyx_standin_authenticator_add_user(authenticator->raw(), "ada", "right");
      vyx_standin_authenticator_set_lockout(authenticator->raw(), 1);
    }
    authenticator.reset();
    settle();
    ASSERT_EQ(page(), "login_form");

    click_login("ada", "wrong");
    settle();
    ASSERT_EQ(page(), "login_form");
    EXPECT_EQ(login_text(), "Wrong username or password");

    // Locked now: even the right password ends the sign-in. The wait bounds a viewer that would
    // try again without end.
    click_login("ada", "right");
    // On failure the message shows the number of authentications, which tells a viewer that kept
    // retrying from one that simply stopped.
    ASSERT_TRUE(run_until([&] { return page() == "connection_form"; })) << vyx_standin_count_calls(kAuthenticate);
    settle();
    EXPECT_EQ(page(), "connection_form");
    EXPECT_EQ(form_text(), locked);
    EXPECT_FALSE(spinning());
    EXPECT_FALSE(viewer_->authenticator().has_value());
    // Without credentials, the wrong password, the locked attempt: no more.
    EXPECT_EQ(vyx_standin_count_calls(kAuthenticate), 3u);
    EXPECT_EQ(vyx_standin_pending(nullptr), 0u);
    EXPECT_TRUE(targets_.empty());
    EXPECT_THAT(log().take("VYX:viewer"),
                Contains(viewer_line(G_LOG_LEVEL_INFO, "Error authenticating: The account is locked")));
  }
}

TEST_F(PreSessionTest, TheLoginFormTakesTheFocusWhenItShowsAndAfterAnError) {
  // fresh() calls show on the window alone. The focus checks need the viewer and its entries shown
  // as well, so that an entry can take the keyboard focus.
  gtk_widget_show_all(window_);
  GtkWindow* window = GTK_WINDOW(window_);
  auto* form = viewer_->login_form();
  type("host.example");
  auto authenticator = viewer_->authenticator();
  ASSERT_TRUE(authenticator.has_value());
  vyx_standin_authenticator_add_user(authenticator->raw(), "alice", "pw");
  set_targets(authenticator->raw(), {"s1"});
  settle();
  ASSERT_EQ(page(), "login_form");
  EXPECT_EQ(gtk_window_get_focus(window), GTK_WIDGET(form->username_entry())) << "the empty user name";

  // The focus left the entries (Login clicked); the error brings it back to the first empty one.
  gtk_widget_grab_focus(child("connect_stack"));
  click_login("alice", "wrong");
  settle();
  ASSERT_EQ(login_text(), "Wrong username or password");
  EXPECT_EQ(gtk_window_get_focus(window), GTK_WIDGET(form->password_entry())) << "the name is kept";
  // The failed attempt has emptied the password entry already. With the name cleared too, both
  // entries are empty, and the first of them, the user name, has to get the focus.
  gtk_entry_set_text(GTK_ENTRY(form->username_entry()), "");
  form->set_error("again");
  EXPECT_EQ(gtk_window_get_focus(window), GTK_WIDGET(form->username_entry()));

  // A user name the destination gave: the password entry.
  fresh();
  // The window and the forms are new after fresh(). The locals `window` and `form` from above
  // point to widgets that were destroyed, so the lines from here on go through window_ and viewer_
  // again.
  gtk_widget_show_all(window_);
  type("bob@host.example");
  vyx_standin_authenticator_add_user(viewer_->authenticator()->raw(), "bob", "pw");
  settle();
  ASSERT_EQ(page(), "login_form");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(viewer_->login_form()->username_entry())), "bob");
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window_)), GTK_WIDGET(viewer_->login_form()->password_entry()));
}

// After signing in, Enter connects to the session chosen in the selector, each time it shows.
TEST_F(PreSessionTest, EnterInTheSessionSelectorConnectsToTheChosenSession) {
  gtk_widget_show_all(window_);
  // Both rounds use the same viewer, with a reset() in between. This pointer stays valid for that
  // reason, and the second round checks that the selector takes the keyboard again when it is
  // shown a second time.
  auto* selector = viewer_->session_selector();
  for (int chosen : {0, 1}) {
    SCOPED_TRACE(chosen);
    type("host.example");
    offer({"s1", "s2"})(viewer_->authenticator()->raw());
    settle();
    ASSERT_EQ(page(), "session_selector");
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_));
    EXPECT_TRUE(focus && gtk_widget_is_ancestor(focus, GTK_WIDGET(selector))) << "the selector has the keyboard";
    // The first round leaves the combo box alone, so Enter has to connect to the preselected first
    // session. The second round picks index 1, which is "s2".
    if (chosen) gtk_combo_box_set_active(GTK_COMBO_BOX(selector->combo_box()), chosen);
    targets_.clear();
    ASSERT_TRUE(viewer::testing::press_key(window_, GDK_KEY_Return));
    EXPECT_TRUE(run_until([&] { return !targets_.empty(); }));
    EXPECT_EQ(targets_, (std::vector<std::string>{chosen ? "s2" : "s1"}));
    viewer_->reset();
  }
}

TEST_F(PreSessionTest, AConfiguredDestinationStaysInTheFormAndIsRememberedOnceItAnswers) {
  config_->fields.host = "desk.example";
  config_->fields.web_port = 4172;
  config_->fields.session_id = "desk 1";
  config_->fields.auth_token = corvanes::SecretText("secret-token");
  config_->fields.username = "carol";
  viewer_->set_connection_data(config_.get());
  auto* entry = GTK_ENTRY(viewer_->connection_form()->destination_entry());
  // The entry shows host, port and session, with the space in "desk 1" written as %20 so that the
  // text can be parsed again. The token and the user name were set above just to see that they are
  // left out.
  EXPECT_STREQ(gtk_entry_get_text(entry), "desk.example:4172#desk%201") << "no token, no user name";

  // The authenticator answers, the sign-in fails: the form still holds the destination, which
  // is now in the history and in its settings key.
  config_->fields.auth_token.reset();
  // The token had to go first. With a session id and a token the viewer announces the target
  // without signing in, and the error queued below would not be met.
  viewer_->set_connection_data(config_.get());
  viewer_->connect();
  // Queued after connect() and still in time, because the authentication starts once the loop has
  // delivered the result of the connect.
  vyx_standin_queue_error(kAuthenticate, vyx_connection_error_quark(), 5, "none");
  settle();
  ASSERT_EQ(page(), "connection_form");
  EXPECT_STREQ(gtk_entry_get_text(entry), "desk.example:4172#desk%201");
  EXPECT_EQ(viewer_->connection_form()->destination_entry()->history(),
            (std::vector<std::string>{"desk.example:4172#desk%201"}));
  auto settings = glib::open_settings("com.ostrel.corvanesclient.vyx.state.history-entry");
  glib::Unique<gchar*> stored(g_settings_get_strv(settings.get(), "connect-history"));
  // The settings value is a null-terminated array. An empty history would have null as its first
  // element, and the string comparison must not be reached with that.
  ASSERT_NE(stored.get()[0], nullptr);
  EXPECT_STREQ(stored.get()[0], "desk.example:4172#desk%201");
  // Typed again, it leads to the same server and session.
  gtk_button_clicked(GTK_BUTTON(gtk_widget_get_template_child(GTK_WIDGET(viewer_->connection_form()),
                                                              vyx_connection_form_get_type(), "connect_button")));
  EXPECT_EQ(authenticator_text("host"), "desk.example");
  ASSERT_NE(viewer_->connection_data(), nullptr);
  EXPECT_EQ(viewer_->connection_data()->port, 4172);
  // The entry was not touched before the click, so this session id comes from parsing "desk%201"
  // and turning %20 back into a space.
  EXPECT_EQ(viewer_->connection_data()->session_id, "desk 1");
  settle();

  // A configuration without a host leaves the entry alone.
  config_->fields.host.reset();
  viewer_->set_connection_data(config_.get());
  EXPECT_STREQ(gtk_entry_get_text(entry), "desk.example:4172#desk%201");
}

// The rows check the text built from a configured target, with no viewer or window. Port 0 is left
// out, an IPv6 address gets brackets, a path gains a leading slash and loses a trailing one, and
// an empty session adds no '#'. In "a#b" the '#' becomes %23, since it would otherwise read as the
// start of the session.
TEST(DestinationText, FormsOfAConfiguredTarget) {
  const struct {
    const char* host;
    std::uint16_t port;
    std::optional<std::string> path;
    std::optional<std::string> session;
    const char* text;
  } rows[] = {
      {"desk.example", 4172, std::nullopt, std::nullopt, "desk.example:4172"},
      {"desk.example", 0, std::nullopt, std::nullopt, "desk.example"},
      {"::1", 8443, std::nullopt, "s1", "[::1]:8443#s1"},
      {"desk.example", 443, "/vdi/", "", "desk.example:443/vdi/"},
      {"desk.example", 443, "vdi", std::nullopt, "desk.example:443/vdi"},
      {"desk.example", 443, "", "a#b", "desk.example:443#a%23b"},
  };
  for (const auto& row : rows) EXPECT_EQ(destination_text(row.host, row.port, row.path, row.session), row.text);
}

TEST_F(PreSessionTest, ARepeatedAttemptGoesWithoutThePasswordOfTheFirst) {
  type("bob:pw@host.example");
  auto authenticator = viewer_->authenticator();
  ASSERT_TRUE(authenticator.has_value());
  // One queued error makes the first attempt fail in a way that the viewer answers by trying again
  // unasked. The second attempt then finds the session "only".
  fail_first_attempt(vyx_connection_error_quark(), 5, "none yet")(authenticator->raw());
  // The user name from the URL goes into the login form.
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(viewer_->login_form()->username_entry())), "");
  settle();
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(viewer_->login_form()->username_entry())), "bob");
  ASSERT_EQ(vyx_standin_count_calls(kAuthenticate), 2u);
  RecordedCall first(vyx_standin_get_call(kAuthenticate, 0));
  RecordedCall second(vyx_standin_get_call(kAuthenticate, 1));
  EXPECT_EQ(first.arg("username"), "bob");
  // The first attempt used the password from the URL. The second has the user name but no
  // password, so the password served for one attempt and was not kept for the retry.
  EXPECT_EQ(first.arg("password"), "<blanked>");
  EXPECT_EQ(second.arg("username"), "bob");
  EXPECT_EQ(second.arg("password"), std::nullopt);
  EXPECT_EQ(targets_, (std::vector<std::string>{"only"}));
  // The password in the typed URL stands directly before the '@', so "pw@" in a log line would
  // mean that the URL was logged with it. everything() covers records that earlier take() calls
  // have already removed from the queue, or that belong to other domains.
  for (const std::string& line : log().everything()) EXPECT_EQ(line.find("pw@"), std::string::npos) << line;
}

// --- choices and cancellations --------------------------------------------------------------

TEST_F(PreSessionTest, TheSelectorAndTheLoginFormAnswerOrGoBack) {
  type("host.example");
  offer({"s1", "s2", "s3"})(viewer_->authenticator()->raw());
  settle();
  ASSERT_EQ(page(), "session_selector");
  gtk_combo_box_set_active(GTK_COMBO_BOX(viewer_->session_selector()->combo_box()), 2);
  click(viewer_->session_selector(), vyx_session_selector_get_type(), "connect_button");
  // Checked without running the loop: the sessions are known by now, so the click announces the
  // target synchronously.
  EXPECT_EQ(targets_, (std::vector<std::string>{"s3"}));
  // An id the authenticator does not know does nothing.
  g_signal_emit_by_name(viewer_->session_selector(), "response", "s9");
  EXPECT_EQ(targets_, (std::vector<std::string>{"s3"}));
  EXPECT_EQ(page(), "session_selector");
  click(viewer_->session_selector(), vyx_session_selector_get_type(), "cancel_button");
  EXPECT_EQ(page(), "connection_form");
  EXPECT_FALSE(viewer_->authenticator().has_value());

  type("host.example");
  fail_first_attempt(vyx_authentication_error_quark(), 1, "who are you")(viewer_->authenticator()->raw());
  settle();
  ASSERT_EQ(page(), "login_form");
  gtk_entry_set_text(viewer_->login_form()->password_entry(), "typed");
  click(viewer_->login_form(), vyx_login_form_get_type(), "cancel_login_button");
  EXPECT_EQ(page(), "connection_form");
  EXPECT_FALSE(viewer_->authenticator().has_value());
  EXPECT_STREQ(gtk_entry_get_text(viewer_->login_form()->password_entry()), "");
  // The one entry is "s3" from the first half of the test. Neither of the two cancellations has
  // announced a target.
  EXPECT_EQ(targets_.size(), 1u);
}

// --- certificates ---------------------------------------------------------------------------

TEST_F(PreSessionTest, ACertificateFailureIsHandedOutWithMaskedFlags) {
  glib::Unique<GError> error;
  auto certificate = glib::Ref<GTlsCertificate>::adopt(
      g_tls_certificate_new_from_pem(corvanes::testing::kCertificatePem, -1, error.out()));
  ASSERT_TRUE(certificate) << (error ? error->message : "");
  type("host.example:7443");
  auto authenticator = viewer_->authenticator();
  ASSERT_TRUE(authenticator.has_value());
  // The failed status has to be on the authenticator before the connect error arrives. With a
  // certificate at hand the viewer emits the signal; in the flow table the same error without a
  // certificate ends as a plain "Unable to connect".
  vyx_standin_set_https_status(authenticator->raw(), TRUE, certificate.get(), 0x1ff);
  vyx_standin_queue_error(kConnect, vyx_connection_error_quark(), 4, "certificate");
  settle();
  ASSERT_EQ(tls_.size(), 1u);
  EXPECT_EQ(tls_[0].host, "host.example");
  EXPECT_EQ(tls_[0].port, 7443u);
  // The signal hands over the very object that was set, not a copy. Comparing addresses is sound
  // because `certificate` still holds a reference.
  EXPECT_EQ(tls_[0].certificate, certificate.get());
  // 0x1ff has its lowest nine bits set and 0x7f its lowest seven, which are the flags GIO defines
  // for certificates. The two bits above them, 0x80 and 0x100, have to be dropped before the flags
  // are handed out.
  EXPECT_EQ(tls_[0].flags, 0x7fu);
  // The spinner page stays until the connection viewer decides.
  EXPECT_EQ(page(), "connecting_spinner_grid");
  EXPECT_TRUE(spinning());
  EXPECT_EQ(form_text(), kTemplateText);
  EXPECT_EQ(vyx_standin_count_calls(kAuthenticate), 0u);
}

// --- late completions -----------------------------------------------------------------------

TEST_F(PreSessionTest, ACompletionAfterResetIsDropped) {
  // A held call stays pending until the test releases it. That fixes the order of events: the
  // reset is sure to come before the connect result.
  vyx_standin_set_hold(kConnect, TRUE);
  type("a.example");
  ASSERT_TRUE(run_until([] { return vyx_standin_pending(kConnect) == 1; }));
  ASSERT_TRUE(spinning());
  viewer_->reset();
  EXPECT_EQ(page(), "connection_form");
  // The connecting page's spinner stops with the page.
  EXPECT_FALSE(spinning());
  EXPECT_FALSE(viewer_->authenticator().has_value());
  // One call is released, which shows that the reset left the connect pending. Its result now
  // arrives for an authenticator that the viewer has given up.
  EXPECT_EQ(vyx_standin_release_all(kConnect), 1u);
  settle();
  EXPECT_EQ(page(), "connection_form");
  EXPECT_EQ(vyx_standin_count_calls(kAuthenticate), 0u);
  EXPECT_THAT(log().take("VYX:viewer"),
              Contains(viewer_line(G_LOG_LEVEL_DEBUG,
                                   "Dropping the connect result of an authenticator that is no longer in use")));
}

TEST_F(PreSessionTest, ACompletionOfAReplacedAuthenticatorIsDropped) {
  vyx_standin_set_hold(kConnect, TRUE);
  type("a.example");
  ASSERT_TRUE(run_until([] { return vyx_standin_pending(kConnect) == 1; }));
  type("b.example");
  // Two pending calls show that replacing the authenticator does not take the first connect away.
  // Its late result therefore has to be recognised and dropped when it arrives.
  ASSERT_TRUE(run_until([] { return vyx_standin_pending(kConnect) == 2; }));
  auto second = viewer_->authenticator();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->host(), "b.example");
  offer({"only"})(second->raw());
  RecordedCall first_call(vyx_standin_get_call(kConnect, 0));
  RecordedCall second_call(vyx_standin_get_call(kConnect, 1));
  // The old connect is released first while the new one stays held. If the viewer took the result
  // for its current authenticator, it would start an authentication, which the count below rules
  // out.
  ASSERT_TRUE(vyx_standin_release(vyx_standin_call_get_id(first_call.get())));
  ASSERT_TRUE(run_until([] { return vyx_standin_pending(kConnect) == 1; }));
  drain();
  EXPECT_EQ(vyx_standin_count_calls(kAuthenticate), 0u);
  // The spinner page belongs to the second sign-in, and the dropped result must not end it.
  EXPECT_EQ(page(), "connecting_spinner_grid");
  EXPECT_THAT(log().take("VYX:viewer"),
              Contains(viewer_line(G_LOG_LEVEL_DEBUG,
                                   "Dropping the connect result of an authenticator that is no longer in use")));
  ASSERT_TRUE(vyx_standin_release(vyx_standin_call_get_id(second_call.get())));
  settle();
  EXPECT_EQ(targets_, (std::vector<std::string>{"only"}));
  EXPECT_EQ(login_text(), "Enter credentials to access b.example:8443");
}

TEST_F(PreSessionTest, ACancelledConnectReadsAsTaskCancelled) {
  vyx_standin_set_hold(kConnect, TRUE);
  type("host.example");
  ASSERT_TRUE(run_until([] { return vyx_standin_pending(kConnect) == 1; }));
  // The stand-in ends every pending call with a cancellation of its own wording.
  vyx_standin_reset();
  settle();
  EXPECT_EQ(page(), "connection_form");
  EXPECT_EQ(form_text(), "Unable to connect: Task cancelled");
  EXPECT_FALSE(spinning());
}

TEST_F(PreSessionTest, DisposalWhileACallIsHeldCancelsItQuietly) {
  // The connect is not held and goes through, so the viewer is disposed in the middle of its
  // second call, the authentication.
  vyx_standin_set_hold(kAuthenticate, TRUE);
  type("host.example");
  ASSERT_TRUE(run_until([] { return vyx_standin_pending(kAuthenticate) == 1; }));
  // A weak reference does not keep the viewer alive. If lock() yields nothing later on, neither
  // the pending call nor its callback has held on to the viewer.
  glib::WeakRef<VyxPreSessionViewer> gone(viewer_.get());
  drop_viewer();
  settle();
  EXPECT_FALSE(gone.lock());
  RecordedCall held = last_call(kAuthenticate);
  EXPECT_TRUE(held.cancelled());
  const auto records = log().take("VYX:viewer");
  EXPECT_THAT(records, Contains(viewer_line(G_LOG_LEVEL_DEBUG, "Disposing pre session viewer",
                                            "viewer::pre_session_viewer::imp")));
  EXPECT_THAT(records, Contains(viewer_line(G_LOG_LEVEL_DEBUG,
                                            "Dropping the authentication result of a disposed pre-session viewer")));
  // Closing the viewer during a sign-in is ordinary, so the cancellation may be logged at debug
  // level but not as a warning.
  for (const LogRecord& record : records) EXPECT_NE(record.level, G_LOG_LEVEL_WARNING) << record.message;
}

// --- storing into a configuration -----------------------------------------------------------

TEST_F(PreSessionTest, StoringCopiesATypedDestinationOnly) {
  type("host.example/path/#s9");
  auto authenticator = viewer_->authenticator();
  ASSERT_TRUE(authenticator.has_value());
  vyx_standin_authenticator_add_user(authenticator->raw(), "carol", "pw");
  set_targets(authenticator->raw(), {"s9"});
  settle();
  click_login("carol", "pw");
  settle();
  ASSERT_EQ(targets_, (std::vector<std::string>{"s9"}));
  EXPECT_EQ(authenticator->port(), 8443u);

  // Filled with old values so that the copy can be seen to overwrite each of them. The old port
  // 1234 must go as well: it belonged to the old host.
  config::ConnectionConfig stored;
  stored.fields.host = "old.example";
  stored.fields.session_id = "old";
  stored.fields.web_port = 1234;
  viewer_->store_into_config(stored);
  EXPECT_EQ(stored.fields.host, "host.example");
  EXPECT_EQ(stored.fields.session_id, "s9");
  EXPECT_EQ(stored.fields.web_url_path, "/path");
  EXPECT_EQ(stored.fields.username, "carol");
  EXPECT_FALSE(stored.fields.password.has_value());
  // The typed text named no port: the configuration keeps its settings' port, not 8443.
  EXPECT_FALSE(stored.fields.web_port.has_value());

  // Data that came from a configuration changes nothing.
  config_->fields.host = "configured.example";
  config_->fields.username = "dave";
  // Replaces the typed destination with data from a configuration. After that, storing leaves the
  // target as it is: the old host stays and "dave" is not copied in.
  viewer_->set_connection_data(config_.get());
  config::ConnectionConfig untouched;
  untouched.fields.host = "old.example";
  viewer_->store_into_config(untouched);
  EXPECT_EQ(untouched.fields.host, "old.example");
  EXPECT_FALSE(untouched.fields.username.has_value());
}

// --- the whole widget on screen -------------------------------------------------------------

TEST_F(PreSessionTest, AWindowShowsTheLogoAndTheConnectionForm) {
  gtk_widget_show_all(window_);
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(viewer_->connection_form())); }));
  EXPECT_TRUE(gtk_widget_get_visible(child("connect_stack")));
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(viewer_->connection_form()->destination_entry())));
  EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(viewer_->login_form())));
  // The logo is the grid's first child.
  GtkWidget* grid = gtk_bin_get_child(GTK_BIN(child("main_frame")));
  GList* children = gtk_container_get_children(GTK_CONTAINER(grid));
  GtkWidget* logo = nullptr;
  for (GList* l = children; l; l = l->next)
    if (GTK_IS_IMAGE(l->data)) logo = GTK_WIDGET(l->data);
  // The list is the caller's to free, while the widgets in it still belong to the grid.
  g_list_free(children);
  ASSERT_NE(logo, nullptr);
  EXPECT_TRUE(gtk_widget_get_mapped(logo));

  // Kept for a look: the window as drawn.
  // The form's entries ask for 350 pixels.
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_allocated_width(window_) >= 350; }));
  bool drawn = false;
  g_signal_connect_after(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
                           *static_cast<bool*>(flag) = true;
                           return FALSE;
                         }),
                         &drawn);
  // The window may have been painted before the handler was connected, and without changes no
  // further draw would come. Asking for one makes sure that the wait ends.
  gtk_widget_queue_draw(window_);
  ASSERT_TRUE(run_until([&] { return drawn; }));
  // The logo is there once drawn.
  EXPECT_NE(gtk_image_get_storage_type(GTK_IMAGE(logo)), GTK_IMAGE_EMPTY);
  // The logo is looked up in the resource bundle, since a build may lack it. The image may show a
  // named icon in that case, but not when the picture is there.
  const bool logo_bundled = g_resources_get_info("/com/ostrel/corvanesclient/images/corvaneslogo.svg",
                                                 G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr);
  if (logo_bundled) {
    EXPECT_NE(gtk_image_get_storage_type(GTK_IMAGE(logo)), GTK_IMAGE_ICON_NAME);
  }
  // The pixels are read back from the display server, so the drawing requests sent so far have to
  // be carried out first.
  gdk_display_sync(gtk_widget_get_display(window_));
  drain();
  GdkWindow* surface = gtk_widget_get_window(window_);
  glib::Ref<GdkPixbuf> shot = glib::Ref<GdkPixbuf>::adopt(
      gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface), gdk_window_get_height(surface)));
  ASSERT_TRUE(shot);
  g_mkdir_with_parents(VYX_TEST_ARTEFACT_DIR, 0755);
  glib::Unique<GError> error;
  EXPECT_TRUE(gdk_pixbuf_save(shot.get(), (std::string(VYX_TEST_ARTEFACT_DIR) + "/pre_session_viewer.png").c_str(),
                              "png", error.out(), nullptr))
      << (error ? error->message : "");
}

// The logo's picture is decoded only when it is first drawn (a viewer that goes straight to a
// session never shows it); until then the image asks for the picture's own size, so the page
// measures the same before and after, and the image then holds the bundled picture.
TEST_F(PreSessionTest, TheLogoArrivesAtItsFirstDrawWithThePageMeasuringTheSame) {
  constexpr const char kLogo[] = "/com/ostrel/corvanesclient/images/corvaneslogo.svg";
  if (!g_resources_get_info(kLogo, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr))
    GTEST_SKIP() << "the logo is not in the resource bundle";
  // The fixture's viewer sits in a shown window and may have been drawn already. This test needs
  // one that was not shown yet, and puts it into a window of its own later.
  drop_viewer();
  auto viewer = glib::new_object<VyxPreSessionViewer>(vyx_pre_session_viewer_get_type());
  GtkWidget* frame = GTK_WIDGET(
      gtk_widget_get_template_child(GTK_WIDGET(viewer.get()), vyx_pre_session_viewer_get_type(), "main_frame"));
  GtkWidget* logo = gtk_grid_get_child_at(GTK_GRID(gtk_bin_get_child(GTK_BIN(frame))), 0, 0);
  ASSERT_TRUE(GTK_IS_IMAGE(logo));
  EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(logo)), GTK_IMAGE_EMPTY) << "decoded before it is drawn";

  struct Size {
    int width = 0;
    int height = 0;
    // The defaulted comparison lets EXPECT_EQ compare width and height in one step.
    bool operator==(const Size&) const = default;
  };
  // Asks for the natural size and ignores the minimum. This works before the widget is shown, so
  // the same measure can be taken on both sides of the first draw.
  auto natural = [](GtkWidget* widget) {
    Size size;
    gtk_widget_get_preferred_width(widget, nullptr, &size.width);
    gtk_widget_get_preferred_height(widget, nullptr, &size.height);
    return size;
  };
  const Size logo_before = natural(logo);
  const Size page_before = natural(GTK_WIDGET(viewer.get()));
  // If the image asked for no room at all, a page that jumps when the logo arrives could not be
  // told from a broken measurement. The size must therefore be real before it is compared.
  EXPECT_GT(logo_before.width, 0);
  EXPECT_GT(logo_before.height, 0);

  bool drawn = false;
  // Connected to the logo and not to the window, so the wait below ends when the image itself has
  // been drawn. Returning FALSE lets the drawing go on as usual.
  const gulong on_draw =
      g_signal_connect_after(logo, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
                               *static_cast<bool*>(flag) = true;
                               return FALSE;
                             }),
                             &drawn);
  show_in_window(GTK_WIDGET(viewer.get()));
  ASSERT_TRUE(run_until([&] { return drawn; }));
  EXPECT_NE(gtk_image_get_storage_type(GTK_IMAGE(logo)), GTK_IMAGE_EMPTY);
  glib::Unique<gchar> resource;
  // The property is read back as an allocated string, which `resource` takes over. It names the
  // bundled file, so a fallback picture of the same size would not pass.
  g_object_get(logo, "resource", resource.out(), nullptr);
  EXPECT_STREQ(resource.get(), kLogo);
  // The picture's own size, the one asked for before.
  EXPECT_EQ(natural(logo), logo_before);
  EXPECT_EQ(natural(GTK_WIDGET(viewer.get())), page_before);
  // The window goes after this frame; later draws must not reach `drawn`.
  g_signal_handler_disconnect(logo, on_draw);
}

}  // namespace pre_session_test
}  // namespace
}  // namespace viewer::connection
