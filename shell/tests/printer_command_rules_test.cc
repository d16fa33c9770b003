/*
 * Checks the functions that turn raw form input into the print agent's command-line options. Each
 * returns an AgentCall holding either the option list or the refusal shown to the user, and the
 * two helpers below reduce it to plain values that a table row can compare. No agent is run: the
 * last test feeds sample output to the functions that pick the useful line out of it.
 */
#include "printer_command_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Options = std::vector<std::string>;

// The refusal, "" when the call runs; the options, none when it is refused.
std::string error_of(const AgentCall& call) { return call.ok() ? "" : call.error(); }
// An empty list stands for a refusal, which works because each accepted call in these tests has at
// least one option.
Options options_of(const AgentCall& call) { return call.ok() ? call.value() : Options{}; }

TEST(PairCall, TrimsUserAndStationButNeverThePassword) {
  AgentCall call = pair_call("  demo \t", "  pw with spaces ", "\n Counter 1  ", "http://127.0.0.1:8787");
  ASSERT_EQ(error_of(call), "");
  EXPECT_EQ(options_of(call), (Options{"--setup", "--server", "http://127.0.0.1:8787", "--user", "demo", "--password-stdin",
                                   "--station", "Counter 1"}));
  // The password reaches the agent through standard input, as --password-stdin says, and must
  // appear in no option. The text searched for lacks the outer spaces, so a trimmed copy would be
  // found as well.
  for (const std::string& option : options_of(call)) EXPECT_EQ(option.find("pw with spaces"), std::string::npos);
}

TEST(PairCall, RefusesMissingValues) {
  struct Case {
    const char* user;
    const char* password;
    const char* station;
  };
  // Each row leaves out one value. Spaces alone count as missing for the user and the station,
  // unlike for the password.
  for (const Case& c : {Case{"", "pw", "S"}, Case{"   ", "pw", "S"}, Case{"u", "", "S"}, Case{"u", "pw", "   "},
                        Case{"u", "pw", ""}}) {
    AgentCall call = pair_call(c.user, c.password, c.station, "https://x");
    EXPECT_EQ(error_of(call), "Username, password and station name are required.") << c.user << "|" << c.station;
    EXPECT_TRUE(options_of(call).empty());
  }
  // A password of spaces is still a password: the agent decides.
  EXPECT_EQ(pair_call("u", "  ", "S", "https://x").ok(), true);
}

TEST(AddCall, ChecksInOrderAndBuildsOptions) {
  const std::string kPaper = "Paper must be 80 or 58 mm.";
  const std::string kIp = "Enter a valid printer IP, for example 192.168.1.50";
  const std::string kChoose = "Choose a printer.";
  struct Case {
    std::string kind, target;
    uint32_t paper;
    std::string error;
  };
  // The paper width is checked before the kind and the target, then the kind picks the rule for
  // the trimmed target. An address may have 64 characters but not 65, an IPv6 bracket must be
  // closed, and kinds are case-sensitive, so "LAN" is refused as an unknown kind.
  const std::vector<Case> cases = {
      {"lan", "192.168.1.50", 80, ""},
      {"lan", " 192.168.1.50:9100 ", 58, ""},
      {"lan", "printer-1.shop.local", 80, ""},
      // IPv6 forms, as the address check takes them.
      {"lan", "[::1]:9100", 80, ""},
      {"lan", "[::1]", 80, ""},
      {"lan", "::1", 80, ""},
      {"lan", "[fe80::1", 80, kIp},
      {"lan", std::string(64, 'a'), 80, ""},
      {"lan", std::string(65, 'a'), 80, kIp},
      {"lan", "", 80, kIp},
      {"lan", "   ", 80, kIp},
      {"lan", "10.0.0.1/24", 80, kIp},
      {"lan", "10.0.0.1 x", 80, kIp},
      {"lan", "caf\xC3\xA9", 80, kIp},
      {"lan", "10.0.0.1;rm", 80, kIp},
      {"lan", "bad target", 57, kPaper},  // paper is checked first
      {"system", "bad target", 0, kPaper},
      {"system", "EPSON_TM", 58, ""},
      {"system", "  ", 80, kChoose},
      {"usb", "x", 80, kChoose},
      {"usb", "EPSON_TM", 80, kChoose},  // a device URI, not a queue
      {"usb", "usb://EPSON/TM-T20II?serial=1", 58, ""},
      {"LAN", "10.0.0.1", 80, kChoose},
      {"", "", 80, kChoose},
  };
  for (const Case& c : cases) {
    AgentCall call = add_call(c.kind, c.target, c.paper);
    EXPECT_EQ(error_of(call), c.error) << c.kind << " '" << c.target << "' " << c.paper;
    // Options are present exactly when no error is expected, so a refusal never carries a
    // half-built command.
    EXPECT_EQ(options_of(call).empty(), !c.error.empty());
  }
  // Without a name, the printer is called "LAN " plus the trimmed address, port included.
  EXPECT_EQ(options_of(add_call("lan", " 10.0.0.9:9100 ", 58)),
            (Options{"--add-lan", "10.0.0.9:9100", "--name", "LAN 10.0.0.9:9100", "--auto", "--default", "--paper", "58"}));
  // The name the user gave (the model by default in the window).
  EXPECT_EQ(options_of(add_call("lan", "10.77.0.10:9100", 80, " Counter ")),
            (Options{"--add-lan", "10.77.0.10:9100", "--name", "Counter", "--auto", "--default", "--paper", "80"}));
  // One character over the limit, and a line break inside a short name: both get the same message.
  for (const std::string& bad : {std::string(65, 'n'), std::string("Two\nlines")})
    EXPECT_EQ(error_of(add_call("lan", "10.77.0.10", 80, bad)), "Enter a printer name of at most 64 characters.");
  // Only the outer spaces go; the one inside the queue name stays within a single option. Queue
  // and USB printers get no --name.
  EXPECT_EQ(options_of(add_call("system", " Shop Queue ", 80)),
            (Options{"--add-printer", "Shop Queue", "--auto", "--default", "--paper", "80"}));
  EXPECT_EQ(options_of(add_call("usb", " usb://EPSON/TM-T20II?serial=1 ", 58)),
            (Options{"--add-usb", "usb://EPSON/TM-T20II?serial=1", "--auto", "--default", "--paper", "58"}));
}

// Unlike stopping auto-print, renaming takes a single id, so "all" is refused.
TEST(RenameCall, APrinterIdAndAName) {
  EXPECT_EQ(options_of(rename_call(" 7 ", " Kitchen ")), (Options{"--rename", "7", "--name", "Kitchen"}));
  EXPECT_EQ(error_of(rename_call("all", "Kitchen")), "Choose a registered printer.");
  EXPECT_EQ(error_of(rename_call("7", "  ")), "Enter a printer name of at most 64 characters.");
}

TEST(StopAutoCall, OnlyAPrinterIdOrAll) {
  EXPECT_EQ(options_of(stop_auto_call(" 7 ")), (Options{"--stop-auto", "7"}));
  EXPECT_EQ(options_of(stop_auto_call("all")), (Options{"--stop-auto", "all"}));
  EXPECT_EQ(options_of(start_auto_call(" 7 ")), (Options{"--start-auto", "7"}));
  // The nineteen digits would still fit a signed 64-bit integer, so the limit on ids is tighter
  // than that type. Refusing a leading dash keeps a value such as "--test" from reaching the agent
  // as an option of its own.
  for (const char* refused : {"", "-7", "7a", "--test", "All", "1234567890123456789"}) {
    EXPECT_EQ(error_of(stop_auto_call(refused)), "Choose a registered printer.") << refused;
    EXPECT_EQ(error_of(start_auto_call(refused)), "Choose a registered printer.") << refused;
  }
}

// Here an empty choice means every printer and gives a bare --test, while the word "all" is
// refused.
TEST(TestCall, EveryPrinterOrOne) {
  EXPECT_EQ(options_of(test_call("")), (Options{"--test"}));
  EXPECT_EQ(options_of(test_call(" 7 ")), (Options{"--test", "7"}));
  for (const char* refused : {"all", "-7", "7a", "--run", "1234567890123456789"})
    EXPECT_EQ(error_of(test_call(refused)), "Choose a registered printer.") << refused;
}

// The other way round from the test print: "all" gives the bare option and an empty choice is
// refused, so a missing selection cannot release every held receipt.
TEST(PrintHeldCall, OneReceiptOrAll) {
  EXPECT_EQ(options_of(print_held_call(" 12 ")), (Options{"--print-held", "12"}));
  EXPECT_EQ(options_of(print_held_call("all")), (Options{"--print-held"}));
  for (const char* refused : {"", "-1", "12 13", "--run"})
    EXPECT_EQ(error_of(print_held_call(refused)), "Choose a held receipt.") << refused;
}

// Letters outside ASCII pass, while whitespace, a leading dash and 128 characters do not; CUPS
// allows at most 127.
TEST(ResumeQueueCall, AQueueNameAsCupsTakesIt) {
  EXPECT_EQ(options_of(resume_queue_call("EPSON_TM-T20II")), (Options{"--resume-queue", "EPSON_TM-T20II"}));
  EXPECT_EQ(options_of(resume_queue_call("TVS_RP_3160_गोल्ड")), (Options{"--resume-queue", "TVS_RP_3160_गोल्ड"}));
  for (const std::string& refused : {std::string(""), std::string("--test"), std::string("two words"),
                                     std::string("tab\there"), std::string(128, 'q')})
    EXPECT_EQ(error_of(resume_queue_call(refused)), "Choose a print queue.") << refused;
}

TEST(AgentOutputLines, PickListingAndConfirmation) {
  struct Case {
    std::string output, listing, confirmation;
  };
  // The listing is the last line that starts with a brace, leading spaces and the line ending
  // removed, or "{}" when there is none. It is not parsed, so a cut-off line comes back as it is.
  // The confirmation is the first line with "OK:" at its very start, or plain "OK": of two such
  // lines the earlier one is taken.
  const std::vector<Case> cases = {
      {"", "{}", "OK"},
      {"2024/01/31 18:05:09 loading\n2024/01/31 18:05:10 done\n", "{}", "OK"},
      {"2024/01/31 18:05:09 x\n{\"a\":1}\n", "{\"a\":1}", "OK"},
      {"{\"first\":1}\n  {\"last\":2}\r\n\n", "{\"last\":2}", "OK"},
      {"{\"cut\":", "{\"cut\":", "OK"},
      {"log\nOK: logged in to \"Demo\"\r\nNext: ...\nOK: second\n", "{}", "OK: logged in to \"Demo\""},
      {" OK: not at line start\n", "{}", "OK"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listing_line(c.output), c.listing) << c.output;
    EXPECT_EQ(confirmation_line(c.output), c.confirmation) << c.output;
  }
}

}  // namespace
