#pragma once

// Tests against the SDK stand-in: a fixture that resets it and checks that no SDK object
// outlives a test, and the calls of its call log.

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "tests/support/main_loop.hpp"
#include "vyx-standin/control.h"

namespace corvanes::testing {

// Every test starts from a reset stand-in, and ends with every pending call completed and no SDK
// instance alive that it did not find.
class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vyx_standin_reset();
    drain();
    live_at_start_ = vyx_standin_live_count(nullptr);
  }

  void TearDown() override {
    vyx_standin_reset();
    EXPECT_TRUE(run_until([] { return vyx_standin_pending(nullptr) == 0; }));
    drain();
    // A call completed on another thread lets go of its objects there, just after its callback:
    // they may still be alive for a moment.
    run_until([this] { return vyx_standin_live_count(nullptr) == live_at_start_; });
    char* live = vyx_standin_live_describe();
    EXPECT_EQ(vyx_standin_live_count(nullptr), live_at_start_) << "live: " << live;
    g_free(live);
  }

 private:
  guint live_at_start_ = 0;
};

// One call of the stand-in's call log, released with the object.
class RecordedCall {
 public:
  // Takes over a reference from the control API (NULL for no call).
  explicit RecordedCall(VyxStandinCall* call = nullptr) noexcept : call_(call) {}
  RecordedCall(RecordedCall&& other) noexcept : call_(std::exchange(other.call_, nullptr)) {}
  RecordedCall& operator=(RecordedCall&& other) noexcept {
    if (this != &other) {
      vyx_standin_call_unref(call_);
      call_ = std::exchange(other.call_, nullptr);
    }
    return *this;
  }
  ~RecordedCall() { vyx_standin_call_unref(call_); }

  explicit operator bool() const { return call_ != nullptr; }
  VyxStandinCall* get() const { return call_; }

  // The argument's text form; absent for NULL, an unknown argument or no call.
  std::optional<std::string> arg(const char* name) const {
    const char* text = call_ ? vyx_standin_call_get_argument(call_, name) : nullptr;
    return text ? std::optional<std::string>(text) : std::nullopt;
  }
  VyxStandinCallState state() const { return vyx_standin_call_get_state(call_); }
  bool cancelled() const { return vyx_standin_call_was_cancelled(call_) != FALSE; }
  // The whole call as the log shows it; empty for no call.
  std::string str() const {
    if (!call_) return {};
    char* text = vyx_standin_call_to_string(call_);
    std::string out = text ? text : "";
    g_free(text);
    return out;
  }

 private:
  VyxStandinCall* call_;
};

// The last recorded call of `operation`.
// A self-signed certificate for the calls that take one (fingerprints, HTTPS status).
inline constexpr char kCertificatePem[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBjTCCATOgAwIBAgIUNk7iiOZfSigiyT6J/NGnoOn8iJwwCgYIKoZIzj0EAwIw\n"
    "GzEZMBcGA1UEAwwQdnl4LmV4YW1wbGUudGVzdDAgFw0yNjEyMTQwNjIxNDNaGA8y\n"
    "MTI2MTEyMDA2MjE0M1owGzEZMBcGA1UEAwwQdnl4LmV4YW1wbGUudGVzdDBZMBMG\n"
    "ByqGSM49AgEGCCqGSM49AwEHA0IABOfsH/vPGAmZbTvGbq5SmuEZZuxP18BIwN89\n"
    "QL3M/yltFIfmmBTBAFvN913uFroQnw3IYePwCkpqvoA3t8zPm+ejUzBRMB0GA1Ud\n"
    "DgQWBBSIFtT+dYgZCJLr89JWSPQc32nOojAfBgNVHSMEGDAWgBSIFtT+dYgZCJLr\n"
    "89JWSPQc32nOojAPBgNVHRMBAf8EBTADAQH/MAoGCCqGSM49BAMCA0gAMEUCIQDG\n"
    "KgmeBOEsvTEM5bh30IthWOQ/JUoXHNwJ38RjUwsQsQIgDp6qvCJT35sqKnMcp/Y4\n"
    "6A6dCI4kv5hmz6bytFLl9T8=\n"
    "-----END CERTIFICATE-----\n";

inline RecordedCall last_call(const char* operation) { return RecordedCall(vyx_standin_get_last_call(operation)); }

}  // namespace corvanes::testing
