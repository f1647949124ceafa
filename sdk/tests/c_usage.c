/* The SDK used from C11, as a C program would: type macros, automatic cleanup, boxed types,
 * plain-integer enumerations and error domains. Each check that fails writes its line. */
#include "c_usage.h"

#include <string.h>
#include <vyx-standin/control.h>
#include <vyx/vyx.h>

/* Exercises the SDK from plain C in a series of independent blocks and stops at the first check
   that fails. CHECK formats the file, line and condition into the caller's buffer and returns 1
   from the enclosing function, so it works only where `failure` and `failure_size` are in scope.
   The buffer is left untouched when every check holds. */
#define CHECK(condition)                                                              \
  do {                                                                                \
    if (!(condition)) {                                                               \
      g_snprintf(failure, failure_size, "%s:%d: %s", __FILE__, __LINE__, #condition); \
      return 1;                                                                       \
    }                                                                                 \
  } while (0)

int vyx_c_usage_check(char *failure, size_t failure_size) {
  {
    g_autoptr(VyxClient) client = g_object_new(VYX_TYPE_CLIENT, "port", 443u, NULL);
    CHECK(VYX_IS_CLIENT(client));
    CHECK(!VYX_IS_AUTHENTICATOR(client));
    CHECK(vyx_client_get_port(client) == 443u);
    CHECK(VYX_IS_DISPLAY(vyx_client_get_display(client)));
    CHECK(vyx_client_get_status(client) == VYX_CLIENT_STATUS_NONE);
  }
  /* Has to follow the closing brace: g_autoptr releases the client when its block ends, and inside
     the block it would still be alive. */
  CHECK(vyx_standin_live_count("VyxClient") == 0);

  {
    VyxRect rect = {1, 2, 3, 4};
    VyxDisplayHead *head = vyx_display_head_new("primary", &rect, TRUE, 96);
    VyxDisplayHead *copy = g_boxed_copy(VYX_TYPE_DISPLAY_HEAD, head);
    VyxRect read;
    vyx_display_head_get_rect(copy, &read);
    /* The rectangle is read from the boxed copy, so this shows that copying carries it over. */
    CHECK(memcmp(&read, &rect, sizeof rect) == 0);
    g_boxed_free(VYX_TYPE_DISPLAY_HEAD, copy);
    vyx_display_head_free(head);
  }

  /* Unnamed flag bits are plain integers in C. */
  CHECK(vyx_certificate_acceptance_from_flags((GTlsCertificateFlags)0x100) ==
        VYX_CERTIFICATE_ACCEPTANCE_INVALID);
  CHECK(vyx_certificate_acceptance_from_flags(G_TLS_CERTIFICATE_UNKNOWN_CA) ==
        VYX_CERTIFICATE_ACCEPTANCE_UNKNOWN_ISSUER);
  {
    g_autoptr(VyxAuthenticator) authenticator = g_object_new(VYX_TYPE_AUTHENTICATOR, NULL);
    /* Starts at no flags, so the 0x180 checked below can only have come from the getter. */
    GTlsCertificateFlags flags = G_TLS_CERTIFICATE_NO_FLAGS;
    vyx_standin_set_https_status(authenticator, TRUE, NULL, 0x180u);
    CHECK(vyx_authenticator_get_https_status(authenticator, NULL, &flags));
    /* 0x180 combines the bits 0x100 and 0x80; they must come back unmasked. */
    CHECK((guint)flags == 0x180u);
  }

  {
    g_autoptr(GError) error =
        g_error_new_literal(VYX_SHARED_DEVICE_ERROR, VYX_SHARED_DEVICE_ERROR_RESERVED, "reserved");
    /* The literal 2 pins the numeric value of the RESERVED code, and the next check shows that the
       same number in another domain does not match. */
    CHECK(g_error_matches(error, VYX_SHARED_DEVICE_ERROR, 2));
    CHECK(!g_error_matches(error, VYX_CONNECTION_ERROR, 2));
  }

  {
    int raw = 13;
    VyxDisconnectionReason reason = (VyxDisconnectionReason)raw;
    CHECK((int)reason == 13);
    CHECK(G_TYPE_IS_ENUM(VYX_TYPE_FEATURE_STATUS));
  }
  return 0;
}
