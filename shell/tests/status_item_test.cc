/*
 * Checks the one-line printer label of the status item, built from what is known about the agent
 * and its printers. A table fixes which fact wins when several hold, and a second test bounds the
 * length for overlong names. Each label gives the English text before the slash.
 */
#include "status_item.h"

#include <gtest/gtest.h>

namespace {

TEST(StatusItem, SaysWhatIsTrueInBothLanguages) {
  // The English text is the second member, although the label shows it first.
  const TextPair paper{"Counter: Printer mein kagaz khatam", "Counter: Out of paper"};
  struct Case {
    bool found, configured, running, removed, printed_recently;
    std::vector<TextPair> problems;
    std::string label;
  };
  // A recent print outweighs a process list without the agent, but not a removal: the row with
  // both set still says removed and leaves its problem out. One problem is shown by its text,
  // three by their number.
  const Case cases[] = {
      {false, true, true, false, false, {}, "Printer: agent missing / Printer: agent nahi mila"},
      {true, true, true, false, false, {}, "Printer: connected (Till 1) / Printer: jud gaya"},
      {true, false, true, false, false, {}, "Printer: agent running, not set up / Printer: setup baaki"},
      {true, true, false, false, false, {}, "Printer: agent stopped / Printer: agent ruka hai"},
      {true, false, false, false, false, {}, "Printer: not set up / Printer: setup nahi hua"},
      {true, false, false, true, false, {}, "Printer: agent removed / Printer: agent hata diya"},
      {true, false, false, true, true, {paper}, "Printer: agent removed / Printer: agent hata diya"},
      // The process list missed an agent that has just printed: it runs.
      {true, true, false, false, true, {}, "Printer: connected (Till 1) / Printer: jud gaya"},
      // Set up again after a removal, before the marker check.
      {true, true, true, true, false, {}, "Printer: connected (Till 1) / Printer: jud gaya"},
      {true, true, true, false, false, {paper},
       "Printer: connected (Till 1) - Counter: Out of paper / Counter: Printer mein kagaz khatam"},
      {true, true, false, false, false, {paper, paper, paper},
       "Printer: agent stopped - 3 printers need attention / 3 printer dekhein"},
  };
  for (const Case& c : cases) {
    StatusItemFacts facts;
    facts.agent.agent_found = c.found;
    facts.agent.configured = c.configured;
    facts.agent.running = c.running;
    facts.agent.station = "Till 1";
    facts.removed = c.removed;
    facts.printed_recently = c.printed_recently;
    facts.problems = c.problems;
    EXPECT_EQ(status_item_label(facts), c.label);
  }
}

// A long station or printer name from the server does not make the menu wider than the screen.
TEST(StatusItem, CutToASaneWidth) {
  StatusItemFacts facts;
  // The connected label is the one that quotes the station, so all three facts must hold for the
  // long name to reach it.
  facts.agent.agent_found = facts.agent.configured = facts.agent.running = true;
  facts.agent.station = std::string(300, 's') + "\u202E";
  facts.problems = {{std::string(500, 'h'), std::string(500, 'e')}};
  std::string label = status_item_label(facts);
  // The ellipsis counts as one character, so only its two further bytes are added to the bound.
  EXPECT_LE(label.size(), kStatusItemChars + 2);  // the ellipsis takes three bytes
  EXPECT_EQ(label.find("\u202E"), std::string::npos);
}

}  // namespace
