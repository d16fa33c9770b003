#pragma once
// The point-of-sale stand-in: the print API below /api/v1/ as the print agent
// speaks it, a page at / standing in for the hosted web app, a route that
// queues invoices, and fault switches for tests and benchmarks. It listens on
// 127.0.0.1 only. Tests and benchmarks can run it in-process.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct StandinOptions {
  int port = 8787;          // 0 picks a free port
  std::string data_file;    // empty: state lives in memory only
  std::string user = "demo";
  std::string password = "demo123";
  std::string store = "Demo Store";
  // A job handed out by next-job is not handed out again until its outcome is
  // reported or this lease runs out (the agent crashed or its report was lost).
  std::chrono::milliseconds lease{60000};
  // No lease at all: the oldest job without a reported outcome is offered on
  // every poll until its outcome arrives, as some servers do.
  bool no_lease = false;
  // Wrong user name or password: HTTP 401 when true, else HTTP 200 with status false.
  bool login_401 = false;
  bool log_requests = false;  // one line per request on standard error
};

/// One fault, answered instead of the real response on the next `count` matching requests.
struct StandinFault {
  // "500", "html", "401", "huge" (a body over 8 MiB), "long-message" (HTTP 503
  // with a message of nearly 8 MiB), "stall", "portal" (HTTP 200 with a Wi-Fi
  // login page), "redirect" (HTTP 302 to a login page on another host), "429"
  // (too many requests) or "404" (the station is gone)
  std::string kind;
  int count = 1;
  // "poll": next-job requests only; "done": job reports only; "api": every API
  // route but login; "all": every API route, login too
  std::string scope = "poll";
  int stall_ms = 25000;        // how long a "stall" holds the request before answering
};

/// What a job looks like to tests and tools.
struct StandinJob {
  int64_t job_id = 0;
  int64_t station_id = 0;
  int64_t printer_id = 0;
  std::string source;
  std::optional<int64_t> ref_id;
  std::string status;  // "queued", "printing" (handed out, no outcome yet), "printed" or "failed"
  std::string error;   // the error text of the latest "failed" report
  int offers = 0;      // times handed out by next-job
  int reports = 0;     // outcome reports received
  size_t bytes = 0;    // size of the decoded printer bytes
};

/// Request counters, for tests and the idle benchmark.
struct StandinStats {
  int64_t requests = 0;
  int64_t logins = 0;
  int64_t pings = 0;
  int64_t polls = 0;
  int64_t jobs_handed_out = 0;
  int64_t reports = 0;
  int64_t unauthorized = 0;
  int64_t faults_served = 0;
};

/// What to queue: `count` jobs for one station's printer.
struct StandinJobRequest {
  int64_t station_id = 0;  // 0: every station of the store that has an auto-print printer
  int64_t printer_id = 0;  // 0: the station's auto-print printer
  int count = 1;
  size_t payload_bytes = 0;  // 0: an invoice receipt; else a filler receipt of about this many bytes
  std::string bytes;         // when set: exactly these printer bytes (a benchmark's or test's own receipt)
  std::string source = "invoice";
};

struct Standin;

struct StandinStart {
  std::unique_ptr<Standin, void (*)(Standin*)> server{nullptr, nullptr};
  std::string error;  // why it did not start (port taken, unreadable data file, ...)
};

/// Starts the server on 127.0.0.1 in background threads. Returns the running
/// server, or an error text and no server.
StandinStart startStandin(const StandinOptions& options);

/// The port the server listens on.
int standinPort(const Standin& server);

/// "http://127.0.0.1:PORT"
std::string standinUrl(const Standin& server);

/// Stops listening, wakes stalled requests, waits for the handlers and saves
/// the data file. Safe to call twice; destroying the handle calls it too.
void stopStandin(Standin& server);

/// Queues jobs; returns their numbers in queue order, or an error text when
/// there is no matching station or printer.
struct StandinQueued {
  std::vector<int64_t> job_ids;
  std::string error;
};
StandinQueued queueStandinJobs(Standin& server, const StandinJobRequest& request);

/// Every job in number order.
std::vector<StandinJob> standinJobs(Standin& server);

/// Moves a job to another printer and queues it again at once, as a server
/// does when staff send a held receipt elsewhere. Returns an error text, or
/// empty.
std::string moveStandinJob(Standin& server, int64_t job_id, int64_t printer_id);

/// Adds a fault behind those already waiting.
void addStandinFault(Standin& server, const StandinFault& fault);

/// Drops every waiting fault.
void clearStandinFaults(Standin& server);

/// Revokes every token handed out so far (a login elsewhere, a password
/// change): each request with one gets HTTP 401 until the agent logs in again.
void revokeStandinTokens(Standin& server);

StandinStats standinStats(Standin& server);
