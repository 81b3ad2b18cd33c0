#include "lumenwick/driver/publication.h"

#include <gtest/gtest.h>

#include "harness.h"
#include "lumenwick/account/server_nights.h"

namespace lumenwick::driver::test {
namespace {

// The title shows the merged series, not the local log alone: without local nights the session's
// stored streak stands, and a fresh cache of the service's nights stands above it.
TEST(Publication, TheTitleShowsTheMergedStreak) {
  for (const bool with_cache : {false, true}) {
    SCOPED_TRACE(with_cache ? "cached service nights" : "session streak only");
    Harness h;
    h.store_credentials("https://api.example.com", "https://api.example.com");
    if (with_cache) {
      sync::MeNights nights;
      nights.current_days = 30;
      nights.longest_days = 31;
      server_nights::save(h.data_dir,
                          {.account = std::nullopt, .fetched_at = noon(), .nights = nights});
    }
    LoopRig rig(h);
    rig.start();
    EXPECT_EQ(h.shell->last_title(), with_cache ? "30" : "7");
    EXPECT_EQ(h.shell->payloads_of("status-changed").back()["streak"], with_cache ? 30 : 7);
  }
}

}  // namespace
}  // namespace lumenwick::driver::test
