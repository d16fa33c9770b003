/*
 * Checks the one-line printer status text, the list of printers with auto-print off, and the
 * account of the server connection. Label tests fill a StatusItemFacts by hand and compare what
 * status_item_label returns, so no real agent or printer is involved. Server trouble starts as
 * status JSON, which parse_server_connection reads; connection_problem turns the result into a
 * fact for the label, and server_connection_json turns it into fields for a window. The auto-print
 * test goes from a printer listing to names, then out to a file and back.
 */
#include "status_item.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "auto_print_off.h"

namespace {

TEST(StatusItem, SaysWhatIsTrueInBothLanguages) {
  // The local-language text comes first in the pair and English second, while the label puts
  // English first.
  const TextPair paper{"Counter: Printer mein kagaz khatam", "Counter: Out of paper"};
  struct Case {
    bool found, configured, running, removed, printed_recently;
    std::vector<TextPair> problems;
    std::string label;
    // Last and defaulted, so rows without such printers can leave it out.
    std::vector<std::string> auto_off = {};
  };
  // Rows fix which fact wins. A missing agent beats configured and running; removal counts only
  // while the agent is not configured, and then hides problems and auto-print notes. A recent
  // print stands in for running, but does not undo a removal. One problem is spelled out, while
  // several become a count that includes auto-print-off printers: one paper problem plus Kitchen
  // gives 2.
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
      // A printer whose auto-print is off is named as a problem is: new invoices do not print on it.
      {true, true, true, false, false, {}, "Printer: connected (Till 1) - Counter: auto-print off / Counter: auto-print band",
       {"Counter"}},
      {true, true, true, false, false, {paper}, "Printer: connected (Till 1) - 2 printers need attention / 2 printer dekhein",
       {"Kitchen"}},
      {true, false, false, true, false, {}, "Printer: agent removed / Printer: agent hata diya", {"Counter"}},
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
    facts.auto_print_off = c.auto_off;
    EXPECT_EQ(status_item_label(facts), c.label);
  }
}

// A long station or printer name from the server does not make the menu wider than the screen.
TEST(StatusItem, CutToASaneWidth) {
  StatusItemFacts facts;
  facts.agent.agent_found = facts.agent.configured = facts.agent.running = true;
  // U+202E switches the text after it to right-to-left, so it must not reach the menu.
  facts.agent.station = std::string(300, 's') + "\u202E";
  facts.problems = {{std::string(500, 'h'), std::string(500, 'e')}};
  std::string label = status_item_label(facts);
  // The limit counts the ellipsis as one character, but size() counts bytes, hence two extra.
  EXPECT_LE(label.size(), kStatusItemChars + 2);  // the ellipsis takes three bytes
  EXPECT_EQ(label.find("\u202E"), std::string::npos);
}

// The listing's printers with auto-print off are kept for the status item, whole, and read back.
TEST(AutoPrintOff, KeptFromTheListing) {
  // Four cases: off, on, off with an empty name, and no auto_print field. An empty name falls back
  // to the address, and a missing field does not count as off, so Bar is left out.
  nlohmann::json listing = nlohmann::json::parse(R"({"registered":[
    {"name":"Counter","address":"10.0.0.5:9100","auto_print":false},
    {"name":"Kitchen","address":"10.0.0.6:9100","auto_print":true},
    {"name":"","address":"10.0.0.7:9100","auto_print":false},
    {"name":"Bar","address":"10.0.0.8:9100"}]})");
  std::optional<std::vector<std::string>> off = auto_print_off_names(listing);
  // Must stop the test here, since the next line dereferences the optional.
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(*off, (std::vector<std::string>{"Counter", "10.0.0.7:9100"}));
  // Without a "registered" list the answer is no value, which differs from an empty list meaning
  // that no printer is off.
  EXPECT_FALSE(auto_print_off_names(nlohmann::json::parse(R"({"installed":[]})")).has_value());

  std::string dir = ::testing::TempDir() + "/auto_print_off_test";
  std::filesystem::create_directories(dir);
  std::string path = auto_print_off_path(dir + "/config.json");
  EXPECT_EQ(path, dir + "/auto_print_off.json");
  // The temp folder can outlive a run, so a leftover file must go before the missing-file read,
  // which has to give an empty list.
  std::filesystem::remove(path);
  EXPECT_TRUE(read_auto_print_off(path).empty());
  ASSERT_TRUE(save_auto_print_off(path, *off));
  EXPECT_EQ(read_auto_print_off(path), *off);
  // Saving an empty list must replace the two stored names; otherwise a printer switched back on
  // would still be shown as off.
  ASSERT_TRUE(save_auto_print_off(path, {}));
  EXPECT_TRUE(read_auto_print_off(path).empty());
}

}  // namespace

// While the agent cannot use the server no receipt prints: the item says so
// and why, in plain words, before any printer's problem; a stopped agent's
// old standing says nothing.
TEST(StatusItem, SaysWhenTheServerCannotBeUsed) {
  const TextPair paper{"Counter: Printer mein kagaz khatam", "Counter: Out of paper"};
  struct Case {
    std::string status_text;
    bool running;
    std::string label;
  };
  // Splices the state between two raw strings; the first ends just after the opening quote of its
  // value.
  auto file = [](const std::string& state) {
    return R"({"printers":[],"server":{"error":"GET print/jobs/next: HTTP 401","since":"2027-01-01T10:00:00Z","state":")" +
           state + R"("}})";
  };
  // Every row also carries the paper problem, so the first five show the server's trouble
  // replacing it. With the agent stopped, token_rejected is ignored and the paper problem returns.
  // In the last row "server" is a plain string, not an object, and is read as no connection
  // problem.
  const Case cases[] = {
      {file("token_rejected"), true, "Printer: not printing - This PC must be connected to the shop again / Is PC ko"},
      {file("station_gone"), true, "Printer: not printing - This PC must be connected to the shop again / Is PC ko"},
      {file("clock_wrong"), true, "Printer: not printing - The PC's date and time may be wrong / PC ki tareekh aur"},
      {file("not_print_service"), true,
       "Printer: not printing - A Wi-Fi or network login page answers instead of the Tillwise"},
      {file("unreachable"), true, "Printer: not printing - The Tillwise server cannot be reached: receipts will"},
      {file("working"), true, "Printer: connected (Till 1) - Counter: Out of paper / Counter: Printer mein kagaz khatam"},
      {file("token_rejected"), false, "Printer: agent stopped - Counter: Out of paper / Counter: Printer mein kagaz khatam"},
      {R"({"printers":[],"server":"token_rejected"})", true,
       "Printer: connected (Till 1) - Counter: Out of paper / Counter: Printer mein kagaz khatam"},
  };
  for (const Case& c : cases) {
    StatusItemFacts facts;
    facts.agent.agent_found = true;
    facts.agent.configured = true;
    facts.agent.running = c.running;
    facts.agent.station = "Till 1";
    facts.problems = {paper};
    facts.server = connection_problem(parse_server_connection(c.status_text));
    std::string label = status_item_label(facts);
    // Compares only the start, because long messages are cut; the expected text stops before the
    // cut.
    EXPECT_EQ(label.substr(0, c.label.size()), c.label) << c.status_text;
    EXPECT_LE(label.size(), kStatusItemChars + 3) << label;  // the cut may end in an ellipsis
  }
}

TEST(StatusItem, TheWindowsLineOffersPairingAgainOnlyWhereItHelps) {
  ServerConnection c = parse_server_connection(
      R"({"server":{"error":"GET x: HTTP 200, bad response: <html>\u202e","since":"2027-01-01T10:00:00Z","state":"station_gone"}})");
  nlohmann::ordered_json j = server_connection_json(c);
  EXPECT_EQ(j["problem"], true);
  EXPECT_EQ(j["pair_again"], true);
  EXPECT_EQ(j["english"], "This PC must be connected to the shop again. Open Printer setup and log in again.");
  // The direction character is dropped while the HTML tag stays as plain text.
  EXPECT_EQ(j["details"], "GET x: HTTP 200, bad response: <html>");
  // Only the state changes from here on; the error text parsed above stays in c. Pairing again
  // cannot correct a wrong clock, so it is not offered.
  c.state = "clock_wrong";
  EXPECT_EQ(server_connection_json(c)["pair_again"], false);
  c.state = "working";
  EXPECT_EQ(server_connection_json(c)["problem"], false);
  // Details are empty although c still holds the old error: a working connection shows none.
  EXPECT_EQ(server_connection_json(c)["details"], "");
}
