// Records: ownership (ref, unref, copy, free) under the live counters, and what each record
// holds: connection URIs, proxies, channel names, layouts, connection files, certificates,
// extension descriptions, enumeration types and error domains.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "tests/support/standin.hpp"

namespace {

using vyx_test::Error;

class RecordsTest : public corvanes::testing::StandinTest {};

// ---- Ownership -----------------------------------------------------------------------------

enum class Kind {
  Counted,   // *_ref / *_unref; g_boxed_copy takes a reference
  Released,  // *_unref only; g_boxed_copy takes a reference
  Freed,     // *_free; g_boxed_copy makes a copy
  Boxed,     // g_boxed_copy / g_boxed_free make and free copies
};

struct RecordCase {
  const char *type_name;
  GType (*get_type)();
  Kind kind;
  std::function<gpointer()> make;
  gpointer (*ref)(gpointer);
  void (*release)(gpointer);
  // Compares a copy with its original, for the kinds that copy.
  std::function<bool(gpointer, gpointer)> same_content;
};

template <typename T>
gpointer (*as_ref(T *(*f)(T *)))(gpointer) {
  return reinterpret_cast<gpointer (*)(gpointer)>(f);
}
template <typename T>
void (*as_release(void (*f)(T *)))(gpointer) {
  return reinterpret_cast<void (*)(gpointer)>(f);
}

std::vector<RecordCase> record_cases() {
  return {
      {"VyxSessionTarget", vyx_session_target_get_type, Kind::Counted,
       [] { return gpointer(vyx_session_target_new("s", "t")); }, as_ref(vyx_session_target_ref),
       as_release(vyx_session_target_unref), nullptr},
      {"VyxProxy", vyx_proxy_get_type, Kind::Counted,
       [] { return gpointer(vyx_proxy_new(VYX_PROXY_TYPE_HTTP, "h", 1, "u", "p")); },
       as_ref(vyx_proxy_ref), as_release(vyx_proxy_unref), nullptr},
      {"VyxDisplayLayout", vyx_display_layout_get_type, Kind::Counted,
       [] {
         VyxRect rect = {0, 0, 10, 10};
         VyxDisplayHead *head = vyx_display_head_new("a", &rect, TRUE, 96);
         VyxDisplayLayout *layout = vyx_display_layout_new(1, &head);
         vyx_display_head_free(head);
         return gpointer(layout);
       },
       as_ref(vyx_display_layout_ref), as_release(vyx_display_layout_unref), nullptr},
      {"VyxExtensionInfo", vyx_extension_info_get_type, Kind::Counted,
       [] {
         VyxExtensionInfo *info = vyx_standin_extension_info_new("n", "d", "/p", "1", "ns");
         vyx_standin_extension_info_add_virtual_channel(info, "vc", 1, 2,
                                                        VYX_VIRTUAL_CHANNEL_STATUS_CONNECTED);
         return gpointer(info);
       },
       as_ref(vyx_extension_info_ref), as_release(vyx_extension_info_unref), nullptr},
      {"VyxWebcamDevice", vyx_webcam_device_get_type, Kind::Counted,
       [] {
         // The device list is the only source of devices; the webcam is dropped at once and
         // the device, referenced, outlives it.
         auto *webcam = VYX_WEBCAM(g_object_new(VYX_TYPE_WEBCAM, nullptr));
         const gint32 ids[] = {7};
         const char *names[] = {"Camera"};
         vyx_standin_webcam_set_devices(webcam, ids, names, 1);
         VyxWebcamDevice *device = vyx_webcam_device_ref(vyx_webcam_get_device(webcam, 0));
         g_object_unref(webcam);
         return gpointer(device);
       },
       as_ref(vyx_webcam_device_ref), as_release(vyx_webcam_device_unref), nullptr},
      {"VyxDisplayMapper", vyx_display_mapper_get_type, Kind::Released,
       [] {
         auto *display = VYX_DISPLAY(g_object_new(VYX_TYPE_DISPLAY, nullptr));
         VyxDisplayMapper *mapper = vyx_display_get_mapper(display);
         g_object_unref(display);
         return gpointer(mapper);
       },
       nullptr, as_release(vyx_display_mapper_unref), nullptr},
      {"VyxRenderConfig", vyx_render_config_get_type, Kind::Released,
       [] { return gpointer(vyx_render_config_new(nullptr, VYX_RENDERER_TYPE_GLX, 14, 3)); },
       nullptr, as_release(vyx_render_config_unref), nullptr},
      {"VyxChannelName", vyx_channel_name_get_type, Kind::Released,
       [] { return gpointer(vyx_channel_name_new_from_string("a::b")); }, nullptr,
       as_release(vyx_channel_name_unref), nullptr},
      {"VyxVirtualChannelInfo", vyx_virtual_channel_info_get_type, Kind::Released,
       [] {
         VyxExtensionInfo *info = vyx_standin_extension_info_new("n", "d", "/p", nullptr, nullptr);
         vyx_standin_extension_info_add_virtual_channel(info, "vc", 1, 2,
                                                        VYX_VIRTUAL_CHANNEL_STATUS_WAITING);
         VyxVirtualChannelInfo *channel = vyx_extension_info_get_virtual_channel_info(info, 0);
         vyx_extension_info_unref(info);
         return gpointer(channel);
       },
       nullptr, as_release(vyx_virtual_channel_info_unref), nullptr},
      {"VyxSoftwareInfo", vyx_software_info_get_type, Kind::Released,
       [] { return gpointer(vyx_standin_software_info_new("x86_64", "h", "os", "1")); }, nullptr,
       as_release(vyx_software_info_unref), nullptr},
      {"VyxConnectionFile", vyx_connection_file_get_type, Kind::Released,
       [] { return gpointer(vyx_connection_file_new()); }, nullptr,
       as_release(vyx_connection_file_unref), nullptr},
      {"VyxSystemResourceMonitor", vyx_system_resource_monitor_get_type, Kind::Released,
       [] { return gpointer(vyx_system_resource_monitor_new("viewer")); }, nullptr,
       as_release(vyx_system_resource_monitor_unref), nullptr},
      {"VyxRect", vyx_rect_get_type, Kind::Freed, [] { return gpointer(vyx_rect_new(1, 2, 3, 4)); },
       nullptr, as_release(vyx_rect_free),
       [](gpointer a, gpointer b) {
         auto *x = static_cast<VyxRect *>(a);
         auto *y = static_cast<VyxRect *>(b);
         return x->x == y->x && x->y == y->y && x->width == y->width && x->height == y->height;
       }},
      {"VyxDisplayCaps", vyx_display_caps_get_type, Kind::Freed,
       [] {
         auto *display = VYX_DISPLAY(g_object_new(VYX_TYPE_DISPLAY, nullptr));
         vyx_standin_display_set_caps(display, TRUE, 4096, 2160);
         VyxDisplayCaps *caps = vyx_display_get_caps(display);
         g_object_unref(display);
         return gpointer(caps);
       },
       nullptr, as_release(vyx_display_caps_free),
       [](gpointer a, gpointer b) {
         auto *x = static_cast<VyxDisplayCaps *>(a);
         auto *y = static_cast<VyxDisplayCaps *>(b);
         return vyx_display_caps_get_max_head_width(x) == vyx_display_caps_get_max_head_width(y) &&
                vyx_display_caps_get_max_head_height(x) == vyx_display_caps_get_max_head_height(y);
       }},
      {"VyxDisplayQuality", vyx_display_quality_get_type, Kind::Freed,
       [] { return gpointer(vyx_display_quality_new(VYX_DISPLAY_QUALITY_MODE_SHARP, 1, 2)); },
       nullptr, as_release(vyx_display_quality_free),
       [](gpointer a, gpointer b) {
         return vyx_display_quality_get_mode(static_cast<VyxDisplayQuality *>(a)) ==
                vyx_display_quality_get_mode(static_cast<VyxDisplayQuality *>(b));
       }},
      {"VyxDisplayMapping", vyx_display_mapping_get_type, Kind::Freed,
       [] { return gpointer(vyx_display_mapping_new(nullptr, 2)); }, nullptr,
       as_release(vyx_display_mapping_free), nullptr},
      {"VyxDisplayHead", vyx_display_head_get_type, Kind::Boxed,
       [] {
         VyxRect rect = {-1920, 0, 1920, 1080};
         return gpointer(vyx_display_head_new("left", &rect, FALSE, 144));
       },
       nullptr, as_release(vyx_display_head_free),
       [](gpointer a, gpointer b) {
         VyxRect x, y;
         vyx_display_head_get_rect(static_cast<VyxDisplayHead *>(a), &x);
         vyx_display_head_get_rect(static_cast<VyxDisplayHead *>(b), &y);
         char *na = vyx_display_head_get_name(static_cast<VyxDisplayHead *>(a));
         char *nb = vyx_display_head_get_name(static_cast<VyxDisplayHead *>(b));
         bool same = x.x == y.x && x.width == y.width && g_strcmp0(na, nb) == 0 &&
                     vyx_display_head_get_dpi(static_cast<VyxDisplayHead *>(b)) == 144;
         g_free(na);
         g_free(nb);
         return same;
       }},
      {"VyxConnectionUrl", vyx_connection_url_get_type, Kind::Boxed,
       [] { return gpointer(vyx_connection_url_parse("https://u:p@h:1/x?authtoken=t#s")); },
       nullptr, as_release(vyx_connection_url_free),
       [](gpointer a, gpointer b) {
         auto *x = static_cast<VyxConnectionUrl *>(a);
         auto *y = static_cast<VyxConnectionUrl *>(b);
         return g_strcmp0(vyx_connection_url_get_password(x), vyx_connection_url_get_password(y)) ==
                    0 &&
                g_strcmp0(vyx_connection_url_get_auth_token(x),
                          vyx_connection_url_get_auth_token(y)) == 0 &&
                vyx_connection_url_get_port(x) == vyx_connection_url_get_port(y);
       }},
  };
}

TEST_F(RecordsTest, EveryRecordIsReleasedExactlyOnceAfterRefsAndCopies) {
  for (const auto &record : record_cases()) {
    SCOPED_TRACE(record.type_name);
    ASSERT_STREQ(g_type_name(record.get_type()), record.type_name);
    ASSERT_TRUE(G_TYPE_IS_BOXED(record.get_type()));
    ASSERT_EQ(vyx_standin_live_count(record.type_name), 0u);

    gpointer original = record.make();
    ASSERT_NE(original, nullptr);
    EXPECT_EQ(vyx_standin_live_count(record.type_name), 1u);

    if (record.kind == Kind::Counted) {
      EXPECT_EQ(record.ref(original), original);
      EXPECT_EQ(vyx_standin_live_count(record.type_name), 1u);
      record.release(original);
      EXPECT_EQ(vyx_standin_live_count(record.type_name), 1u) << "released early";
    }

    gpointer copy = g_boxed_copy(record.get_type(), original);
    ASSERT_NE(copy, nullptr);
    if (record.kind == Kind::Counted || record.kind == Kind::Released) {
      EXPECT_EQ(copy, original) << "a copy of a counted record is a reference";
      EXPECT_EQ(vyx_standin_live_count(record.type_name), 1u);
    } else {
      EXPECT_NE(copy, original);
      EXPECT_EQ(vyx_standin_live_count(record.type_name), 2u);
      if (record.same_content) {
        EXPECT_TRUE(record.same_content(original, copy));
      }
    }
    g_boxed_free(record.get_type(), copy);
    EXPECT_EQ(vyx_standin_live_count(record.type_name), 1u);

    // A value holds its own reference or copy.
    GValue value = G_VALUE_INIT;
    g_value_init(&value, record.get_type());
    g_value_set_boxed(&value, original);
    record.release(original);
    EXPECT_EQ(vyx_standin_live_count(record.type_name), 1u);
    if (record.same_content && record.kind != Kind::Released) {
      // `original` is gone for the copying kinds; the value's copy is still whole.
      EXPECT_NE(g_value_get_boxed(&value), nullptr);
    }
    g_value_unset(&value);
    EXPECT_EQ(vyx_standin_live_count(record.type_name), 0u);
  }
}

TEST_F(RecordsTest, ReleasingNullIsHarmless) {
  vyx_session_target_unref(nullptr);
  vyx_proxy_unref(nullptr);
  vyx_display_layout_unref(nullptr);
  vyx_extension_info_unref(nullptr);
  vyx_webcam_device_unref(nullptr);
  vyx_display_mapper_unref(nullptr);
  vyx_render_config_unref(nullptr);
  vyx_channel_name_unref(nullptr);
  vyx_virtual_channel_info_unref(nullptr);
  vyx_software_info_unref(nullptr);
  vyx_connection_file_unref(nullptr);
  vyx_system_resource_monitor_unref(nullptr);
  vyx_rect_free(nullptr);
  vyx_display_caps_free(nullptr);
  vyx_display_quality_free(nullptr);
  vyx_display_mapping_free(nullptr);
  vyx_display_head_free(nullptr);
  vyx_connection_url_free(nullptr);
}

// ---- Connection URIs -----------------------------------------------------------------------

struct UrlCase {
  const char *text;
  const char *host;
  guint port;
  guint web_port;
  const char *path;
  const char *transport;
  const char *username;
  const char *password;
  const char *session_id;
  const char *auth_token;
  const char *gateway_token;
};

TEST_F(RecordsTest, ConnectionUrisYieldTheirParts) {
  const UrlCase cases[] = {
      {"https://host.example:8443#session-1", "host.example", 8443, 0, nullptr, nullptr, nullptr,
       nullptr, "session-1", nullptr, nullptr},
      {"host.example", "host.example", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
       nullptr},
      {"host.example:9000/", "host.example", 9000, 0, "/", nullptr, nullptr, nullptr, nullptr,
       nullptr, nullptr},
      {"HTTPS://alice:pa%20ss@host/base/path/?transport=quic&webport=8444&authtoken=a%2Bb&"
       "gatewaytoken=g1&unknown=1#",
       "host", 0, 8444, "/base/path/", "quic", "alice", "pa ss", "", "a+b", "g1"},
      {"https://[2001:db8::1]:443", "2001:db8::1", 443, 0, nullptr, nullptr, nullptr, nullptr,
       nullptr, nullptr, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    VyxConnectionUrl *url = vyx_connection_url_parse(c.text);
    ASSERT_NE(url, nullptr);
    EXPECT_STREQ(vyx_connection_url_get_host(url), c.host);
    EXPECT_EQ(vyx_connection_url_get_port(url), c.port);
    EXPECT_EQ(vyx_connection_url_get_web_port(url), c.web_port);
    EXPECT_STREQ(vyx_connection_url_get_path(url), c.path);
    EXPECT_STREQ(vyx_connection_url_get_transport(url), c.transport);
    EXPECT_STREQ(vyx_connection_url_get_username(url), c.username);
    EXPECT_STREQ(vyx_connection_url_get_password(url), c.password);
    EXPECT_STREQ(vyx_connection_url_get_session_id(url), c.session_id);
    EXPECT_STREQ(vyx_connection_url_get_auth_token(url), c.auth_token);
    EXPECT_STREQ(vyx_connection_url_get_gateway_token(url), c.gateway_token);
    vyx_connection_url_free(url);
  }
}

TEST_F(RecordsTest, TextsThatAreNoConnectionUriYieldNone) {
  const char *texts[] = {nullptr,
                         "",
                         " ",
                         "http://host",
                         "ftp://host",
                         "https://",
                         "https://:443",
                         "https://host:99999",
                         "https://host?webport=0",
                         "https://host?webport=65536",
                         "https://host?webport=12ab",
                         "https://host?a=%zz",
                         "https://ho st",
                         "https://host\x01",
                         "https://host\t:1"};
  for (const char *text : texts) {
    SCOPED_TRACE(text ? text : "(null)");
    VyxConnectionUrl *url = vyx_connection_url_parse(text);
    EXPECT_EQ(url, nullptr);
    vyx_connection_url_free(url);
  }
}

// ---- Proxies -------------------------------------------------------------------------------

TEST_F(RecordsTest, ProxyTextsGiveTypesAndUrisWithoutCredentials) {
  const struct {
    const char *text;
    int type;  // -2: no proxy
    const char *uri;
  } cases[] = {
      {"none", VYX_PROXY_TYPE_NONE, nullptr},
      {"SYSTEM", VYX_PROXY_TYPE_SYSTEM, nullptr},
      {"http://proxy.example:3128", VYX_PROXY_TYPE_HTTP, "http://proxy.example:3128"},
      {"https://proxy.example", VYX_PROXY_TYPE_HTTPS, "https://proxy.example"},
      {"socks5://user:secret@socks.example:1080/", VYX_PROXY_TYPE_SOCKSV5,
       "socks5://socks.example:1080"},
      {"ftp://proxy.example", -2, nullptr},
      {"http://", -2, nullptr},
      {"http://proxy.example:70000", -2, nullptr},
      {"http://proxy.example/path", -2, nullptr},
      {"http://pro xy.example", -2, nullptr},
      {"proxy.example:3128", -2, nullptr},
      {"", -2, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    VyxProxy *proxy = vyx_proxy_parse(c.text);
    if (c.type == -2) {
      EXPECT_EQ(proxy, nullptr);
      continue;
    }
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(vyx_proxy_get_proxy_type(proxy), c.type);
    char *uri = vyx_proxy_get_uri(proxy);
    EXPECT_STREQ(uri, c.uri);
    g_free(uri);
    vyx_proxy_unref(proxy);
  }
  EXPECT_EQ(vyx_proxy_parse(nullptr), nullptr);

  VyxProxy *built = vyx_proxy_new(VYX_PROXY_TYPE_HTTPS, "p.example", 8443, "u", "password");
  char *uri = vyx_proxy_get_uri(built);
  EXPECT_STREQ(uri, "https://p.example:8443");
  g_free(uri);
  vyx_proxy_unref(built);
}

TEST_F(RecordsTest, ProxyTypeNamesAreReadInAnyCase) {
  const struct {
    const char *text;
    int type;
  } cases[] = {{"none", VYX_PROXY_TYPE_NONE},      {"System", VYX_PROXY_TYPE_SYSTEM},
               {"socks5", VYX_PROXY_TYPE_SOCKSV5}, {"SOCKSV5", VYX_PROXY_TYPE_SOCKSV5},
               {"http", VYX_PROXY_TYPE_HTTP},      {"HTTPS", VYX_PROXY_TYPE_HTTPS},
               {"", VYX_PROXY_TYPE_INVALID},       {"gopher", VYX_PROXY_TYPE_INVALID},
               {nullptr, VYX_PROXY_TYPE_INVALID}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(vyx_proxy_parse_proxy_type(c.text), c.type);
  }
}

// ---- Channel names and versions ------------------------------------------------------------

TEST_F(RecordsTest, ChannelNamesAreNamespaceColonColonName) {
  // Each part is 1 to 64 characters: both sides of both limits, in both parts.
  const std::string p64(64, 'x');
  const std::string p65(65, 'x');
  const struct {
    std::optional<std::string> text;
    bool valid;
  } cases[] = {{"echo::one", true},
               {"com.example-x::chan_1", true},
               {"a::b", true},
               {"::name", false},
               {"space::", false},
               {"::", false},
               {p64 + "::" + p64, true},
               {p64 + "::b", true},
               {"a::" + p64, true},
               {p65 + "::b", false},
               {"a::" + p65, false},
               {p65 + "::" + p65, false},
               {"no-separator", false},
               {"a:b", false},
               {"a::b::c", false},
               {"a b::c", false},
               {"a::b/c", false},
               {"a::\xc3\xa9", false},
               {"", false},
               {std::nullopt, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text ? *c.text : "(null)");
    VyxChannelName *name = vyx_channel_name_new_from_string(c.text ? c.text->c_str() : nullptr);
    EXPECT_EQ(name != nullptr, c.valid);
    if (name) {
      EXPECT_STREQ(vyx_channel_name_get_representation(name), c.text->c_str());
      vyx_channel_name_unref(name);
    }
  }
}

TEST_F(RecordsTest, OnlyListsOfKnownVersionsAreValid) {
  const struct {
    const char *text;
    bool valid;
  } cases[] = {{"Kqt10", true},
               {"Kqt10,Kqt02Draft,Kqt01Draft,Vyx20Basic", true},
               {"Vyx20Basic,Kqt10", true},
               {"Kqt10,Kqt10", false},
               {"Kqt10, Kqt02Draft", false},
               {"kqt10", false},
               {"Kqt10,", false},
               {",Kqt10", false},
               {"Kqt11", false},
               {"", false},
               {nullptr, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(vyx_is_valid_kqt_alpn_versions(c.text) != FALSE, c.valid);
  }
}

// Raw values are pinned: under the policy that accepts untrusted certificates the viewer asks
// only for 1, so an expired or wrong-host certificate must never come out as 2.
TEST_F(RecordsTest, CertificateAcceptanceFollowsTheValidationFlags) {
  EXPECT_EQ(VYX_CERTIFICATE_ACCEPTANCE_TRUSTED, 0);
  EXPECT_EQ(VYX_CERTIFICATE_ACCEPTANCE_INVALID, 1);
  EXPECT_EQ(VYX_CERTIFICATE_ACCEPTANCE_UNKNOWN_ISSUER, 2);
  const struct {
    unsigned flags;
    gint acceptance;
  } cases[] = {
      {0, 0},
      {G_TLS_CERTIFICATE_UNKNOWN_CA, 2},
      {G_TLS_CERTIFICATE_EXPIRED, 1},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, 1},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, 1},
      {G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_BAD_IDENTITY, 1},
      {G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_EXPIRED, 1},
      {G_TLS_CERTIFICATE_REVOKED, 1},
      {G_TLS_CERTIFICATE_INSECURE, 1},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, 1},
      {0x100, 1},                                 // a bit without a name
      {G_TLS_CERTIFICATE_UNKNOWN_CA | 0x100, 1},  // the issuer is not the only problem
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(vyx_certificate_acceptance_from_flags(static_cast<GTlsCertificateFlags>(c.flags)),
              c.acceptance);
  }
}

TEST_F(RecordsTest, TheFingerprintIsTheSha1OfTheCertificateInColonHex) {
  Error error;
  GTlsCertificate *certificate =
      g_tls_certificate_new_from_pem(corvanes::testing::kCertificatePem, -1, error.out());
  if (!certificate) GTEST_SKIP() << "no TLS backend: " << error.error->message;
  char *fingerprint = vyx_certificate_fingerprint(certificate, error.out());
  EXPECT_STREQ(fingerprint, "F0:A2:45:85:D6:31:5E:D7:03:0C:E0:15:B0:5F:48:16:97:C5:AE:E7");
  g_free(fingerprint);
  EXPECT_EQ(vyx_certificate_fingerprint(nullptr, error.out()), nullptr);
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT));
  g_object_unref(certificate);
}

// ---- Layouts -------------------------------------------------------------------------------

VyxDisplayLayout *layout_of(std::initializer_list<VyxRect> rects) {
  std::vector<VyxDisplayHead *> heads;
  int i = 0;
  for (const auto &rect : rects) {
    std::string name = "head-" + std::to_string(i);
    heads.push_back(vyx_display_head_new(name.c_str(), &rect, i == 0, 96));
    ++i;
  }
  VyxDisplayLayout *layout = vyx_display_layout_new(static_cast<guint>(heads.size()), heads.data());
  for (auto *head : heads) vyx_display_head_free(head);
  return layout;
}

TEST_F(RecordsTest, ALayoutCopiesItsHeadsAndBoundsThem) {
  VyxRect rect = {-1280, -100, 1280, 1024};
  VyxDisplayHead *heads[] = {vyx_display_head_new("primary", &rect, TRUE, 120), nullptr};
  VyxDisplayLayout *layout = vyx_display_layout_new(1, heads);
  vyx_display_head_free(heads[0]);
  ASSERT_EQ(vyx_display_layout_get_n_heads(layout), 1u);
  const VyxDisplayHead *head = vyx_display_layout_get_head(layout, 0);
  ASSERT_NE(head, nullptr);
  VyxRect read{};
  vyx_display_head_get_rect(head, &read);
  EXPECT_EQ(read.x, rect.x);
  EXPECT_EQ(read.y, rect.y);
  EXPECT_EQ(read.width, rect.width);
  EXPECT_EQ(read.height, rect.height);
  EXPECT_TRUE(vyx_display_head_is_primary(head));
  EXPECT_EQ(vyx_display_head_get_dpi(head), 120u);
  char *name = vyx_display_head_get_name(head);
  EXPECT_STREQ(name, "primary");
  g_free(name);
  EXPECT_EQ(vyx_display_layout_get_head(layout, 1), nullptr);
  vyx_display_layout_unref(layout);

  VyxDisplayLayout *wide =
      layout_of({{0, 0, 1920, 1080}, {1920, -200, 1280, 1400}, {-800, 500, 800, 600}});
  VyxRect bounds{};
  vyx_display_layout_get_bounding_rect(wide, &bounds);
  EXPECT_EQ(bounds.x, -800);
  EXPECT_EQ(bounds.y, -200);
  EXPECT_EQ(bounds.width, 800 + 1920 + 1280);
  EXPECT_EQ(bounds.height, 1400);
  vyx_display_layout_unref(wide);

  VyxDisplayLayout *empty = vyx_display_layout_new(0, nullptr);
  bounds = {1, 2, 3, 4};
  vyx_display_layout_get_bounding_rect(empty, &bounds);
  EXPECT_EQ(bounds.width, 0);
  EXPECT_EQ(bounds.x, 0);
  vyx_display_layout_unref(empty);
}

TEST_F(RecordsTest, LayoutsMatchUnderTheirFlagsAndReorderFillsTheHeadOrder) {
  VyxDisplayLayout *server = layout_of({{1920, 0, 1280, 1024}, {0, 0, 1920, 1080}});
  VyxDisplayLayout *client = layout_of({{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}});
  VyxDisplayLayout *resized = layout_of({{0, 0, 1920, 1200}, {1920, 0, 1280, 1024}});
  VyxDisplayLayout *single = layout_of({{0, 0, 1920, 1080}});
  constexpr guint32 kSize = VYX_DISPLAY_LAYOUT_MATCH_SIZE;
  constexpr guint32 kSizeAndPosition =
      VYX_DISPLAY_LAYOUT_MATCH_SIZE | VYX_DISPLAY_LAYOUT_MATCH_POSITION;
  constexpr guint32 kAnyOrder = kSizeAndPosition | VYX_DISPLAY_LAYOUT_MATCH_ANY_ORDER;

  EXPECT_FALSE(vyx_display_layout_matches(server, client, kSizeAndPosition));
  EXPECT_TRUE(vyx_display_layout_matches(server, client, kAnyOrder));
  EXPECT_TRUE(vyx_display_layout_matches(client, client, kSizeAndPosition));
  EXPECT_FALSE(vyx_display_layout_matches(client, resized, kSize));
  EXPECT_FALSE(vyx_display_layout_matches(client, single, 0));
  EXPECT_TRUE(vyx_display_layout_matches(client, resized, 0));

  guint32 order[2] = {99, 99};
  ASSERT_TRUE(vyx_display_layout_reorder(server, client, kAnyOrder, order, 2));
  EXPECT_EQ(order[0], 1u);
  EXPECT_EQ(order[1], 0u);
  guint32 untouched[2] = {99, 99};
  EXPECT_FALSE(vyx_display_layout_reorder(server, resized, kAnyOrder, untouched, 2));
  EXPECT_FALSE(vyx_display_layout_reorder(server, client, kAnyOrder, untouched, 1))
      << "a buffer of the wrong length is refused";
  EXPECT_EQ(untouched[0], 99u);

  for (auto *layout : {server, client, resized, single}) vyx_display_layout_unref(layout);
}

// ---- Connection files ----------------------------------------------------------------------

class ConnectionFileTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    folder_ = g_dir_make_tmp("vyx-connection-XXXXXX", nullptr);
  }
  void TearDown() override {
    GDir *dir = g_dir_open(folder_, 0, nullptr);
    while (const char *name = g_dir_read_name(dir)) {
      char *path = g_build_filename(folder_, name, nullptr);
      g_remove(path);
      g_free(path);
    }
    g_dir_close(dir);
    g_rmdir(folder_);
    g_free(folder_);
    RecordsTest::TearDown();
  }
  GFile *file(const char *name, const char *content = nullptr) {
    char *path = g_build_filename(folder_, name, nullptr);
    if (content) g_file_set_contents(path, content, -1, nullptr);
    GFile *f = g_file_new_for_path(path);
    g_free(path);
    return f;
  }
  char *folder_ = nullptr;
};

TEST_F(ConnectionFileTest, KeysAreFoundOnlyWithAValueOfTheirType) {
  GFile *source = file("a.vyx",
                       "[connect]\nhost=h.example\nport=65536\nbad=12x\n"
                       "[options]\nfullscreen=true\nmaybe=perhaps\n");
  VyxConnectionFile *connection = vyx_connection_file_new();
  Error error;
  ASSERT_TRUE(vyx_connection_file_load(connection, source, error.out()));

  gboolean found = FALSE;
  char *host = vyx_connection_file_get_string(connection, "connect", "host", &found);
  EXPECT_TRUE(found);
  EXPECT_STREQ(host, "h.example");
  g_free(host);
  EXPECT_EQ(vyx_connection_file_get_int(connection, "connect", "port", &found), 65536);
  EXPECT_TRUE(found);
  EXPECT_EQ(vyx_connection_file_get_int(connection, "connect", "bad", &found), 0);
  EXPECT_FALSE(found);
  EXPECT_TRUE(vyx_connection_file_get_boolean(connection, "options", "fullscreen", &found));
  EXPECT_TRUE(found);
  EXPECT_FALSE(vyx_connection_file_get_boolean(connection, "options", "maybe", &found));
  EXPECT_FALSE(found);
  EXPECT_EQ(vyx_connection_file_get_string(connection, "connect", "missing", &found), nullptr);
  EXPECT_FALSE(found);
  EXPECT_FALSE(vyx_connection_file_get_boolean(connection, "debug", "fullscreen", &found));
  EXPECT_FALSE(found);
  vyx_connection_file_unref(connection);
  g_object_unref(source);
}

TEST_F(ConnectionFileTest, WhatIsSavedLoadsBack) {
  VyxConnectionFile *written = vyx_connection_file_new();
  vyx_connection_file_set_string(written, "connect", "host", "saved.example");
  vyx_connection_file_set_int(written, "connect", "port", 8443);
  vyx_connection_file_set_string(written, "connect", "weburlpath", "/a b");
  GFile *target = file("saved.vyx");
  Error error;
  ASSERT_TRUE(vyx_connection_file_save(written, target, error.out())) << error.error->message;
  vyx_connection_file_unref(written);

  VyxConnectionFile *read = vyx_connection_file_new();
  ASSERT_TRUE(vyx_connection_file_load(read, target, error.out()));
  gboolean found = FALSE;
  char *host = vyx_connection_file_get_string(read, "connect", "host", &found);
  EXPECT_STREQ(host, "saved.example");
  g_free(host);
  EXPECT_EQ(vyx_connection_file_get_int(read, "connect", "port", &found), 8443);
  char *path = vyx_connection_file_get_string(read, "connect", "weburlpath", &found);
  EXPECT_STREQ(path, "/a b");
  g_free(path);
  vyx_connection_file_unref(read);
  g_object_unref(target);
}

TEST_F(ConnectionFileTest, AFailedLoadKeepsTheContentAndReportsTheError) {
  VyxConnectionFile *connection = vyx_connection_file_new();
  vyx_connection_file_set_string(connection, "connect", "host", "kept.example");
  GFile *missing = file("missing.vyx");
  GFile *malformed = file("malformed.vyx", "this is [not a key file\n");
  Error error;
  EXPECT_FALSE(vyx_connection_file_load(connection, missing, error.out()));
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
  EXPECT_FALSE(vyx_connection_file_load(connection, malformed, error.out()));
  EXPECT_NE(error.error, nullptr);
  gboolean found = FALSE;
  char *host = vyx_connection_file_get_string(connection, "connect", "host", &found);
  EXPECT_STREQ(host, "kept.example");
  g_free(host);
  g_object_unref(malformed);
  g_object_unref(missing);
  vyx_connection_file_unref(connection);
}

// ---- Descriptions ----------------------------------------------------------------------------

TEST_F(RecordsTest, ExtensionAndSoftwareDescriptionsAnswerTheirTexts) {
  VyxExtensionInfo *info =
      vyx_standin_extension_info_new("clipboard", "Shares text", "/opt/ext", nullptr, nullptr);
  vyx_standin_extension_info_add_virtual_channel(info, "clip", 10, 20,
                                                 VYX_VIRTUAL_CHANNEL_STATUS_CONNECTED);
  vyx_standin_extension_info_add_virtual_channel(info, "files", 0, 0,
                                                 VYX_VIRTUAL_CHANNEL_STATUS_WAITING);
  EXPECT_STREQ(vyx_extension_info_get_name(info), "clipboard");
  EXPECT_STREQ(vyx_extension_info_get_description(info), "Shares text");
  EXPECT_STREQ(vyx_extension_info_get_path(info), "/opt/ext");
  EXPECT_EQ(vyx_extension_info_get_pid(info), nullptr);
  EXPECT_EQ(vyx_extension_info_get_virtual_channel_namespace(info), nullptr);
  ASSERT_EQ(vyx_extension_info_get_n_virtual_channel_info(info), 2u);
  VyxVirtualChannelInfo *channel = vyx_extension_info_get_virtual_channel_info(info, 0);
  EXPECT_STREQ(vyx_virtual_channel_info_get_name(channel), "clip");
  EXPECT_EQ(vyx_virtual_channel_info_get_read_bytes(channel), 10u);
  EXPECT_EQ(vyx_virtual_channel_info_get_written_bytes(channel), 20u);
  EXPECT_EQ(vyx_virtual_channel_info_get_status(channel), VYX_VIRTUAL_CHANNEL_STATUS_CONNECTED);
  EXPECT_EQ(vyx_extension_info_get_virtual_channel_info(info, 2), nullptr);
  vyx_extension_info_unref(info);
  // The channel record outlives the extension that listed it.
  EXPECT_STREQ(vyx_virtual_channel_info_get_name(channel), "clip");
  vyx_virtual_channel_info_unref(channel);

  VyxSoftwareInfo *software = vyx_standin_software_info_new("x86_64", nullptr, "Linux", "2.1");
  char *arch = vyx_software_info_get_arch(software);
  char *hostname = vyx_software_info_get_hostname(software);
  char *os = vyx_software_info_get_os(software);
  char *version = vyx_software_info_get_version(software);
  EXPECT_STREQ(arch, "x86_64");
  EXPECT_EQ(hostname, nullptr);
  EXPECT_STREQ(os, "Linux");
  EXPECT_STREQ(version, "2.1");
  g_free(arch);
  g_free(os);
  g_free(version);
  vyx_software_info_unref(software);
}

// ---- Enumerations and error domains ----------------------------------------------------------

TEST_F(RecordsTest, RegisteredEnumerationsHaveTheirValuesInRawOrder) {
  const struct {
    GType (*get_type)();
    const char *name;
    guint n_values;
  } enums[] = {{vyx_feature_status_get_type, "VyxFeatureStatus", 7},
               {vyx_transport_type_get_type, "VyxTransportType", 2},
               {vyx_transport_selection_get_type, "VyxTransportSelection", 3},
               {vyx_extensions_manager_load_policy_get_type, "VyxExtensionsManagerLoadPolicy", 2},
               {vyx_notification_level_get_type, "VyxNotificationLevel", 3}};
  for (const auto &e : enums) {
    SCOPED_TRACE(e.name);
    GType type = e.get_type();
    EXPECT_EQ(type, e.get_type()) << "registered once";
    ASSERT_TRUE(G_TYPE_IS_ENUM(type));
    EXPECT_STREQ(g_type_name(type), e.name);
    auto *klass = static_cast<GEnumClass *>(g_type_class_ref(type));
    EXPECT_EQ(klass->n_values, e.n_values);
    EXPECT_EQ(klass->minimum, 0);
    EXPECT_EQ(klass->maximum, static_cast<gint>(e.n_values) - 1);
    g_type_class_unref(klass);
  }
  // TransportType and TransportSelection number QUIC differently.
  EXPECT_EQ(VYX_TRANSPORT_TYPE_QUIC, 1);
  EXPECT_EQ(VYX_TRANSPORT_SELECTION_QUIC, 2);
  EXPECT_EQ(VYX_DISCONNECTION_REASON_DISCONNECT_BY_USER, 12);
  EXPECT_EQ(VYX_PROTOCOL_ERROR_CLOSED_BY_SERVER, 20);
}

TEST_F(RecordsTest, TheFourErrorDomainsAreDistinctAndStable) {
  const struct {
    GQuark (*quark)();
    const char *name;
  } domains[] = {{vyx_connection_error_quark, "vyx-connection-error-quark"},
                 {vyx_protocol_error_quark, "vyx-protocol-error-quark"},
                 {vyx_authentication_error_quark, "vyx-authentication-error-quark"},
                 {vyx_shared_device_error_quark, "vyx-shared-device-error-quark"}};
  for (const auto &d : domains) {
    SCOPED_TRACE(d.name);
    EXPECT_EQ(d.quark(), d.quark());
    EXPECT_STREQ(g_quark_to_string(d.quark()), d.name);
    for (const auto &other : domains) {
      if (&other != &d) {
        EXPECT_NE(d.quark(), other.quark());
      }
    }
  }
}

}  // namespace
