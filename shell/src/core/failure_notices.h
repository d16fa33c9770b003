#pragma once
// Which desktop notifications the failed prints in the agent's status file
// call for, and their texts. Each failure is raised once, however the file
// changes between reads; failures are grouped per printer ("3 receipts did not
// print on Counter"); at most a few notifications go out a minute, and when
// more printers have news than that allows, one notification sums them up.

#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "printer_reports.h"

/// A notification to send: a newer one with the same id replaces the older.
struct Notice {
  std::string id, title, body;  // body: plain text with markup escaped
};

/// What the watcher remembers between reads.
struct NoticeBoard {
  std::set<std::string> known;       // failures seen (raised, or there at the start)
  std::deque<std::string> known_order;
  struct Group {
    int failures = 0;                // raised since the printer last printed
    PrinterReport latest;
    bool news = false;               // a failure not yet in a notification
  };
  std::map<std::string, Group> groups;  // by printer
  std::deque<std::chrono::steady_clock::time_point> sent;
};

/// Notifications per minute, at most.
inline constexpr size_t kNoticesPerMinute = 3;

/// Takes the failures of the file as it was when the shell started as known:
/// they were the agent's news then.
void notice_board_start(NoticeBoard& board, const std::vector<PrinterReport>& reports);

/// Notes the failures of a new read that were never seen before; a printer
/// that printed starts its count again.
void notice_board_read(NoticeBoard& board, const std::vector<PrinterReport>& reports);

/// The notifications due at `now`, within the rate limit; news that does not
/// fit waits for a later call.
std::vector<Notice> notice_board_due(NoticeBoard& board, std::chrono::steady_clock::time_point now);

/// The notification for a printer's failures: "INV-000004 did not print on
/// Counter: Out of paper", or "3 receipts did not print on Counter: ..." with
/// the Hindi line below.
Notice printer_notice(const NoticeBoard::Group& group);
