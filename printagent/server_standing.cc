/*
 * Keeps a running verdict on the server from the result of each request, and converts it to and
 * from names, plain words and JSON. An error with a known cause sets the state at once, while
 * other errors only start or continue an outage clock in the tracker. The tracker is changed in
 * place without a lock, so calls that share one must not overlap.
 */
#include "server_standing.h"

#include "api.h"
#include "log.h"

namespace {

struct StandingRow {
  Standing state;
  const char* name;
  const char* words;
};

// One row serves all three lookups below, so a new state needs a row here. Unknown has none and
// gets each lookup's fallback.
const StandingRow kRows[] = {
    {Standing::Working, "working", "working"},
    {Standing::TokenRejected, "token_rejected", "the server rejects this PC's token: run --setup again"},
    {Standing::StationGone, "station_gone", "the server no longer knows this station: run --setup again"},
    {Standing::NotPrintService, "not_print_service",
     "a page that is not the print service answers (a Wi-Fi or network login page?)"},
    {Standing::ClockWrong, "clock_wrong",
     "the server's certificate is not valid at this PC's date and time: check the clock"},
    {Standing::CertificateUntrusted, "certificate_untrusted", "the server's certificate is not trusted"},
    {Standing::PlainHttp, "plain_http", "plain http to another computer is refused: run --setup with https://"},
    {Standing::Unreachable, "unreachable", "the server cannot be reached: receipts print when it is back"},
};

// The state a failed request shows, or Unknown for one that may pass.
Standing standingOf(const Error& err) {
  if (errorIs(err, errUnauthorized)) return Standing::TokenRejected;
  if (errorIs(err, errStationGone)) return Standing::StationGone;
  if (errorIs(err, errNotPrintService)) return Standing::NotPrintService;
  if (errorIs(err, errCertificateTime)) return Standing::ClockWrong;
  if (errorIs(err, errCertificateUntrusted)) return Standing::CertificateUntrusted;
  if (errorIs(err, errPlainHttp)) return Standing::PlainHttp;
  return Standing::Unknown;
}

// Entering the same state again keeps `since`, which therefore marks the start of the state and
// not the latest request.
void enter(ServerStanding& s, Standing state, const std::string& utc) {
  if (s.state == state) return;
  s.state = state;
  s.since = utc;
}

}  // namespace

// A success leaves the last error and its time in place. A repeated failure with the same text
// returns false, although errorTime has moved on.
bool noteServerResult(StandingTracker& t, const Error& err, std::chrono::steady_clock::time_point now,
                      const std::string& utc) {
  ServerStanding before = t.standing;
  if (!err) {
    t.unansweredSince.reset();
    enter(t.standing, Standing::Working, utc);
    return t.standing.state != before.state;
  }
  t.standing.error = oneLine(errorText(err), 300);
  t.standing.errorTime = utc;
  Standing shown = standingOf(err);
  if (shown != Standing::Unknown) {
    t.unansweredSince.reset();
    enter(t.standing, shown, utc);
  } else {
    // Only the first failure of a row starts the clock. With failures at minutes 0, 2 and 3, the
    // earlier state stays until the third, when 3 - 0 reaches the limit; `since` is then minute 3,
    // not 0.
    if (!t.unansweredSince) t.unansweredSince = now;
    if (now - *t.unansweredSince >= kUnreachableAfter) enter(t.standing, Standing::Unreachable, utc);
  }
  return t.standing.state != before.state || t.standing.error != before.error;
}

std::string standingName(Standing s) {
  for (const StandingRow& r : kRows) {
    if (r.state == s) return r.name;
  }
  return "";
}

// Unknown is written as "", which matches no row and so reads back as Unknown.
Standing standingNamed(const std::string& name) {
  for (const StandingRow& r : kRows) {
    if (name == r.name) return r.state;
  }
  return Standing::Unknown;
}

std::string standingWords(Standing s) {
  for (const StandingRow& r : kRows) {
    if (r.state == s) return r.words;
  }
  return "not asked yet";
}

nlohmann::json standingJSON(const ServerStanding& s) {
  return {{"error", s.error}, {"error_time", s.errorTime}, {"since", s.since}, {"state", standingName(s.state)}};
}

ServerStanding standingFromJSON(const nlohmann::json& j) {
  ServerStanding s;
  if (!j.is_object()) return s;
  // Leaves `out` at its default when the member is absent or not a string.
  auto text = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it != j.end() && it->is_string()) out = it->get<std::string>();
  };
  std::string state;
  text("state", state);
  text("since", s.since);
  text("error", s.error);
  text("error_time", s.errorTime);
  s.state = standingNamed(state);
  return s;
}
