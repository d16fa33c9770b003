/*
 * Turns successive reads of printer reports into a limited flow of notifications.
 * notice_board_start marks the first read as known, and has to run before notice_board_read or old
 * failures would be raised as new. Each later read files its unseen reports into per-printer
 * groups, and notice_board_due turns the groups with news into notices. All state is in the
 * caller's NoticeBoard.
 */
#include "failure_notices.h"

#include "plain_text.h"
#include "report_texts.h"

namespace {

// Long enough for a real printer name or invoice number, short enough that a
// hostile one cannot push the cause out of the notification.
constexpr size_t kNameChars = 40;
constexpr size_t kRefChars = 32;
constexpr size_t kLineChars = 200;
// Failures remembered, so a file flipping between old entries raises nothing.
constexpr size_t kKnownLimit = 4096;

constexpr const char* kTitle = "Print failed / Print nahi hua";
constexpr const char* kHeldTitle = "Receipt waiting / Bill ruka hua";

// Identifies one outcome of one job. The held or printed prefix makes a job that was held and then
// fails count as a new entry, and the line breaks keep neighbouring fields apart: printer 1 with
// job 12 differs from printer 11 with job 2.
std::string failure_key(const PrinterReport& r) {
  return std::string(r.held ? "held\n" : r.printed ? "printed\n" : "") + r.type + "\n" + r.address + "\n" + std::to_string(r.printer_id) + "\n" + std::to_string(r.job_id) + "\n" +
         r.time;
}

std::string printer_key(const PrinterReport& r) { return r.type + "\n" + r.address; }

// Keeps the set and the queue in step: a key enters the queue only when the set did not have it,
// so each is queued once. Past the limit the oldest key is forgotten; seeing a key again does not
// renew its place.
void remember(NoticeBoard& board, const std::string& key) {
  if (!board.known.insert(key).second) return;
  board.known_order.push_back(key);
  if (board.known_order.size() > kKnownLimit) {
    board.known.erase(board.known_order.front());
    board.known_order.pop_front();
  }
}

std::string escaped_body(const std::string& english, const std::string& hindi) {
  // Each line is shortened before it is escaped, so the limit counts readable characters and a cut
  // cannot split an escape sequence.
  return escape_markup(plain_line(english, kLineChars)) + "\n" + escape_markup(plain_line(hindi, kLineChars));
}

// What the failed job was, as the cashier knows it.
TextPair job_name(const PrinterReport& r) {
  if (r.source == "test") return {"Test page", "Test page"};
  std::string ref = plain_line(r.ref, kRefChars);
  if (!ref.empty()) return {ref, ref};
  return {"Ek bill", "A receipt"};
}

}  // namespace

void notice_board_start(NoticeBoard& board, const std::vector<PrinterReport>& reports) {
  for (const PrinterReport& r : reports) remember(board, failure_key(r));
}

void notice_board_read(NoticeBoard& board, const std::vector<PrinterReport>& reports) {
  for (const PrinterReport& r : reports) {
    auto group = board.groups.find(printer_key(r));
    std::string key = failure_key(r);
    if (board.known.count(key)) continue;
    remember(board, key);
    // A job that printed since: the printer's count starts again.
    if (r.printed) {
      // Reports are taken in list order, so failed, failed, printed, failed leaves a count of 1.
      if (group != board.groups.end()) group->second.failures = 0;
      continue;
    }
    NoticeBoard::Group& g = board.groups[printer_key(r)];
    // The count runs on across notices until a print resets it, while the cause shown comes from
    // the newest failure alone. After a notice for 2 failures, one more gives "3 receipts".
    g.failures += 1;
    g.latest = r;
    g.news = true;
  }
}

Notice printer_notice(const NoticeBoard::Group& group) {
  const PrinterReport& r = group.latest;
  std::string printer = plain_line(printer_label(r), kNameChars);
  TextPair cause = cause_text(r);
  std::string english, hindi;
  if (r.held) {
    // Held, not lost: it prints by itself once the printer is ready.
    std::string n = std::to_string(group.failures);
    TextPair job = job_name(r);
    english = group.failures <= 1 ? job.english + " is waiting on " + printer + ": " + cause.english
                                  : n + " receipts waiting on " + printer + ": " + cause.english;
    hindi = group.failures <= 1 ? job.hindi + " " + printer + " par ruka hua hai: " + cause.hindi
                                : n + " bill " + printer + " par ruke hue hain: " + cause.hindi;
    english += ". It prints by itself when the printer is ready.";
    hindi += ". Printer theek hote hi apne aap print hoga.";
    // The id depends only on the printer, so a later notice replaces the earlier one, also when a
    // held job turns into a failed one.
    return {"print-failed " + r.type + " " + r.address, kHeldTitle, escaped_body(english, hindi)};
  }
  if (group.failures <= 1) {
    TextPair job = job_name(r);
    english = job.english + " did not print on " + printer + ": " + cause.english;
    hindi = job.hindi + " " + printer + " par print nahi hua: " + cause.hindi;
  } else {
    std::string n = std::to_string(group.failures);
    english = n + " receipts did not print on " + printer + ": " + cause.english;
    hindi = n + " bill " + printer + " par print nahi hue: " + cause.hindi;
  }
  return {"print-failed " + r.type + " " + r.address, kTitle, escaped_body(english, hindi)};
}

// Limits by a sliding minute: send times older than that leave the front of the queue, which
// relies on `now` not going backwards between calls.
std::vector<Notice> notice_board_due(NoticeBoard& board, std::chrono::steady_clock::time_point now) {
  while (!board.sent.empty() && now - board.sent.front() >= std::chrono::minutes(1)) board.sent.pop_front();
  std::vector<NoticeBoard::Group*> news;
  for (auto& [key, group] : board.groups)
    if (group.news) news.push_back(&group);
  std::vector<Notice> due;
  // The min keeps the unsigned subtraction from wrapping around to a huge allowance.
  size_t room = kNoticesPerMinute - std::min(kNoticesPerMinute, board.sent.size());
  // Returning here leaves the news flags set, so a later call picks the same groups up again.
  if (news.empty() || room == 0) return due;
  // With one notice sent in the last minute there is room for 2: two printers get a notice each,
  // three share one summary.
  if (news.size() <= room) {
    for (NoticeBoard::Group* group : news) due.push_back(printer_notice(*group));
  } else {
    int receipts = 0;
    for (NoticeBoard::Group* group : news) receipts += group->failures;
    std::string printers = std::to_string(news.size()), count = std::to_string(receipts);
    due.push_back({"print-failed-many", kTitle,
                   escaped_body(count + " receipts did not print on " + printers +
                                    " printers. Open printer setup to see them.",
                                count + " bill " + printers + " printer par print nahi hue. Printer setup kholein.")});
  }
  for (NoticeBoard::Group* group : news) group->news = false;
  // A summary takes a single place in the minute, however many printers it covers.
  for (size_t i = 0; i < due.size(); ++i) board.sent.push_back(now);
  return due;
}
