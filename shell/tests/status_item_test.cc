#include "status_item.h"

#include <gtest/gtest.h>

namespace {

TEST(StatusItem, SaysWhatIsTrue) {
  struct Case {
    bool found, configured, running, removed, printed_recently;
    std::string problem, label;
  };
  const Case cases[] = {
      {false, true, true, false, false, "", "Printer: agent missing"},
      {true, true, true, false, false, "", "Printer: connected (Till 1)"},
      {true, false, true, false, false, "", "Printer: agent running, not set up"},
      {true, true, false, false, false, "", "Printer: agent stopped"},
      {true, false, false, false, false, "", "Printer: not set up"},
      {true, false, false, true, false, "", "Printer: agent removed"},
      {true, false, false, true, true, "Till: out of paper", "Printer: agent removed"},
      // The process list missed an agent that has just printed: it runs.
      {true, true, false, false, true, "", "Printer: connected (Till 1)"},
      // Set up again after a removal, before the marker check.
      {true, true, true, true, false, "", "Printer: connected (Till 1)"},
      {true, true, true, false, false, "Counter: Printer out of paper",
       "Printer: connected (Till 1) - Counter: Printer out of paper"},
      {true, true, false, false, false, "Counter: Printer offline", "Printer: agent stopped - Counter: Printer offline"},
  };
  for (const Case& c : cases) {
    StatusItemFacts facts;
    facts.agent.agent_found = c.found;
    facts.agent.configured = c.configured;
    facts.agent.running = c.running;
    facts.agent.station = "Till 1";
    facts.removed = c.removed;
    facts.printed_recently = c.printed_recently;
    facts.problem = c.problem;
    EXPECT_EQ(status_item_label(facts), c.label);
  }
}

}  // namespace
