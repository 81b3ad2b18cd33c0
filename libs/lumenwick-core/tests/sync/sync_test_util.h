#pragma once
// Shared pieces of the service-client tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

#include "lumenwick/sync/client.h"
#include "support/fake_service.h"

namespace lumenwick::sync {

// Readable failures; error texts never hold a token.
inline void PrintTo(const SyncError& e, std::ostream* os) { *os << e.to_string(); }

}  // namespace lumenwick::sync

namespace lumenwick::sync::test {

using lumenwick::testing::FakeService;
using lumenwick::testing::RecordedRequest;
using lumenwick::testing::Reply;

// A fake service and a client whose stage time-out can be shortened for the slow-answer cases.
class ServiceTest : public ::testing::Test {
 protected:
  // The test traffic goes to loopback and to test host names only, never through a proxy that
  // the environment may name.
  ServiceTest() { ::setenv("no_proxy", "*", 1); }

  FakeService service;
  SyncClient client;

  std::string base() const { return service.base_url(); }

  RecordedRequest only_request() const {
    auto all = service.requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? RecordedRequest{} : all.front();
  }
};

}  // namespace lumenwick::sync::test
