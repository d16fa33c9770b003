// The status file across agent runs: a restarted agent keeps each printer's
// last job as it was, and starts afresh from a file it cannot read.
#include "status_file.h"

#include <gtest/gtest.h>

#include "files.h"

namespace {

nlohmann::json printersIn(const std::string& text) { return nlohmann::json::parse(text)["printers"]; }

TEST(StatusFile, RestartedAgentKeepsEachPrinterAsItWas) {
  ScratchDir dir;
  std::string path = dir / "status.json";
  // An earlier run's file: a failed job on one printer, a printed one on another.
  const std::string earlier =
      R"J({"printers":[)J"
      R"J({"address":"127.0.0.1:9100","confirmed":false,"error":"printer out of paper (127.0.0.1:9100)","job_id":7,)J"
      R"J("label":"INV-000007","name":"Counter","outcome":"failed","printer_id":3,"printer_status":"out of paper",)J"
      R"J("ref_id":7,"source":"invoice",)J"
      R"J("time":"2026-01-02T03:04:05Z","type":"lan","unconfirmed":""},)J"
      R"J({"address":"Kitchen","confirmed":true,"error":"","job_id":6,"label":"job 6","name":"Kitchen",)J"
      R"J("outcome":"printed","printer_id":4,"printer_status":"","ref_id":null,"source":"test",)J"
      R"J("time":"2026-01-02T03:00:00Z","type":"usb",)J"
      R"J("unconfirmed":"no answer to GS r"}],)J"
      R"J("updated":"2026-01-02T03:04:05Z"})J";
  writeFile(path, earlier);

  StatusBoard board;
  ASSERT_EQ(openStatusBoard(board, path), nullptr);
  EXPECT_EQ(printersIn(statusJSON(board)), printersIn(earlier)) << "every member read back as written";

  // A job on the second printer: the first one's entry stays, time and all, so
  // its failure does not read as a new one.
  PrinterReport next;
  next.printer = {4, "Kitchen", "usb", "Kitchen"};
  next.jobID = 8;
  next.printed = true;
  next.confirmed = true;
  ASSERT_EQ(reportStatus(board, next), nullptr);
  nlohmann::json now = printersIn(readFile(path));
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0], printersIn(earlier)[0]);
  EXPECT_EQ(now[1]["job_id"], 8);
  EXPECT_NE(now[1]["time"], "2026-01-02T03:00:00Z");
}

// Outside texts are cut when stored: printer names of 60 KB on 21 jobs keep
// the file far below the 1 MiB its readers accept, and a restart reads it.
TEST(StatusFile, LongOutsideTextsAreCut) {
  ScratchDir dir;
  std::string path = dir / "status.json";
  StatusBoard board;
  ASSERT_EQ(openStatusBoard(board, path), nullptr);
  const std::string longName(60000, 'n'), longAddress = "10.0.0.1:9100" + std::string(60000, 'a');
  for (int i = 0; i < 21; ++i) {
    PrinterReport r;
    r.printer = {i + 1, longName + std::to_string(i), "lan", longAddress + std::to_string(i)};
    r.jobID = i + 1;
    r.label = std::string(60000, 'l');
    r.error = "printer out of paper (" + r.printer.address + ")";
    ASSERT_EQ(reportStatus(board, r), nullptr);
    std::vector<HeldJob> held(1);
    held[0].jobID = 100 + i;
    held[0].label = std::string(60000, 'h');
    ASSERT_EQ(reportHeld(board, r.printer, held), nullptr);
  }
  std::string text = readFile(path);
  EXPECT_LT(text.size(), 200000u);
  nlohmann::json j = nlohmann::json::parse(text);
  EXPECT_EQ(j["printers"][0]["name"].get<std::string>(), std::string(200, 'n'));
  Result<std::vector<PrinterReport>> again = readStatusFile(path);
  ASSERT_TRUE(again.ok()) << errorText(again.err);
  EXPECT_EQ(again.value.size(), 21u);
}

TEST(StatusFile, UnreadableFileStartsAnEmptyBoard) {
  struct Case {
    const char* text;  // nullptr: no file
    bool error;
  };
  const Case cases[] = {
      {nullptr, false},
      {R"({"printers":[{"address":"127.0.0.1:9100","ty)", true},  // cut short
      {"[]", true},
      {R"({"updated":"2026-01-02T03:04:05Z"})", true},
      // Entries without a printer, or with a member of the wrong type, are skipped.
      {R"({"printers":[7,{"address":"","type":"lan"},{"address":"a:1","type":"lan","job_id":"seven"}]})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "no file");
    ScratchDir dir;
    std::string path = dir / "status.json";
    if (c.text) writeFile(path, c.text);
    StatusBoard board;
    Error err = openStatusBoard(board, path);
    EXPECT_EQ(err != nullptr, c.error) << errorText(err);
    if (err) EXPECT_NE(errorText(err).find(path), std::string::npos) << errorText(err);
    EXPECT_EQ(printersIn(statusJSON(board)), nlohmann::json::array());
    // The next job writes a whole file again.
    PrinterReport r;
    r.printer = {1, "Counter", "lan", "127.0.0.1:9100"};
    r.jobID = 1;
    r.printed = true;
    ASSERT_EQ(reportStatus(board, r), nullptr);
    EXPECT_EQ(printersIn(readFile(path)).size(), 1u);
  }
}

TEST(StatusFile, HeldReceiptsAndTheLastTwentyJobs) {
  ScratchDir dir;
  StatusBoard board;
  ASSERT_EQ(openStatusBoard(board, dir / "status.json"), nullptr);
  Printer counter{1, "Counter", "lan", "127.0.0.1:9100"};
  HeldJob h;
  h.jobID = 5;
  h.cause = "out of paper";
  ASSERT_EQ(reportHeld(board, counter, {h}), nullptr);
  std::string since = board.held[printerKey(counter)][0].since;
  EXPECT_FALSE(since.empty());
  h.since = "later";
  ASSERT_EQ(reportHeld(board, counter, {h}), nullptr);
  EXPECT_EQ(board.held[printerKey(counter)][0].since, since) << "held since it was first held";

  for (int64_t id = 1; id <= 25; ++id) {
    PrinterReport r;
    r.printer = counter;
    r.jobID = id;
    r.printed = true;
    ASSERT_EQ(reportStatus(board, r), nullptr);
  }
  nlohmann::json file = nlohmann::json::parse(readFile(dir / "status.json"));
  EXPECT_EQ(file["held"], nlohmann::json::object()) << "job 5 printed: no longer held";
  ASSERT_EQ(file["recent"].size(), kRecentJobs);
  EXPECT_EQ(file["recent"][0]["job_id"], 25);
  // A restarted agent carries the recent jobs on, not what it held.
  StatusBoard again;
  ASSERT_EQ(openStatusBoard(again, dir / "status.json"), nullptr);
  EXPECT_EQ(again.recent.size(), kRecentJobs);
  EXPECT_EQ(again.recent.front().jobID, 25);
}

TEST(StatusFile, ReceiptLabels) {
  struct Case {
    std::string preview, source;
    std::optional<int64_t> ref;
    std::string label;
  };
  const Case cases[] = {
      {"Demo Store\nInvoice INV-000004\n2026-12-15", "invoice", 4, "INV-000004"},
      {"Bill B-12 total 40.00", "invoice", 12, "B-12"},
      {"Total 1-2 items", "invoice", 9, "invoice 9"},  // not letters before the dash
      {"", "test", std::nullopt, "job 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(receiptLabel(c.preview, c.source, c.ref, 3), c.label) << c.preview;
}

}  // namespace
