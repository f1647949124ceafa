// The wrapper kinds and their ownership, the object builder, typed property access, and the
// getters that may give nothing.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/standin.hpp"
#include "vyx/authenticator.hpp"
#include "vyx/client.hpp"
#include "vyx/rect.hpp"
#include "vyx/system_resource_monitor.hpp"
#include "vyx/tests/test_support.hpp"

// ---- A class that records the order in which its properties are set ---------------------------

namespace {

constexpr int kRecorderProperties = 20;
GParamSpec* recorder_pspecs[kRecorderProperties + 1];

}  // namespace

extern "C" {
typedef struct {
  GObject parent_instance;
  std::vector<int>* order;
} VyxTestRecorder;
typedef struct {
  GObjectClass parent_class;
} VyxTestRecorderClass;
}

G_DEFINE_TYPE(VyxTestRecorder, vyx_test_recorder, G_TYPE_OBJECT)

static void vyx_test_recorder_init(VyxTestRecorder* self) { self->order = new std::vector<int>(); }

static void vyx_test_recorder_finalize(GObject* object) {
  delete reinterpret_cast<VyxTestRecorder*>(object)->order;
  G_OBJECT_CLASS(vyx_test_recorder_parent_class)->finalize(object);
}

static void vyx_test_recorder_set_property(GObject* object, guint id, const GValue*, GParamSpec*) {
  reinterpret_cast<VyxTestRecorder*>(object)->order->push_back(static_cast<int>(id));
}

static void vyx_test_recorder_get_property(GObject*, guint, GValue*, GParamSpec*) {}

static void vyx_test_recorder_class_init(VyxTestRecorderClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = vyx_test_recorder_finalize;
  object_class->set_property = vyx_test_recorder_set_property;
  object_class->get_property = vyx_test_recorder_get_property;
  for (int i = 1; i <= kRecorderProperties; ++i) {
    std::string name = "p" + std::to_string(i);
    recorder_pspecs[i] =
        g_param_spec_uint(g_intern_string(name.c_str()), nullptr, nullptr, 0, G_MAXUINT, 0, G_PARAM_READWRITE);
  }
  g_object_class_install_properties(object_class, kRecorderProperties + 1, recorder_pspecs);
}

namespace {

using corvanes::glib::Ref;
using corvanes::testing::last_call;
using corvanes::testing::StandinTest;
using vyx_test::whole_line;

guint ref_count(gpointer object) { return G_OBJECT(object)->ref_count; }

// ---- Object builder -------------------------------------------------------------------------------

TEST(ObjectBuilderTest, BuildsWithEveryPropertyInTheOrderAdded) {
  // Beyond the sixteen kept in place, in an order that is not the class's.
  const std::vector<int> order = {7, 3, 19, 1, 12, 5, 18, 2, 9, 14, 4, 20, 11, 6, 16, 8, 13, 10};
  vyx::ObjectBuilder builder(vyx_test_recorder_get_type());
  for (int id : order) builder.property_uint(("p" + std::to_string(id)).c_str(), 1);
  EXPECT_EQ(builder.size(), order.size());
  auto object = builder.build();
  EXPECT_EQ(*reinterpret_cast<VyxTestRecorder*>(object.get())->order, order);

  vyx::ObjectBuilder few(vyx_test_recorder_get_type());
  few.property_uint("p2", 1).property_uint("p1", 1);
  auto small = few.build();
  EXPECT_EQ(*reinterpret_cast<VyxTestRecorder*>(small.get())->order, (std::vector<int>{2, 1}));
}

class WrappersTest : public StandinTest {};

TEST_F(WrappersTest, TheClientBuilderSetsEveryConstructProperty) {
  auto proxy = vyx::Proxy::new_(vyx::ProxyType::Http, "proxy.example.test", 3128, std::nullopt, std::nullopt);
  vyx::Client client = vyx::Client::builder()
                           .property("name", "viewer")
                           .property("host", "example.test")
                           .port(443)
                           .web_port(8443)
                           .transport_type(vyx::TransportType::Quic)
                           .proxy(proxy)
                           .enable_unreliable_input(true)
                           .enable_enhanced_avsync(true)
                           .extensions_load_policy(vyx::ExtensionsManagerLoadPolicy::All)
                           .log_quic_stats_period_ms(60000)
                           .connection_failure_retry_attempts(3)
                           .connection_block_retry_attempts(4)
                           .property("web-url-path", "/vyx")
                           .property("kqt-alpn-versions", "Kqt10,Vyx20Basic")
                           .build();
  EXPECT_EQ(client.property<std::optional<std::string>>("name"), "viewer");
  EXPECT_EQ(client.property<std::optional<std::string>>("host"), "example.test");
  EXPECT_EQ(client.property<std::uint32_t>("port"), 443u);
  EXPECT_EQ(client.property<std::uint32_t>("web-port"), 8443u);
  EXPECT_EQ(client.property<vyx::TransportType>("transport-type"), vyx::TransportType::Quic);
  EXPECT_TRUE(client.property<bool>("enable-unreliable-input"));
  EXPECT_TRUE(client.property<bool>("enable-enhanced-avsync"));
  EXPECT_EQ(client.property<vyx::ExtensionsManagerLoadPolicy>("extensions-load-policy"),
            vyx::ExtensionsManagerLoadPolicy::All);
  EXPECT_EQ(client.property<std::uint64_t>("log-quic-stats-period-ms"), 60000u);
  EXPECT_EQ(client.property<std::uint32_t>("connection-failure-retry-attempts"), 3u);
  EXPECT_EQ(client.property<std::uint32_t>("connection-block-retry-attempts"), 4u);
  EXPECT_EQ(client.property<std::optional<std::string>>("web-url-path"), "/vyx");
  EXPECT_EQ(client.property<std::optional<std::string>>("kqt-alpn-versions"), "Kqt10,Vyx20Basic");
  EXPECT_EQ(client.port(), 443u);
  EXPECT_EQ(client.host(), "example.test");

  auto authenticator = vyx::Authenticator::builder()
                           .property("host", "auth.example.test")
                           .port(8443)
                           .proxy(proxy)
                           .property("web-url-path", "/sign-in")
                           .build();
  EXPECT_EQ(authenticator.host(), "auth.example.test");
  EXPECT_EQ(authenticator.port(), 8443u);
}

TEST_F(WrappersTest, TheBuilderHoldsItsOwnReferenceToTheProxy) {
  std::optional<vyx::ClientBuilder> builder(std::in_place);
  {
    auto proxy = vyx::Proxy::new_(vyx::ProxyType::Socksv5, "socks.example.test", 1080, "user", "secret");
    builder->proxy(proxy);
  }
  EXPECT_EQ(vyx_standin_live_count("VyxProxy"), 1u) << "released with the caller's reference";
  std::optional<vyx::Client> client(builder->build());
  builder.reset();
  auto proxy = client->proxy();
  ASSERT_TRUE(proxy.has_value());
  EXPECT_EQ(proxy->proxy_type(), vyx::ProxyType::Socksv5);
  EXPECT_EQ(proxy->uri(), "socks5://socks.example.test:1080") << "never with credentials";
  EXPECT_EQ(proxy->to_string(), "ProxyType::Socksv5 proxy");
}

// ---- Typed property access --------------------------------------------------------------------

TEST_F(WrappersTest, PropertiesAreReadAndWrittenWithTheirTypes) {
  vyx::Client client = vyx::Client::builder().build();
  auto webcam = client.webcam();
  webcam.set_property<std::int32_t>("device-id", 7);
  EXPECT_EQ(webcam.property<std::int32_t>("device-id"), 7);
  vyx_standin_set(webcam.raw(), "status", VYX_FEATURE_STATUS_ATTACHED, nullptr);
  EXPECT_EQ(webcam.property<vyx::FeatureStatus>("status"), vyx::FeatureStatus::Attached);
  vyx_standin_set(client.raw(), "status", 12, nullptr);
  EXPECT_EQ(client.property<vyx::ClientStatus>("status").raw(), 12) << "a plain integer property";
  EXPECT_EQ(client.property<std::optional<std::string>>("session-id"), std::nullopt);
}

using WrappersDeathTest = WrappersTest;

TEST_F(WrappersDeathTest, AMissingPropertyOrAnotherTypeStops) {
  vyx::Client client = vyx::Client::builder().build();
  EXPECT_DEATH(client.property<std::uint32_t>("no-such-property"),
               whole_line("Property 'no-such-property' not found on type VyxClient"));
  EXPECT_DEATH(client.property<std::int32_t>("port"),
               whole_line("Property 'port' of type VyxClient is of type guint, not gint"));
  EXPECT_DEATH(client.property<vyx::TransportSelection>("transport-type"),
               whole_line("Property 'transport-type' of type VyxClient is of type "
                          "VyxTransportType, not VyxTransportSelection"));
  EXPECT_DEATH(client.set_property<bool>("port", true),
               whole_line("Property 'port' of type VyxClient is of type guint, not gboolean"));
}

// ---- Ownership ------------------------------------------------------------------------------------

TEST_F(WrappersTest, ObjectGettersYieldANewStrongReference) {
  vyx::Client client = vyx::Client::builder().build();
  VyxDisplay* raw = vyx_client_get_display(client.raw());
  const guint owned_by_sdk = ref_count(raw);
  {
    vyx::Display first = client.display();
    vyx::Display second = first;
    EXPECT_EQ(first.raw(), raw);
    EXPECT_EQ(ref_count(raw), owned_by_sdk + 2);
  }
  EXPECT_EQ(ref_count(raw), owned_by_sdk);

  // A floating reference is sunk, not added to.
  struct Floating : vyx::ObjectWrapper<GInitiallyUnowned> {
    explicit Floating(Ref<GInitiallyUnowned> ref) : ObjectWrapper(std::move(ref)) {}
  };
  auto* floating = static_cast<GInitiallyUnowned*>(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr));
  auto wrapper = vyx::detail::borrowed_object<Floating>(floating);
  ASSERT_TRUE(wrapper.has_value());
  EXPECT_FALSE(g_object_is_floating(floating));
  EXPECT_EQ(ref_count(floating), 1u);
}

TEST_F(WrappersTest, ChannelGettersGiveEveryChannelAndWebauthnOnlyWhenOffered) {
  vyx::Client client = vyx::Client::builder().build();
  EXPECT_EQ(G_OBJECT_TYPE(client.audio().raw()), vyx::Audio::static_type());
  EXPECT_EQ(G_OBJECT_TYPE(client.collaboration().raw()), vyx::Collaboration::static_type());
  EXPECT_EQ(G_OBJECT_TYPE(client.display().raw()), vyx::Display::static_type());
  EXPECT_EQ(G_OBJECT_TYPE(client.filestorage().raw()), vyx::Filestorage::static_type());
  EXPECT_EQ(G_OBJECT_TYPE(client.keyboard().raw()), vyx::Keyboard::static_type());
  EXPECT_EQ(G_OBJECT_TYPE(client.notification_store().raw()), vyx::NotificationStore::static_type());
  EXPECT_EQ(G_OBJECT_TYPE(client.pointer().raw()), vyx::Pointer::static_type());
  EXPECT_EQ(G_OBJECT_TYPE(client.printer().raw()), vyx::Printer::static_type());
  EXPECT_EQ(G_OBJECT_TYPE(client.smartcard().raw()), vyx::Smartcard::static_type());
  EXPECT_EQ(G_OBJECT_TYPE(client.stats().raw()), vyx::Stats::static_type());
  EXPECT_EQ(G_OBJECT_TYPE(client.timezone().raw()), vyx::Timezone::static_type());
  EXPECT_EQ(G_OBJECT_TYPE(client.webcam().raw()), vyx::Webcam::static_type());

  vyx_standin_client_set_webauthn_available(client.raw(), FALSE);
  EXPECT_EQ(client.webauthn(), std::nullopt);
  vyx_standin_client_set_webauthn_available(client.raw(), TRUE);
  auto webauthn = client.webauthn();
  ASSERT_TRUE(webauthn.has_value());
  webauthn->set_device_pin("1234");
  EXPECT_EQ(last_call("vyx_webauthn_set_device_pin").arg("pin"), "<blanked>");
}

// A client whose SDK answers NULL for a channel that always exists.
TEST_F(WrappersDeathTest, AChannelThatAlwaysExistsStopsWithAClearMessageWhenMissing) {
  const struct {
    const char* channel;  // as the stand-in names it
    void (*get)(const vyx::Client&);
    const char* message;
  } cases[] = {
      {"audio", [](const vyx::Client& c) { c.audio(); }, "The SDK client has no audio channel"},
      {"collaboration", [](const vyx::Client& c) { c.collaboration(); }, "The SDK client has no collaboration channel"},
      {"display", [](const vyx::Client& c) { c.display(); }, "The SDK client has no display channel"},
      {"filestorage", [](const vyx::Client& c) { c.filestorage(); }, "The SDK client has no file storage channel"},
      {"keyboard", [](const vyx::Client& c) { c.keyboard(); }, "The SDK client has no keyboard channel"},
      {"notification_store", [](const vyx::Client& c) { c.notification_store(); },
       "The SDK client has no notification store channel"},
      {"pointer", [](const vyx::Client& c) { c.pointer(); }, "The SDK client has no pointer channel"},
      {"printer", [](const vyx::Client& c) { c.printer(); }, "The SDK client has no printer channel"},
      {"smartcard", [](const vyx::Client& c) { c.smartcard(); }, "The SDK client has no smart card channel"},
      {"stats", [](const vyx::Client& c) { c.stats(); }, "The SDK client has no statistics channel"},
      {"timezone", [](const vyx::Client& c) { c.timezone(); }, "The SDK client has no time zone channel"},
      {"webcam", [](const vyx::Client& c) { c.webcam(); }, "The SDK client has no webcam channel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    vyx::Client client = vyx::Client::builder().build();
    ASSERT_TRUE(vyx_standin_client_set_channel_missing(client.raw(), c.channel, TRUE));
    EXPECT_DEATH(c.get(client), whole_line(c.message));
    // The same client with the channel back gives it.
    ASSERT_TRUE(vyx_standin_client_set_channel_missing(client.raw(), c.channel, FALSE));
    c.get(client);
  }
}

TEST_F(WrappersTest, CountedRecordsShareOneRecordAndReleaseItWithTheLastCopy) {
  std::optional<vyx::SessionTarget> first = vyx::SessionTarget::new_("session-1", "token-1");
  std::optional<vyx::SessionTarget> second = first;
  EXPECT_EQ(first->raw(), second->raw());
  EXPECT_EQ(second->session_id(), "session-1");
  first.reset();
  EXPECT_EQ(vyx_standin_live_count("VyxSessionTarget"), 1u);
  GValue value = G_VALUE_INIT;
  second->init_value(&value);
  second.reset();
  EXPECT_EQ(vyx_standin_live_count("VyxSessionTarget"), 1u) << "the GValue holds a reference";
  g_value_unset(&value);
  EXPECT_EQ(vyx_standin_live_count("VyxSessionTarget"), 0u);

  std::optional<vyx::SystemResourceMonitor> monitor = vyx::SystemResourceMonitor::new_("viewer");
  EXPECT_EQ(vyx_standin_live_count("VyxSystemResourceMonitor"), 1u);
  vyx::SystemResourceMonitor moved = std::move(*monitor);
  monitor.reset();
  EXPECT_EQ(vyx_standin_live_count("VyxSystemResourceMonitor"), 1u);
}

// Records of the other kinds, as the display's wrappers will hold them.
struct Head : vyx::BoxedRecord<VyxDisplayHead, vyx_display_head_get_type> {
  explicit Head(VyxDisplayHead* owned) : BoxedRecord(owned) {}
};
struct Quality : vyx::FreedRecord<VyxDisplayQuality, vyx_display_quality_free> {
  explicit Quality(VyxDisplayQuality* owned) : UniqueRecord(owned) {}
};

TEST_F(WrappersTest, BoxedRecordsCopyAndFreedRecordsMoveTheirRecord) {
  vyx::Rect rect{0, 0, 1920, 1080};
  std::optional<Head> head(std::in_place, vyx_display_head_new("primary", rect.c_rect(), TRUE, 96));
  std::optional<Head> copy = head;
  EXPECT_NE(copy->raw(), head->raw()) << "a copy, not a second reference";
  EXPECT_EQ(vyx_standin_live_count("VyxDisplayHead"), 2u);
  head.reset();
  EXPECT_EQ(vyx_display_head_get_dpi(copy->raw()), 96u);
  copy.reset();
  EXPECT_EQ(vyx_standin_live_count("VyxDisplayHead"), 0u);

  std::optional<Quality> quality(std::in_place, vyx_display_quality_new(VYX_DISPLAY_QUALITY_MODE_SHARP, 10, 90));
  Quality moved = std::move(*quality);
  EXPECT_EQ(quality->raw(), nullptr);
  quality.reset();
  EXPECT_EQ(vyx_standin_live_count("VyxDisplayQuality"), 1u);
  EXPECT_EQ(vyx::DisplayQualityMode::from_raw(vyx_display_quality_get_mode(moved.raw())),
            vyx::DisplayQualityMode::Sharp);
}

TEST_F(WrappersTest, GettersThatGiveNothingYieldAbsentValues) {
  auto authenticator = vyx::Authenticator::builder().build();
  EXPECT_EQ(authenticator.n_session_targets(), 0u);
  EXPECT_EQ(authenticator.session_target(0), std::nullopt);
  EXPECT_EQ(authenticator.session_target_by_id("s-1"), std::nullopt);
  auto target = vyx::SessionTarget::new_("s-1", "token");
  VyxSessionTarget* targets[] = {target.raw()};
  vyx_standin_authenticator_set_session_targets(authenticator.raw(), targets, 1);
  EXPECT_EQ(authenticator.session_target(0)->session_id(), "s-1");
  EXPECT_EQ(authenticator.session_target_by_id("s-1")->session_id(), "s-1");
  EXPECT_EQ(authenticator.session_target(1), std::nullopt);

  EXPECT_EQ(vyx::Proxy::parse("ftp://nowhere"), std::nullopt);
  EXPECT_EQ(vyx::Proxy::parse("none")->proxy_type(), vyx::ProxyType::None);
  EXPECT_EQ(vyx::Proxy::parse("none")->uri(), std::nullopt);
  auto parsed = vyx::Proxy::parse("http://user:secret@proxy.example.test:3128");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->uri(), "http://proxy.example.test:3128");
  auto unknown = vyx::Proxy::parse_proxy_type("gopher");
  EXPECT_EQ(unknown, vyx::ProxyType::Unknown);
  EXPECT_EQ(unknown.raw(), VYX_PROXY_TYPE_INVALID);
  EXPECT_EQ(vyx::Proxy::parse_proxy_type("HTTPS"), vyx::ProxyType::Https);
}

// ---- HTTPS status -----------------------------------------------------------------------------------

class HttpsStatusTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    GError* error = nullptr;
    certificate =
        Ref<GTlsCertificate>::adopt(g_tls_certificate_new_from_pem(corvanes::testing::kCertificatePem, -1, &error));
    if (!certificate) {
      std::string message = error ? error->message : "";
      g_clear_error(&error);
      GTEST_SKIP() << "no TLS backend: " << message;
    }
  }
  void TearDown() override {
    certificate.reset();
    StandinTest::TearDown();
  }
  Ref<GTlsCertificate> certificate;
};

TEST_F(HttpsStatusTest, TheStatusKeepsTheCertificateAndCutsTheFlags) {
  vyx::Client client = vyx::Client::builder().build();
  EXPECT_EQ(client.https_status(), std::nullopt);

  vyx_standin_set_https_status(client.raw(), TRUE, certificate.get(), 0x1ff);
  auto status = client.https_status();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->certificate.get(), certificate.get());
  EXPECT_EQ(static_cast<unsigned>(status->flags), 0x7fu) << "bits above 0x7f are cut off";

  auto authenticator = vyx::Authenticator::builder().build();
  vyx_standin_set_https_status(authenticator.raw(), TRUE, nullptr, G_TLS_CERTIFICATE_UNKNOWN_CA | 0x400);
  auto without_certificate = authenticator.https_status();
  ASSERT_TRUE(without_certificate.has_value());
  EXPECT_FALSE(without_certificate->certificate);
  EXPECT_EQ(without_certificate->flags, G_TLS_CERTIFICATE_UNKNOWN_CA);
  EXPECT_EQ(vyx::CertificateAcceptance::from_flags(without_certificate->flags),
            vyx::CertificateAcceptance::UnknownIssuer);
}

// A getter that answers false but wrote a certificate all the same.
GTlsCertificate* written_certificate = nullptr;
gboolean false_with_certificate(VyxClient*, GTlsCertificate** certificate, GTlsCertificateFlags* flags) {
  *certificate = G_TLS_CERTIFICATE(g_object_ref(written_certificate));
  unsigned bits = 0x1ff;
  std::memcpy(flags, &bits, sizeof bits);
  return FALSE;
}

TEST_F(HttpsStatusTest, ACertificateWrittenByAFalseStatusIsReleased) {
  written_certificate = certificate.get();
  const guint before = ref_count(certificate.get());
  EXPECT_EQ(vyx::detail::read_https_status(&false_with_certificate, static_cast<VyxClient*>(nullptr)), std::nullopt);
  EXPECT_EQ(ref_count(certificate.get()), before);
  written_certificate = nullptr;
}

// A finish function that gives neither a value nor an error fails the operation.
TEST(FinishTest, NeitherValueNorErrorIsAnError) {
  auto empty = vyx::detail::value_result(Ref<GFile>(), nullptr, "vyx_printer_retrieve_file_finish");
  ASSERT_FALSE(empty.ok());
  EXPECT_TRUE(empty.error().matches(G_IO_ERROR, G_IO_ERROR_FAILED));
  EXPECT_EQ(empty.error().message, "vyx_printer_retrieve_file_finish gave neither a value nor an error");
  auto failed = vyx::detail::value_result(Ref<GFile>::adopt(g_file_new_for_path("/x")),
                                          g_error_new_literal(G_IO_ERROR, G_IO_ERROR_BUSY, "busy"), "f");
  ASSERT_FALSE(failed.ok()) << "the error wins over a value";
  EXPECT_EQ(failed.error().message, "busy");
}

// ---- Values -----------------------------------------------------------------------------------------

TEST(RectTest, ARectComesOutOfTheSdkUnchanged) {
  EXPECT_EQ(vyx::Rect::new_(-1920, 0, 1920, 1080), (vyx::Rect{-1920, 0, 1920, 1080}));
}

}  // namespace
