#pragma once
// How the agent stands with its server, for the shell (the "server" member
// of status.json) and --status: working, or what stands in the way (a token
// the server rejects, a station it no longer knows, a page that is not the
// print service, a certificate, nothing answering for minutes), since when,
// and the latest failed request. Taken from the polls and heartbeats.
//
//   "server":{"error":"GET print/jobs/next?station_id=3: HTTP 401 ...",
//             "error_time":"2027-01-01T10:00:00Z","since":"2027-01-01T09:58:00Z",
//             "state":"token_rejected"}

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "error.h"

enum class Standing {
  Unknown,               // no request answered or failed yet
  Working,               // the last request was taken
  TokenRejected,         // HTTP 401: the PC must be paired again
  StationGone,           // the server no longer knows the station: paired again too
  NotPrintService,       // a page that is not the print service answers (a Wi-Fi login)
  ClockWrong,            // the certificate is not valid at the PC's date and time
  CertificateUntrusted,  // a certificate the system does not trust
  PlainHttp,             // the configured server is plain http to another computer
  Unreachable,           // nothing has answered for a few minutes
};

struct ServerStanding {
  Standing state = Standing::Unknown;
  std::string since;      // RFC 3339, UTC: when it went into this state
  std::string error;      // the latest failed request, one clean line
  std::string errorTime;  // RFC 3339, UTC
};

/// What the loop keeps to tell a few failed requests from an outage.
struct StandingTracker {
  ServerStanding standing;
  std::optional<std::chrono::steady_clock::time_point> unansweredSince;
};

/// How long nothing may answer before the server counts as unreachable.
constexpr std::chrono::minutes kUnreachableAfter{3};

/// Takes in the result of a poll or heartbeat at `now` (`utc` is the same
/// moment as RFC 3339). Failures that may pass (no connection, HTTP 5xx)
/// change the state only once nothing has answered for kUnreachableAfter.
/// True when the state or the latest error changed.
bool noteServerResult(StandingTracker& tracker, const Error& err, std::chrono::steady_clock::time_point now,
                      const std::string& utc);

/// The state as status.json names it: "working", "token_rejected",
/// "station_gone", "not_print_service", "clock_wrong",
/// "certificate_untrusted", "plain_http", "unreachable"; "" when unknown.
std::string standingName(Standing s);
Standing standingNamed(const std::string& name);

/// The state in plain words with what to do, for --status and the log.
std::string standingWords(Standing s);

nlohmann::json standingJSON(const ServerStanding& s);
/// Members that are absent or of another type are left empty.
ServerStanding standingFromJSON(const nlohmann::json& j);
