// Proxy texts, as the connection settings and the command line's client options give them, and
// through them the URL reader that launch URIs share.

#include <string>
#include <string_view>

#include "protocol/proxy_setting.hpp"
#include "protocol/web_url.hpp"
#include "tests/fuzz/fuzz_target.hpp"

using namespace corvanes;
using protocol::ProxyKind;
using protocol::ProxySetting;
using protocol::WebUrl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);

  // A host as the reader writes it reads back as itself (a file URL's "localhost" is written as
  // the empty host, which only a file URL has).
  if (auto url = WebUrl::parse(text); url && url->host && url->scheme != "file") {
    auto again = protocol::parse_url_host(*url->host, protocol::is_special_scheme(url->scheme));
    FUZZ_CHECK(again.ok() && *again == *url->host, "a host as written does not read back as itself: " + *url->host);
  }

  // An http proxy's text form reads back as the same proxy.
  auto proxy = ProxySetting::parse(text);
  if (proxy && proxy->kind == ProxyKind::Http) {
    FUZZ_CHECK(proxy->host && !proxy->host->empty(), "an http proxy without a host");
    std::string form = proxy->to_proxy_string();
    auto again = ProxySetting::parse(form);
    FUZZ_CHECK(again.ok() && *again == *proxy, "the text form of an http proxy reads back otherwise: " + form);
  }
  return 0;
}
