/*
 * Checks which load failures lead to the offline page, changing one field of a qualifying failure
 * at a time, and how many renderer restarts a sliding minute allows.
 */
#include "load_failure.h"

#include <gtest/gtest.h>

TEST(LeadsToOfflinePage, OnlyProvisionalFailuresOfWebPages) {
  LoadFailure refused{OfflineReason::cannot_connect, true, false};
  EXPECT_TRUE(leads_to_offline_page(refused));

  LoadFailure after_commit = refused;
  after_commit.provisional = false;
  EXPECT_FALSE(leads_to_offline_page(after_commit));

  LoadFailure own_page = refused;
  own_page.embedded_page = true;
  EXPECT_FALSE(leads_to_offline_page(own_page));

  EXPECT_FALSE(leads_to_offline_page({OfflineReason::none, true, false}));
}

// Refused deaths aren't recorded: at 60000 only 1000 and 2000 still count, so a restart is
// allowed, and 60500 then finds three again.
TEST(RendererRestart, AtMostThreeWithinAMinute) {
  std::deque<int64_t> recent;
  const struct {
    int64_t at_ms;
    bool allowed;
  } deaths[] = {
      {0, true}, {1000, true}, {2000, true},
      {3000, false},   // a page that kills its web process at once stops here
      {59999, false},
      {60000, true},   // the first restart has left the window
      {60500, false},
      {200000, true},
  };
  for (const auto& death : deaths) EXPECT_EQ(may_restart_renderer(&recent, death.at_ms), death.allowed) << death.at_ms;
}
