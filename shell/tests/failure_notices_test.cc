/*
 * Checks how printer reports become desktop notices, and the text helpers that make outside text
 * fit to show. A NoticeBoard carries the state between calls: start takes the reports that are
 * already known, read takes the reports of one reading of the file, and due returns the notices to
 * show at a given time. The time is passed in, so the tests step through minutes without sleeping.
 * Reports come from small builders in which address and job tell one failure from another.
 */
#include "failure_notices.h"

#include <gtest/gtest.h>

#include "plain_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// The limit counts code points and includes the ellipsis: ten digits at a limit of 5 keep four and
// the mark. Runs of white space shrink to one space before the cut, and a space left at the cut is
// dropped, so "abc   def" gives "abc" and the mark. Only the control character of an escape
// sequence goes; its printable rest, "[31m", stays.
TEST(PlainText, OneSafeLine) {
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"Counter", 40, "Counter"},
      {"  Counter \n\t printer  ", 40, "Counter printer"},
      {"abc\u202Edcba", 40, "abcdcba"},                             // right-to-left override
      {"\u2066x\u2069\u200F\u061C\u202Ay\u202C", 40, "xy"},         // isolates, marks, embeddings
      {"bell\a\x1b[31mred\x7f\u0085", 40, "bell[31mred"},           // C0, DEL, C1
      {"line\u2028sep", 40, "line sep"},
      {"bad \xff\xfe bytes", 40, "bad \uFFFD\uFFFD bytes"},
      {"0123456789", 5, "0123\u2026"},
      {"\u0915\u093E\u0917\u091C\u093C", 3, "\u0915\u093E\u2026"},  // cut by code point, not byte
      {"abc   def", 5, "abc\u2026"},                                  // no space before the ellipsis
      {std::string(100000, 'x'), 200, std::string(199, 'x') + "\u2026"},
  };
  // The input is shortened in the failure message, since one case is 100000 characters long.
  for (const Case& c : cases) EXPECT_EQ(plain_line(c.in, c.max), c.out) << c.in.substr(0, 40);
  EXPECT_EQ(escape_markup("<b>x</b> & <a href='u'>"), "&lt;b&gt;x&lt;/b&gt; &amp; &lt;a href=&#39;u&#39;&gt;");
}

// The job number also sets the seconds of the time, so reports for different jobs differ in both:
// job 3 gives 11:30:13. Keep jobs below 50, or the seconds pass 59.
PrinterReport failure(const std::string& address, int64_t job, const std::string& condition = "out of paper") {
  PrinterReport r;
  r.printer_id = 3;
  r.name = "Counter";
  r.type = "lan";
  r.address = address;
  r.job_id = job;
  r.condition = condition;
  r.error = "printer " + condition + " (" + address + ")";
  r.time = "2026-12-15T11:30:" + std::to_string(10 + job) + "Z";
  return r;
}

// Starts from a failure so that both kinds name the same printer, then marks it printed and clears
// the error.
PrinterReport printed(const std::string& address, int64_t job) {
  PrinterReport r = failure(address, job, "ready");
  r.printed = true;
  r.error.clear();
  return r;
}

TEST(FailureNotices, EachFailureIsRaisedOnceWhateverTheFileDoes) {
  NoticeBoard board;
  PrinterReport old = failure("10.0.0.1:9100", 1);
  // Failures handed over at the start count as already known, so reading the same one afterwards
  // raises nothing.
  notice_board_start(board, {old});
  auto t = Clock::now();
  notice_board_read(board, {old});
  EXPECT_TRUE(notice_board_due(board, t).empty()) << "a failure from before the start";

  PrinterReport a = failure("10.0.0.1:9100", 2), b = failure("10.0.0.1:9100", 3);
  a.ref = "INV-000004";
  notice_board_read(board, {a});
  auto due = notice_board_due(board, t);
  ASSERT_EQ(due.size(), 1u);
  // The id is built from type and address, not from the job, so a later notice for this printer
  // carries the same id.
  EXPECT_EQ(due[0].id, "print-failed lan 10.0.0.1:9100");
  EXPECT_EQ(due[0].title, "Print failed / Print nahi hua");
  EXPECT_EQ(due[0].body, "INV-000004 did not print on Counter: Out of paper\n"
                         "INV-000004 Counter par print nahi hua: Printer mein kagaz khatam");
  // b is new once; then the file flips between failures it held before.
  t += std::chrono::minutes(5);
  notice_board_read(board, {b});
  EXPECT_EQ(notice_board_due(board, t).size(), 1u);
  // The board must remember more than the last reading, as each of these failures was absent from
  // some reading in between. The last round brings all three together in another order.
  for (const auto& now : {std::vector<PrinterReport>{a}, {b}, {old}, {a}, {b, a, old}}) {
    notice_board_read(board, now);
    // Five minutes on, the budget per minute has room again, so an empty list means that nothing
    // was raised, not that it is waiting.
    EXPECT_TRUE(notice_board_due(board, t + std::chrono::minutes(5)).empty());
  }
}

TEST(FailureNotices, GroupedPerPrinterUntilItPrints) {
  NoticeBoard board;
  auto t = Clock::now();
  // Three readings pass before due is asked, each holding only its own job, yet the count in the
  // single notice reaches 3.
  for (int64_t job = 1; job <= 3; ++job) notice_board_read(board, {failure("10.0.0.1:9100", job)});
  auto due = notice_board_due(board, t);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].body, "3 receipts did not print on Counter: Out of paper\n"
                         "3 bill Counter par print nahi hue: Printer mein kagaz khatam");
  // A printed job closes the group. The next failure is then told by itself instead of being added
  // to the three before it.
  notice_board_read(board, {printed("10.0.0.1:9100", 4)});
  PrinterReport test = failure("10.0.0.1:9100", 5, "cover open");
  // The source changes the wording: "Test page" takes the place of a receipt or its reference.
  test.source = "test";
  notice_board_read(board, {test});
  due = notice_board_due(board, t + std::chrono::minutes(1));
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].body.substr(0, due[0].body.find('\n')), "Test page did not print on Counter: Cover open");
}

TEST(FailureNotices, HeldReceiptsAreNamedAsWaitingAndCountedPerPrinter) {
  NoticeBoard board;
  auto t = Clock::now();
  PrinterReport last = printed("10.0.0.1:9100", 1);  // the printer's entry: its last job printed
  notice_board_start(board, {last});
  // A held report is a failure with held set. It stands beside the printer's own entry under the
  // same address, so one reading can bring several reports for one printer.
  auto held = [](int64_t job) {
    PrinterReport h = failure("10.0.0.1:9100", job);
    h.held = true;
    h.ref = "INV-00000" + std::to_string(job);
    return h;
  };
  notice_board_read(board, {last, held(2)});
  auto due = notice_board_due(board, t);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].title, "Receipt waiting / Bill ruka hua");
  EXPECT_EQ(due[0].body.substr(0, due[0].body.find('\n')),
            "INV-000002 is waiting on Counter: Out of paper. It prints by itself when the printer is ready.");
  // Read again and again while it waits: a second receipt makes two, nothing else is raised.
  notice_board_read(board, {last, held(2)});
  // Job 2 has now been read three times but counts once: with job 3 the notice says 2. The count
  // also carries on after the first notice was handed out.
  notice_board_read(board, {last, held(2), held(3)});
  due = notice_board_due(board, t + std::chrono::minutes(1));
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].id, "print-failed lan 10.0.0.1:9100") << "replaces the earlier one";
  EXPECT_EQ(due[0].body.substr(0, due[0].body.find('\n')),
            "2 receipts waiting on Counter: Out of paper. It prints by itself when the printer is ready.");
  notice_board_read(board, {last, held(2), held(3)});
  EXPECT_TRUE(notice_board_due(board, t + std::chrono::minutes(2)).empty());
}

TEST(FailureNotices, AFewAMinuteAndOneSummaryForMany) {
  NoticeBoard board;
  auto t = Clock::now();
  std::vector<PrinterReport> many;
  // All 200 share job number 1, so it is the address that keeps them apart as separate failures.
  for (int i = 0; i < 200; ++i) many.push_back(failure("10.0.1." + std::to_string(i) + ":9100", 1));
  notice_board_read(board, many);
  auto due = notice_board_due(board, t);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].id, "print-failed-many");
  EXPECT_EQ(due[0].body.substr(0, due[0].body.find('\n')),
            "200 receipts did not print on 200 printers. Open printer setup to see them.");

  // Two more printers fail: within the minute's budget, each its own notice.
  notice_board_read(board, {failure("10.0.2.1:9100", 1), failure("10.0.2.2:9100", 1)});
  // With the summary at t, these two make three notices inside one minute, which uses up the
  // budget.
  EXPECT_EQ(notice_board_due(board, t + std::chrono::seconds(2)).size(), 2u);
  // The minute's budget is spent: the next news waits, then comes.
  notice_board_read(board, {failure("10.0.2.3:9100", 1)});
  EXPECT_TRUE(notice_board_due(board, t + std::chrono::seconds(4)).empty());
  // At 61 s the summary from t is more than a minute old, while the two from t + 2 s are not. The
  // waiting failure comes out without being read again.
  EXPECT_EQ(notice_board_due(board, t + std::chrono::seconds(61)).size(), 1u);
}

TEST(FailureNotices, ServerTextsArrivePlain) {
  NoticeBoard board;
  // The condition is left empty and the error is no known text, so the body falls back to "Print
  // failed".
  PrinterReport r = failure("10.0.0.1:9100", 1, "");
  r.name = "<b>Counter</b> <img src=x>\u202E" + std::string(300, 'n');
  r.ref = "<a href='https://x'>INV</a>";
  r.error = "weird";
  notice_board_read(board, {r});
  auto due = notice_board_due(board, Clock::now());
  ASSERT_EQ(due.size(), 1u);
  const std::string& body = due[0].body;
  // Markup in the name or reference has to arrive escaped, so that it shows as text; the direction
  // override is removed altogether.
  EXPECT_EQ(body.find('<'), std::string::npos) << body;
  EXPECT_EQ(body.find("\u202E"), std::string::npos) << body;
  EXPECT_NE(body.find("&lt;a href=&#39;https://x&#39;&gt;INV&lt;/a&gt;"), std::string::npos) << body;
  EXPECT_NE(body.find("\u2026: Print failed\n"), std::string::npos) << "a long name is cut: " << body;
  // The size is in bytes and covers both language lines, with escapes counted at their full
  // length. The name's 300 letters, uncut in both, would already take 600.
  EXPECT_LT(body.size(), 700u);
}

}  // namespace
