#include "printer_reports.h"

#include <gtest/gtest.h>

namespace {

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
  auto reports = parse_printer_reports(
      R"({"printers":[{"address":"127.0.0.1:9100","confirmed":true,"error":"","job_id":7,"name":"Counter",)"
      R"("outcome":"printed","printer_id":3,"printer_status":"ready","time":"2026-12-15T11:30:00Z","type":"lan"},)"
      R"({"address":"Kitchen","confirmed":false,"error":"cups: stopped","job_id":9,"name":"Kitchen",)"
      R"("outcome":"failed","printer_id":4,"printer_status":"","time":"2026-12-15T11:31:00Z","type":"usb"},)"
      R"({"name":"no printer"}],"updated":"2026-12-15T11:31:00Z"})");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].printer_id, 3);
  EXPECT_TRUE(reports[0].printed);
  EXPECT_TRUE(reports[0].confirmed);
  EXPECT_EQ(reports[0].condition, "ready");
  EXPECT_EQ(reports[1].job_id, 9);
  EXPECT_FALSE(reports[1].printed);
  EXPECT_EQ(reports[1].error, "cups: stopped");

  for (const char* text : {"", "{", "[]", R"({"printers":{}})", R"({"printers":[1,"x",null]})"})
    EXPECT_TRUE(parse_printer_reports(text).empty()) << text;
}

TEST(PrinterReports, StatusFileSitsBesideTheConfiguration) {
  EXPECT_EQ(status_file_path("/home/a/.local/share/kassora/config.json"), "/home/a/.local/share/kassora/status.json");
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
      {"out of paper", "printer out of paper", false, "Printer out of paper", "Printer mein kagaz khatam", "Out of paper"},
      {"cover open", "printer cover open", false, "Printer cover open", "Printer ka cover khula hai", "Cover open"},
      {"offline", "printer offline", false, "Printer offline", "Printer offline hai", "Offline"},
      {"", "connect 127.0.0.1:9: Connection refused", false,
       "Printer not reachable (connect 127.0.0.1:9: Connection refused)", "Printer tak nahi pahunch paaye",
       "Not reachable"},
      {"", "cups job 12 aborted", false, "cups job 12 aborted", "Print nahi hua", "Unknown"},
      {"ready", "no confirmation", false, "no confirmation", "Print nahi hua", "Ready"},
  };
  for (const Case& c : cases) {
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

  EXPECT_EQ(new_failures({}, {paper_out}).size(), 1u);
  EXPECT_TRUE(new_failures({paper_out}, {paper_out}).empty()) << "the same failure read again";
  EXPECT_TRUE(new_failures({}, {printed}).empty());

  PrinterReport next = paper_out;
  next.job_id = 9;
  EXPECT_EQ(new_failures({paper_out}, {next}).size(), 1u) << "another job failing";
  PrinterReport again = paper_out;
  again.time = "2026-12-15T11:40:00Z";
  EXPECT_EQ(new_failures({paper_out}, {again}).size(), 1u) << "the same job failing again later";
}

TEST(PrinterReports, ProblemsLastUntilThePrinterPrintsAgain) {
  PrinterReport paper_out = failed("out of paper", "printer out of paper");
  EXPECT_EQ(printer_problems({paper_out}), "Counter: Printer out of paper");
  PrinterReport other = failed("", "connect 127.0.0.1:9: refused");
  other.name = "Bar";
  EXPECT_EQ(printer_problems({paper_out, other}),
            "Counter: Printer out of paper; Bar: Printer not reachable");
  paper_out.printed = true;
  EXPECT_EQ(printer_problems({paper_out}), "");
}

}  // namespace
