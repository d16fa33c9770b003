/*
 * Tests the printer actions in-process against a scripted server and a shell script that answers
 * for lpstat. The fixture puts that script first on PATH and leaves the configuration file absent
 * until pair() writes it, so a test picks the "not set up" or the "set up" branch by calling
 * pair() or not. captured() then runs one action and hands back its standard output and its error.
 * The server side is checked through the request log of `pos`, which keeps growing during a test,
 * so later checks compare counts or look at the last entry.
 */
#include "command_actions.h"

#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "api.h"
#include "config.h"
#include "files.h"
#include "scripted_pos.h"

namespace {

// A stand-in lpstat on PATH reporting two queues, the second one the default.
struct PrinterCommandsTest : ::testing::Test {
  ScriptedPos pos;
  ScratchDir dir;
  // Nothing creates this file during construction or SetUp, so loading it fails until pair() has
  // run. It must stay declared after `dir`, whose path it is built from.
  std::string configPath = dir / "config.json";
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";

  void SetUp() override {
    std::string bin = dir / "bin";
    mkdir(bin.c_str(), 0755);
    writeFile(bin + "/lpstat",
              "#!/bin/sh\n"
              "case \"$1\" in\n"
              "  -e) printf 'Front<&>Desk\\nKitchen\\n' ;;\n"
              "  -d) echo 'system default destination: Kitchen' ;;\n"
              "  *) exit 1 ;;\n"
              "esac\n");
    chmod((bin + "/lpstat").c_str(), 0755);
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  }
  // setenv changes the whole test process, so the old value has to come back before another test
  // reads PATH into its own `oldPath`.
  void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }

  // Station 0 with a token gives a configuration that the listings accept but registering and test
  // pages refuse. The URL is saved with a trailing slash, and request targets must still come out
  // as "print/printers" without a doubled one.
  void pair(int64_t station = 41, const std::string& token = "tok-1") {
    ASSERT_EQ(saveConfig(configPath, Config{pos.url() + "/", token, station, "Till <1>", "Corner & Co", 2}), nullptr);
  }

  // Without `err` the action must succeed. With it, the error is handed over unchecked, null
  // included, so the caller has to assert on it. The capture is ended before the expectation runs,
  // since a failure message printed earlier would land in the captured text.
  template <class F>
  std::string captured(F f, Error* err = nullptr) {
    testing::internal::CaptureStdout();
    Error e = f();
    std::string out = testing::internal::GetCapturedStdout();
    if (err) *err = e;
    else EXPECT_EQ(e, nullptr) << errorText(e);
    return out;
  }
};

TEST(PadRightTest, PadsByCharactersAndNeverCuts) {
  struct Case {
    std::string in;
    size_t width;
    std::string out;
  };
  // "Café" has five bytes but four characters, so width 6 adds two spaces where counting bytes
  // would add one. The surrogate's three bytes count as three characters, so width 4 adds one
  // space. The literal before "b" is split because b is a hex digit and would otherwise be read as
  // part of the \x80 escape.
  const Case cases[] = {
      {"lan", 9, "lan      "},
      {"", 3, "   "},
      {"exactly9!", 9, "exactly9!"},
      {"longer than nine", 9, "longer than nine"},
      {"Café", 6, "Café  "},  // é is two bytes, one character
      {"\xF0\x9F\x96\xA8", 3, "\xF0\x9F\x96\xA8  "},  // four bytes, one character
      // A byte that starts no valid sequence is one character (one U+FFFD),
      // as the decoder reads it, and is passed on unchanged.
      {"a\x80\x80" "b", 6, "a\x80\x80" "b  "},              // stray continuation bytes
      {"\xE2\x82", 4, "\xE2\x82  "},                      // sequence cut short
      {"\xC0\xAF", 4, "\xC0\xAF  "},                      // overlong
      {"\xED\xA0\x80", 4, "\xED\xA0\x80 "},             // surrogate
      {"\xFF", 2, "\xFF "},
  };
  for (const Case& c : cases) EXPECT_EQ(padRight(c.in, c.width), c.out) << c.in;
}

TEST_F(PrinterCommandsTest, JSONListingWithoutConfiguration) {
  // With no configuration the station keys are left out altogether, while "registered" is still
  // present as an empty list. The empty request log shows that the server is not asked.
  EXPECT_EQ(captured([&] { return listPrintersJSON(configPath); }),
            "{\"default\":\"Kitchen\",\"installed\":[\"Front\\u003c\\u0026\\u003eDesk\",\"Kitchen\"],"
            "\"registered\":[]}\n");
  EXPECT_TRUE(pos.requests().empty());
}

TEST_F(PrinterCommandsTest, JSONListingWhenSetUp) {
  // The second entry spells its keys "ID" and "Name" and lacks station_id and auto_print. It must
  // still be read, with null and false filled in, and the unknown "extra" of the first entry must
  // be dropped.
  pos.change([](ScriptedPos::Script& s) {
    s.printers = nlohmann::json::parse(R"([
      {"id": 3, "name": "Bar & Grill", "type": "lan", "address": "127.0.0.1:9100", "station_id": 41,
       "paper_mm": 80, "auto_print": true, "is_default": false, "extra": "ignored"},
      {"ID": 4, "Name": "Back", "type": "windows", "address": "Kitchen", "paper_mm": 58, "is_default": true}
    ])");
  });
  pair();
  // The comparison is on raw text, so it also fixes the key order, the compact form and the single
  // closing line feed.
  EXPECT_EQ(captured([&] { return listPrintersJSON(configPath); }),
            "{\"default\":\"Kitchen\",\"installed\":[\"Front\\u003c\\u0026\\u003eDesk\",\"Kitchen\"],"
            "\"registered\":["
            "{\"id\":3,\"name\":\"Bar \\u0026 Grill\",\"type\":\"lan\",\"address\":\"127.0.0.1:9100\","
            "\"station_id\":41,\"paper_mm\":80,\"auto_print\":true,\"is_default\":false},"
            "{\"id\":4,\"name\":\"Back\",\"type\":\"windows\",\"address\":\"Kitchen\","
            "\"station_id\":null,\"paper_mm\":58,\"auto_print\":false,\"is_default\":true}],"
            "\"station_id\":41,\"station_name\":\"Till \\u003c1\\u003e\",\"store\":\"Corner \\u0026 Co\"}\n");
  auto asked = pos.requests("print/printers");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "GET");
  EXPECT_EQ(asked[0].target, "print/printers?station_id=41");
  EXPECT_EQ(asked[0].authorization, "Bearer tok-1");
}

TEST_F(PrinterCommandsTest, JSONListingOfANullListAndStationZero) {
  // A JSON null in place of the list counts as no printers. Station 0 does not stop a listing: it
  // is sent in the query and written out as a number, not left out.
  pos.change([](ScriptedPos::Script& s) { s.printers = nullptr; });
  pair(0);
  std::string out = captured([&] { return listPrintersJSON(configPath); });
  EXPECT_NE(out.find("\"registered\":[],\"station_id\":0,"), std::string::npos) << out;
  EXPECT_EQ(pos.requests("print/printers")[0].target, "print/printers?station_id=0");
}

TEST_F(PrinterCommandsTest, ServerErrorsAreReturnedAndTheJSONListingWritesNothing) {
  pair(41, "stale-token");
  Error err;
  // The JSON line needs the server's answer before it can be written, so a failure leaves the
  // output empty. The text listing below writes the installed queues first and keeps them when the
  // server then refuses the token.
  EXPECT_EQ(captured([&] { return listPrintersJSON(configPath); }, &err), "");
  EXPECT_TRUE(errorIs(err, errUnauthorized));

  std::string text = captured([&] { return listPrintersText(configPath); }, &err);
  EXPECT_TRUE(errorIs(err, errUnauthorized));
  EXPECT_EQ(text, "Installed printers on this PC:\n  - Front<&>Desk\n  - Kitchen\n");
}

TEST_F(PrinterCommandsTest, TextListing) {
  // Three stages on one fixture: no configuration, set up with no printers, and set up with two.
  // The heading for the station appears from the second stage on.
  EXPECT_EQ(captured([&] { return listPrintersText(configPath); }),
            "Installed printers on this PC:\n  - Front<&>Desk\n  - Kitchen\n");

  pair();
  EXPECT_EQ(captured([&] { return listPrintersText(configPath); }),
            "Installed printers on this PC:\n  - Front<&>Desk\n  - Kitchen\n"
            "Registered for station #41:\n"
            "  (none) -> use --add-printer or --add-lan\n");

  pos.change([](ScriptedPos::Script& s) {
    s.printers = nlohmann::json::parse(R"([
      {"id": 3, "name": "Counter", "type": "lan", "address": "127.0.0.1", "paper_mm": 80, "auto_print": true},
      {"id": 12, "name": "Twenty-five characters!!!", "type": "bluetooth", "address": "A queue name longer than 25",
       "paper_mm": 58, "is_default": true}
    ])");
  });
  // Name, type and address are padded to 20, 9 and 25 characters, each followed by a space:
  // "Counter" gets 13 spaces plus the separator. The 25-character name and the 27-character
  // address overflow their columns and push the rest of the row right instead of being cut.
  EXPECT_EQ(captured([&] { return listPrintersText(configPath); }),
            "Installed printers on this PC:\n  - Front<&>Desk\n  - Kitchen\n"
            "Registered for station #41:\n"
            "  #3 Counter              lan       127.0.0.1                 paper=80mm auto=true default=false\n"
            "  #12 Twenty-five characters!!! bluetooth A queue name longer than 25 paper=58mm auto=false "
            "default=true\n");
}

TEST_F(PrinterCommandsTest, TextListingWithoutQueues) {
  setenv("PATH", oldPath.c_str(), 1);
  // An lpstat that exits with 1 is reported as having no queues and no default. It is no error, as
  // captured() is called without `err` here.
  writeFile(dir / "bin/lpstat", "#!/bin/sh\nexit 1\n");
  setenv("PATH", (dir / "bin" + ":" + oldPath).c_str(), 1);
  EXPECT_EQ(captured([&] { return listPrintersText(configPath); }), "Installed printers on this PC:\n  (none)\n");
  EXPECT_EQ(captured([&] { return listPrintersJSON(configPath); }),
            "{\"default\":\"\",\"installed\":[],\"registered\":[]}\n");
}

TEST_F(PrinterCommandsTest, RegistersPrinters) {
  struct Case {
    AddPrinterRequest req;
    std::string body;
    std::string line;
  };
  // The cases cover an empty name, which becomes the address, a `lan` that wins although `queue`
  // is set too, and a queue whose empty `type` is sent as "windows". A paper width of 100 is
  // passed on as given.
  const Case cases[] = {
      {{"192.168.1.50:9100", "", "", true, false, 80},
       R"({"address":"192.168.1.50:9100","auto_print":true,"is_default":false,"name":"192.168.1.50:9100",)"
       R"("paper_mm":80,"station_id":41,"type":"lan"})",
       "OK: printer #7 \"Saved 192.168.1.50:9100\" (lan 192.168.1.50:9100) registered, auto_print=true\n"},
      {{"10.0.0.9", "Kitchen", "LAN 10.0.0.9", false, true, 58},
       R"({"address":"10.0.0.9","auto_print":false,"is_default":true,"name":"LAN 10.0.0.9",)"
       R"("paper_mm":58,"station_id":41,"type":"lan"})",
       "OK: printer #7 \"Saved LAN 10.0.0.9\" (lan 10.0.0.9) registered, auto_print=false\n"},
      {{"", "Front<&>Desk", "", false, false, 100},
       R"({"address":"Front\u003c\u0026\u003eDesk","auto_print":false,"is_default":false,)"
       R"("name":"Front\u003c\u0026\u003eDesk","paper_mm":100,"station_id":41,"type":"windows"})",
       "OK: printer #7 \"Saved Front<&>Desk\" (windows Front<&>Desk) registered, auto_print=false\n"},
  };
  pair();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The name in the expected line starts with "Saved", which the request body does not contain,
    // so the line must have been built from the server's answer and not from the request.
    EXPECT_EQ(captured([&] { return addPrinter(configPath, c.req); }), c.line);
    auto sent = pos.requests("print/printers");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().method, "POST");
    EXPECT_EQ(sent.back().body, c.body);
  }
}

TEST_F(PrinterCommandsTest, RegisteringAndTestingNeedACompleteConfiguration) {
  Error err;
  captured([&] { return addPrinter(configPath, {"10.0.0.9", "", "", false, false, 80}); }, &err);
  // A missing file puts the load error between the parentheses. A file that loads but holds
  // station 0 has no such error, so the message below shows <nil> there. Neither case may reach
  // the server.
  EXPECT_EQ(errorText(err), "not set up yet (open " + configPath + ": no such file or directory): run with --setup first");
  pair(0);
  captured([&] { return queueTestPages(configPath); }, &err);
  EXPECT_EQ(errorText(err), "not set up yet (<nil>): run with --setup first");
  EXPECT_TRUE(pos.requests().empty());
}

TEST_F(PrinterCommandsTest, TestPagesStopAtTheFirstFailure) {
  pair();
  // A station without printers gets a message on standard output and a null error, so it does not
  // count as a failure.
  EXPECT_EQ(captured([&] { return queueTestPages(configPath); }), "no printers registered for this station\n");

  pos.change([](ScriptedPos::Script& s) {
    s.printers = nlohmann::json::parse(R"([
      {"id": 3, "name": "Counter", "type": "lan", "address": "127.0.0.1"},
      {"id": 4, "name": "Kitchen", "type": "windows", "address": "Kitchen"},
      {"id": 5, "name": "Bar", "type": "lan", "address": "127.0.0.2"}
    ])");
  });
  pos.change([](ScriptedPos::Script& s) { s.failingTestPages = {4}; });
  Error err;
  EXPECT_EQ(captured([&] { return queueTestPages(configPath); }, &err), "test page queued for #3 Counter\n");
  // The server turns the job down in the body of an HTTP 200 answer, so a check of the status code
  // alone would take this page as queued.
  EXPECT_EQ(errorText(err), "POST print/jobs: HTTP 200: printer offline");
  auto jobs = pos.requests("print/jobs");
  // Two jobs were sent, for printers 3 and 4. Printer 5 comes after the failing one and must not
  // have been tried.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].body, R"({"printer_id":3,"source":"test"})");
  EXPECT_EQ(jobs[1].body, R"({"printer_id":4,"source":"test"})");

  pos.change([](ScriptedPos::Script& s) { s.failingTestPages.clear(); });
  EXPECT_EQ(captured([&] { return queueTestPages(configPath); }),
            "test page queued for #3 Counter\ntest page queued for #4 Kitchen\ntest page queued for #5 Bar\n");

  // One printer by its id: only that one gets a page; an id the station does not have queues nothing.
  struct Case {
    std::string printer, out, error;
  };
  for (const Case& c : std::vector<Case>{{"5", "test page queued for #5 Bar\n", ""},
                                         {"#4", "test page queued for #4 Kitchen\n", ""},
                                         {"9", "", "no printer \"9\" is registered for this station"}}) {
    // The log still holds the jobs of the earlier runs, so the count is taken before each case and
    // compared with the count after it.
    size_t before = pos.requests("print/jobs").size();
    Error one;
    EXPECT_EQ(captured([&] { return queueTestPages(configPath, c.printer); }, &one), c.out) << c.printer;
    EXPECT_EQ(one ? errorText(one) : "", c.error) << c.printer;
    auto after = pos.requests("print/jobs");
    // A success adds exactly one job and an unknown id adds none. For "#4" the leading # is
    // stripped, so the body below must carry the plain number 4.
    ASSERT_EQ(after.size(), before + (c.out.empty() ? 0 : 1)) << c.printer;
    if (!c.out.empty()) {
      std::string id = c.printer[0] == '#' ? c.printer.substr(1) : c.printer;
      EXPECT_EQ(after.back().body, R"({"printer_id":)" + id + R"(,"source":"test"})");
    }
  }
}

}  // namespace
