/*
 * Checks how the agent's status text becomes PrinterReport values, and how those become the
 * outcome texts, problem lines, card actions and page JSON. A test either parses a literal JSON
 * text or builds reports with failed() and changes the few fields it is about, so no agent or
 * printer takes part and the tests share no state. The cases vary error, which tells how a job
 * went, apart from condition, which tells how the printer is now, because the two can disagree.
 */
#include "printer_reports.h"

#include "agent_paths.h"
#include "printer_failures.h"
#include "report_texts.h"
#include "reports_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// Leaves printed at its default, which the tests count on being false. The time is fixed, so
// reports built here differ only by the arguments and by what a test changes afterwards.
PrinterReport failed(const std::string& condition, const std::string& error, int64_t job = 7) {
  PrinterReport r;
  r.printer_id = 3;
  r.name = "Counter";
  r.type = "lan";
  r.address = "127.0.0.1:9100";
  r.job_id = job;
  r.condition = condition;
  r.error = error;
  r.time = "2026-12-15T11:30:00Z";
  return r;
}

TEST(PrinterReports, ReadsTheAgentsStatusFile) {
  // The third entry has a name and nothing else. It must be dropped, not returned with default
  // values, hence two reports from three entries.
  auto reports = parse_printer_reports(
      R"({"printers":[{"address":"127.0.0.1:9100","confirmed":true,"error":"","job_id":7,"name":"Counter",)"
      R"("outcome":"printed","printer_id":3,"printer_status":"ready","time":"2026-12-15T11:30:00Z","type":"lan"},)"
      R"({"address":"Kitchen","confirmed":false,"error":"cups: stopped","job_id":9,"name":"Kitchen",)"
      R"("outcome":"failed","printer_id":4,"printer_status":"","time":"2026-12-15T11:31:00Z","type":"usb"},)"
      R"({"name":"no printer"}],"updated":"2026-12-15T11:31:00Z"})");
  // Stops the test on a wrong count, since the lines below index into the vector.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].printer_id, 3);
  // printed is derived from the "outcome" text, and condition is taken from "printer_status".
  EXPECT_TRUE(reports[0].printed);
  EXPECT_TRUE(reports[0].confirmed);
  EXPECT_EQ(reports[0].condition, "ready");
  EXPECT_EQ(reports[1].job_id, 9);
  EXPECT_FALSE(reports[1].printed);
  EXPECT_EQ(reports[1].error, "cups: stopped");

  // Empty text, cut-off JSON, a wrong top-level type, an object in place of the array and elements
  // that are not objects all give an empty list, with no exception.
  for (const char* text : {"", "{", "[]", R"({"printers":{}})", R"({"printers":[1,"x",null]})"})
    EXPECT_TRUE(parse_printer_reports(text).empty()) << text;
}

TEST(PrinterReports, StatusFileSitsBesideTheConfiguration) {
  EXPECT_EQ(status_file_path("/home/a/.local/share/kassora/config.json"), "/home/a/.local/share/kassora/status.json");
  // A bare file name has no folder part, so the result is placed in the current folder.
  EXPECT_EQ(status_file_path("config.json"), "./status.json");
}

TEST(PrinterReports, OutcomeAndConditionInBothLanguages) {
  struct Case {
    std::string condition, error;
    bool printed;
    std::string outcome_en, outcome_hi, condition_en;
  };
  const Case cases[] = {
      {"ready", "", true, "Printed", "Chhap gaya", "Ready"},
      {"", "", true, "Printed", "Chhap gaya", "Unknown"},
      {"paper near end", "", true, "Printed", "Chhap gaya", "Paper low"},
      {"out of paper", "printer out of paper", false, "Out of paper", "Printer mein kagaz khatam", "Out of paper"},
      {"cover open", "printer cover open", false, "Cover open", "Printer ka cover khula hai", "Cover open"},
      {"offline", "printer offline", false, "Printer offline", "Printer offline hai", "Offline"},
      {"ready", "printer out of paper while printing (127.0.0.1:9100)", false, "Out of paper",
       "Printer mein kagaz khatam", "Ready"},
      // The agent's technical text never reaches the cause; it stays for the details line.
      {"", "connect 127.0.0.1:9100: connection refused", false,
       "The printer refused the connection", "Printer ne connection mana kar diya", "Not reachable"},
      {"", "connect 127.0.0.1:9100: no answer within 5 s", false, "Nothing answers at 127.0.0.1:9100",
       "127.0.0.1:9100 par koi jawab nahi deta", "Not reachable"},
      {"", "connect 127.0.0.1:9100: no route to host", false, "Nothing answers at 127.0.0.1:9100",
       "127.0.0.1:9100 par koi jawab nahi deta", "Not reachable"},
      {"", "printer queue Counter is stopped: Paper jam", false, "The print queue is stopped",
       "Print queue ruki hui hai", "Unknown"},
      {"", "cups job 12 aborted", false, "Print failed", "Print nahi hua", "Unknown"},
      {"", "printer queue EPSON_TM-T20II no longer exists on this PC: set it up again", false,
       "This printer's print queue was removed: set it up again",
       "Is printer ki print queue hata di gayi hai: ise phir se set up karein", "Unknown"},
      {"", "printer queue Till: the printer is not connected, switched off or offline: Waiting for printer to become "
           "available.", false, "The printer is not connected, switched off or offline",
       "Printer juda nahi hai, band hai ya offline hai", "Unknown"},
      {"ready", "no confirmation", false, "Printer was ready but did not print",
       "Printer taiyaar tha, phir bhi print nahi hua", "Ready"},
  };
  for (const Case& c : cases) {
    // Rows with queue errors keep the lan type too: the outcome text recognises them by the error,
    // unlike queue_action, which also looks at the type.
    PrinterReport r = failed(c.condition, c.error);
    r.printed = c.printed;
    EXPECT_EQ(outcome_text(r).english, c.outcome_en) << c.condition << " " << c.error;
    EXPECT_EQ(outcome_text(r).hindi, c.outcome_hi) << c.condition << " " << c.error;
    EXPECT_EQ(condition_text(r).english, c.condition_en) << c.condition << " " << c.error;
  }
}

TEST(PrinterReports, EachFailureIsNewOnce) {
  PrinterReport paper_out = failed("out of paper", "printer out of paper", 7);
  PrinterReport printed = paper_out;
  printed.printed = true;
  printed.job_id = 8;

  // With no earlier reports, a failure counts as new.
  EXPECT_EQ(new_failures({}, {paper_out}).size(), 1u);
  EXPECT_TRUE(new_failures({paper_out}, {paper_out}).empty()) << "the same failure read again";
  EXPECT_TRUE(new_failures({}, {printed}).empty());

  PrinterReport next = paper_out;
  next.job_id = 9;
  EXPECT_EQ(new_failures({paper_out}, {next}).size(), 1u) << "another job failing";
  PrinterReport again = paper_out;
  // Job 7 again, but at 11:40 instead of 11:30: the job id alone does not identify a failure, the
  // time counts as well.
  again.time = "2026-12-15T11:40:00Z";
  EXPECT_EQ(new_failures({paper_out}, {again}).size(), 1u) << "the same job failing again later";
}

TEST(PrinterReports, ProblemsLastUntilThePrinterPrintsAgain) {
  PrinterReport paper_out = failed("out of paper", "printer out of paper");
  PrinterReport other = failed("", "connect 127.0.0.1:9: connection refused");
  // Without a name the line starts with the report's address, port 9100 from failed(), and not
  // with the port 9 address inside the error.
  other.name = "";
  auto problems = printer_problems({paper_out, other});
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].english, "Counter: Out of paper");
  EXPECT_EQ(problems[0].hindi, "Counter: Printer mein kagaz khatam");
  EXPECT_EQ(problems[1].english, "127.0.0.1:9100: The printer refused the connection");
  // Its last job printed, but it reports out of paper now (it holds receipts): still a problem.
  paper_out.printed = true;
  ASSERT_EQ(printer_problems({paper_out}).size(), 1u);
  EXPECT_EQ(printer_problems({paper_out})[0].english, "Counter: Out of paper");
  // The old error text is still set here; a printed job together with a ready condition is enough
  // to end the problem.
  paper_out.condition = "ready";
  EXPECT_TRUE(printer_problems({paper_out}).empty());
}

TEST(PrinterReports, CardsOfferWhatTheirQueueNeeds) {
  // A stopped or closed queue can be resumed and a removed one must be set up again. An aborted
  // job offers nothing, and neither does a lan printer, even when its error speaks of a stopped
  // queue.
  struct Case {
    std::string type, error, action;
  } cases[] = {
      {"usb", "printer queue EPSON_TM-T20II is stopped: Unable to send data to printer.", "resume"},
      {"windows", "printer queue Office is not accepting jobs: Closed", "resume"},
      {"usb", "printer queue EPSON_TM-T20II no longer exists on this PC: set it up again", "set_up"},
      {"usb", "printer queue Till: job aborted: Unable to send data to printer.", ""},
      {"lan", "printer queue is stopped", ""},
  };
  for (const Case& c : cases) {
    PrinterReport r = failed("", c.error);
    r.type = c.type;
    EXPECT_EQ(queue_action(r), c.action) << c.error;
    // The action must be present even when empty: a missing key would read as null, which does not
    // equal "".
    EXPECT_EQ(nlohmann::json::parse(printer_reports_json({r}).dump())[0]["action"], c.action);
  }
}

TEST(PrinterReports, PageGetsPlainCauseAndDetails) {
  PrinterReport r = failed("", "connect 127.0.0.1:9: connection refused");
  r.ref = "INV-000004";
  r.source = "invoice";
  auto page = nlohmann::json::parse(printer_reports_json({r}).dump());
  EXPECT_EQ(page[0]["outcome_en"], "The printer refused the connection");
  // The page gets the agent's error unchanged next to the plain cause.
  EXPECT_EQ(page[0]["details"], r.error);
  EXPECT_EQ(page[0]["ref"], "INV-000004");
  EXPECT_EQ(page[0]["source"], "invoice");
}

}  // namespace

TEST(PrinterReports, HeldReceiptsTakeTheirPrintersName) {
  std::string file = R"({"printers":[{"address":"127.0.0.1:9100","job_id":3,"name":"Counter","outcome":"printed",)"
                     R"("printer_id":7,"printer_status":"out of paper","type":"lan"}],)"
                     R"("held":{"lan 127.0.0.1:9100":[{"cause":"out of paper","job_id":4,"label":"INV-000004",)"
                     R"("since":"2026-12-15T11:30:00Z","source":"invoice"}],"lan 10.0.0.9:9100":[{"job_id":"x"},5]}})";
  std::vector<PrinterReport> held = parse_held_receipts(file);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_TRUE(held[0].held);
  EXPECT_EQ(held[0].address, "10.0.0.9:9100");  // a printer without an entry: its address, members by type
  // The job id "x" is text where a number belongs, so it becomes 0 and the receipt is still
  // listed.
  EXPECT_EQ(held[0].job_id, 0);
  EXPECT_EQ(held[1].name, "Counter");
  EXPECT_EQ(held[1].printer_id, 7);
  EXPECT_EQ(held[1].ref, "INV-000004");
  EXPECT_EQ(held[1].condition, "out of paper");
  EXPECT_TRUE(parse_held_receipts("[").empty());
}
