#pragma once

// A stand-in fixture with one client of the binding, made for each test and gone before the
// stand-in's own checks at the end of it.

#include <optional>

#include "tests/support/standin.hpp"
#include "vyx/client.hpp"

namespace vyx_test {

class StandinClientTest : public corvanes::testing::StandinTest {
 protected:
  // `host`: the client's "host" (port 443).
  explicit StandinClientTest(const char* host) : host_(host) {}

  void SetUp() override {
    StandinTest::SetUp();
    client.emplace(vyx::Client::builder().property("host", host_).port(443).build());
  }
  void TearDown() override {
    client.reset();
    StandinTest::TearDown();
  }

  std::optional<vyx::Client> client;

 private:
  const char* host_;
};

}  // namespace vyx_test
