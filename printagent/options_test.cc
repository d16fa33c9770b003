/*
 * Pins down how argument lists turn into option values, the exact text of parse errors, and the
 * layout and wording of the usage listing on both platforms. The larger tests walk a table, feed
 * each row through the parser or the listing, and compare the result. The tests share no state, so
 * their order doesn't matter. Since texts are compared literally, rewording an error or a quoted
 * help text means changing its expectation here too.
 */
#include "options.h"

#include <gtest/gtest.h>

namespace {

// Argument lists start at the first option, because parseOptions takes them without the program
// name.
ParseResult parse(std::vector<std::string> args) { return parseOptions(args); }

TEST(Options, DefaultsWhenNothingIsGiven) {
  ParseResult r = parse({});
  // ASSERT ends the test here on failure, as the option values mean nothing unless parsing
  // succeeded.
  ASSERT_EQ(r.status, ParseStatus::Ok);
  EXPECT_EQ(r.options.paper, 80);
  EXPECT_FALSE(r.options.setup);
  EXPECT_EQ(r.options.config, "");
}

TEST(Options, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    // A predicate per row lets one table check fields of different types, and several fields at
    // once.
    std::function<bool(const Options&)> check;
    const char* what;
  };
  // The rows fix when an option takes the next argument. One that needs a value takes it even with
  // a leading dash, so "--server -weird" stores "-weird". A switch takes none: in "--auto false"
  // the switch is on, and "false" ends parsing as the first non-option. --print-held and --test
  // take the next argument only if it isn't an option: "--print-held 12 --config /c" stores "12",
  // while "--print-held --config /c" leaves the job empty and still reads the config.
  const Case cases[] = {
      {{"-config", "/a b/c.json"}, [](const Options& o) { return o.config == "/a b/c.json"; }, "one dash, next arg"},
      {{"--config=/x"}, [](const Options& o) { return o.config == "/x"; }, "two dashes, ="},
      {{"--server", "-weird"}, [](const Options& o) { return o.server == "-weird"; }, "value may start with -"},
      {{"--name="}, [](const Options& o) { return o.name.empty(); }, "empty value"},
      {{"--pass=a=b"}, [](const Options& o) { return o.pass == "a=b"; }, "value keeps later ="},
      {{"--setup", "--run"}, [](const Options& o) { return o.setup && o.run; }, "two switches"},
      {{"-auto=false"}, [](const Options& o) { return !o.autoPrint; }, "switch =false"},
      {{"-default=true", "-json=1", "-test=T"},
       [](const Options& o) { return o.isDefault && o.json && o.test; }, "switch true spellings"},
      {{"--paper", "58"}, [](const Options& o) { return o.paper == 58; }, "integer"},
      {{"--paper=-3"}, [](const Options& o) { return o.paper == -3; }, "negative integer"},
      {{"--paper=100"}, [](const Options& o) { return o.paper == 100; }, "any integer passes"},
      {{"--run", "extra", "--setup"}, [](const Options& o) { return o.run && !o.setup; }, "stops at non-option"},
      {{"--run", "--", "--setup"}, [](const Options& o) { return o.run && !o.setup; }, "stops after --"},
      {{"-", "--setup"}, [](const Options& o) { return !o.setup; }, "a lone dash is a non-option"},
      {{"--station", "Till 1", "--add-lan", "10.0.0.5:9101", "--password-stdin", "--uninstall-startup"},
       [](const Options& o) {
         return o.station == "Till 1" && o.addLan == "10.0.0.5:9101" && o.passwordStdin && o.uninstallStartup;
       },
       "mixed"},
      {{"--auto", "false"}, [](const Options& o) { return o.autoPrint; }, "a switch takes no next argument"},
      {{"--print-held"}, [](const Options& o) { return o.printHeld && o.printHeldJob.empty(); }, "print-held alone: all"},
      {{"--print-held", "12", "--config", "/c"},
       [](const Options& o) { return o.printHeld && o.printHeldJob == "12" && o.config == "/c"; }, "print-held JOB"},
      {{"--print-held=12"}, [](const Options& o) { return o.printHeld && o.printHeldJob == "12"; }, "print-held=JOB"},
      {{"--print-held", "--config", "/c"},
       [](const Options& o) { return o.printHeld && o.printHeldJob.empty() && o.config == "/c"; },
       "print-held before another option"},
      {{"--test"}, [](const Options& o) { return o.test && o.testPrinter.empty(); }, "test alone: every printer"},
      {{"--test", "7", "--config", "/c"},
       [](const Options& o) { return o.test && o.testPrinter == "7" && o.config == "/c"; }, "test ID"},
      {{"--test", "--config", "/c"},
       [](const Options& o) { return o.test && o.testPrinter.empty() && o.config == "/c"; }, "test before another option"},
      {{"--start-auto", "3"}, [](const Options& o) { return o.startAuto == "3"; }, "start-auto"},
  };
  for (const Case& c : cases) {
    ParseResult r = parse(c.args);
    // EXPECT rather than ASSERT, so one failing row doesn't hide the rows after it.
    EXPECT_EQ(r.status, ParseStatus::Ok) << c.what << ": " << r.message;
    EXPECT_TRUE(c.check(r.options)) << c.what;
  }
}

TEST(Options, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Messages name the option with a single dash however it was typed, so "--bogus" is reported as
  // "-bogus"; a syntax error quotes the argument unchanged. The twenty-digit paper value is a
  // well-formed number but exceeds the int64_t maximum of about 9.2e18, hence "value out of range"
  // instead of "parse error".
  const Case cases[] = {
      {{"--bogus"}, "flag provided but not defined: -bogus"},
      {{"--config"}, "flag needs an argument: -config"},
      {{"--paper", "eighty"}, "invalid value \"eighty\" for flag -paper: parse error"},
      {{"--paper=99999999999999999999"}, "invalid value \"99999999999999999999\" for flag -paper: value out of range"},
      {{"--setup=yes"}, "invalid boolean value \"yes\" for -setup: parse error"},
      {{"---setup"}, "bad flag syntax: ---setup"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const Case& c : cases) {
    ParseResult r = parse(c.args);
    // Naming the row by its first argument requires at least one argument in each row.
    EXPECT_EQ(r.status, ParseStatus::Error) << c.args[0];
    EXPECT_EQ(r.message, c.message);
  }
}

TEST(Options, HelpIsNotAnError) {
  for (const char* h : {"-h", "--help", "-help=1"}) {
    EXPECT_EQ(parse({h}).status, ParseStatus::Help) << h;
  }
}

TEST(Options, UsageListsEveryOptionWithHelpAndDefault) {
  std::string u = usage("agent", Platform::MacOS);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(u.rfind("Usage of agent:\n", 0), 0u);
  EXPECT_NE(u.find("  -paper int\n    \twith --add-*: paper width in mm (80 or 58) (default 80)\n"), std::string::npos);
  // An empty default adds nothing after the help text; the "(default: ...)" here belongs to the
  // text itself.
  EXPECT_NE(u.find("  -config string\n    \tconfig file path (default: next to the exe)\n"), std::string::npos);
  // A switch is listed without a value type after its name.
  EXPECT_NE(u.find("  -json\n    \twith --list-printers: print JSON {installed, default, registered}\n"),
            std::string::npos);
  for (const char* name : {"setup", "server", "user", "pass", "name", "list-printers", "add-printer", "add-lan", "auto",
                           "default", "test", "run", "install-service", "uninstall-service", "install-startup",
                           "version", "password-stdin", "station", "uninstall-startup", "stop-auto"}) {
    // The two spaces and dash anchor the name at its start, so "install-service" isn't satisfied
    // by the "uninstall-service" entry.
    EXPECT_NE(u.find(std::string("  -") + name), std::string::npos) << name;
  }
}

// Each platform's listing says what its options do there; macOS keeps its texts.
TEST(Options, UsageSpeaksOfThePlatform) {
  struct Case {
    Platform platform;
    // `lacks` catches wording of one platform leaking into the other's listing.
    std::vector<std::string> has, lacks;
  };
  // The Linux row bans "Windows service" and "Windows name" rather than plain "Windows", which its
  // own "Windows only; refused on Linux" texts contain.
  const std::vector<Case> cases = {
      {Platform::MacOS,
       {"\tinstall + start as a Windows service (Administrator)\n", "\tremove the Windows service\n",
        "\tstart automatically at user login (no admin)\n",
        "\tregister an installed (USB/Bluetooth/shared) printer by its Windows name\n",
        "\tconfig file path (default: next to the exe)\n", "\tremove the start-at-login entry\n"},
       {"systemd", "XDG"}},
      {Platform::Linux,
       {"\tWindows only; refused on Linux (use --install-startup)\n",
        "\tWindows only; refused on Linux (use --uninstall-startup)\n", "as a systemd user service",
        "by its CUPS queue name\n", "$XDG_DATA_HOME/kassora/config.json"},
       {"Windows service", "Windows name", "next to the exe"}},
  };
  for (const Case& c : cases) {
    std::string u = usage("agent", c.platform);
    for (const std::string& text : c.has) EXPECT_NE(u.find(text), std::string::npos) << text;
    for (const std::string& text : c.lacks) EXPECT_EQ(u.find(text), std::string::npos) << text;
  }
}

}  // namespace
