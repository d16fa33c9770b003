// The agent's loop against the point-of-sale stand-in and the virtual printer
// on loopback: server outages, rejected tokens, bad bodies, a stalled server,
// printers that refuse or stop reading, and a burst of queued jobs. Pauses go
// through the loop's clock and sleep hooks, so minutes of back-off take no time;
// only the HTTP and TCP time limits run on the real clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "agent_rig.h"

using namespace std::chrono_literals;
using std::chrono::duration_cast;
using std::chrono::seconds;

namespace {

bool endsWithPollInterval(const std::vector<seconds>& p) { return p.back() == 2s; }

std::vector<StandinJob> jobs(Rig& rig) { return standinJobs(*rig.server); }

}  // namespace

TEST(AgentUnderFaults, ServerFailingForMinutesBacksOffThenRecoversAndPrints) {
  Rig rig;
  ASSERT_EQ(queueStandinJobs(*rig.server, {}).job_ids.size(), 1u);
  addStandinFault(*rig.server, {"500", 8, "poll", 0});

  auto pauses = runLoop(rig, endsWithPollInterval);

  // Three minutes of failures: 4, 8, 16, then 32 s pauses, never giving up.
  std::vector<seconds> want = {4s, 8s, 16s, 32s, 32s, 32s, 32s, 32s, 2s};
  EXPECT_EQ(pauses, want);
  EXPECT_EQ(rig.logLines("poll: GET print/jobs/next?station_id=").size(), 8u);
  // Heartbeats kept coming about every 30 s of the outage: at 0, 60, 92, 124, 156 and 188 s.
  EXPECT_EQ(standinStats(*rig.server).pings, 6);
  auto all = jobs(rig);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status, "printed");
  EXPECT_EQ(all[0].reports, 1);
  EXPECT_EQ(rig.waitPrinted(1), 1u);
}

TEST(AgentUnderFaults, RejectedTokenPausesSixtySecondsUntilAccepted) {
  Rig rig;
  ASSERT_EQ(queueStandinJobs(*rig.server, {}).job_ids.size(), 1u);
  // Three rejections, then an ordinary failure, which keeps the 60 s pause.
  addStandinFault(*rig.server, {"401", 3, "poll", 0});
  addStandinFault(*rig.server, {"500", 1, "poll", 0});

  auto pauses = runLoop(rig, endsWithPollInterval);

  std::vector<seconds> want = {60s, 60s, 60s, 60s, 2s};
  EXPECT_EQ(pauses, want);
  EXPECT_EQ(rig.logLines("token rejected: run --setup again. Retrying in 60s").size(), 3u);
  // The heartbeat comes first after every 60 s pause, none during it.
  EXPECT_EQ(standinStats(*rig.server).pings, 5);
  EXPECT_EQ(jobs(rig)[0].status, "printed");
}

TEST(AgentUnderFaults, HtmlAndOversizedBodiesAreBadResponses) {
  Rig rig;
  addStandinFault(*rig.server, {"html", 1, "poll", 0});
  addStandinFault(*rig.server, {"huge", 1, "poll", 0});

  auto pauses = runLoop(rig, endsWithPollInterval);

  std::vector<seconds> want = {4s, 8s, 2s};
  EXPECT_EQ(pauses, want);
  std::string poll = "poll: GET print/jobs/next?station_id=" + std::to_string(rig.station.cfg.stationID);
  auto lines = rig.logLines(poll);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind(poll + ": HTTP 502, bad response: <html><head><title>502 Bad Gateway", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind(poll + ": HTTP 200, bad response: {\"status\":true,\"data\":null,\"message\":\"xxx", 0), 0u)
      << lines[1].substr(0, 200);
  // Only the first 200 characters of the body are shown.
  EXPECT_LT(lines[1].size(), poll.size() + 250);
}

TEST(AgentUnderFaults, StalledServerIsCutOffByTheRequestLimit) {
  Rig rig;
  ASSERT_EQ(queueStandinJobs(*rig.server, {}).job_ids.size(), 1u);
  addStandinFault(*rig.server, {"stall", 1, "poll", 120000});

  auto t0 = std::chrono::steady_clock::now();
  auto pauses = runLoop(rig, endsWithPollInterval);
  auto took = std::chrono::steady_clock::now() - t0;

  std::vector<seconds> want = {4s, 2s};
  EXPECT_EQ(pauses, want);
  EXPECT_EQ(rig.logLines("poll: ").size(), 1u);
  // The 20 s limit ended the poll, not the server's two-minute stall.
  EXPECT_GE(took, 19s);
  EXPECT_LT(took, 100s);
  EXPECT_EQ(jobs(rig)[0].status, "printed");
}

// A printer that fails the job: each fails it with its own error, within its
// own time, and the job is reported once and not printed again by the agent.
struct PrinterFault {
  const char* name;
  PrinterMode mode;
  size_t payloadBytes;      // 0: an invoice receipt
  std::string errorPrefix;  // before the printer's address
  seconds atLeast, below;   // how long until the outcome was reported
};

void PrintTo(const PrinterFault& f, std::ostream* os) { *os << f.name; }

class FailingPrinter : public testing::TestWithParam<PrinterFault> {};

const PrinterFault kPrinterFaults[] = {
    // Nothing listens: the connect fails at once.
    {"Refusing", PrinterMode::Refuse, 0, "connect ", 0s, 60s},
    // It takes the connection and stops reading: the write deadline (15 s)
    // ends the job, which is not left hanging. The job is well over what the
    // kernel buffers on a loopback connection (4 MiB by default), so the
    // writes block; in base64 it still fits the 8 MiB limit.
    {"StoppingReading", PrinterMode::Stall, 6000000, "write ", 14s, 60s},
};

TEST_P(FailingPrinter, FailsTheJobAndReportsItOnce) {
  const PrinterFault& c = GetParam();
  Rig rig(c.mode);
  StandinJobRequest job;
  job.payload_bytes = c.payloadBytes;
  ASSERT_EQ(queueStandinJobs(*rig.server, job).job_ids.size(), 1u);

  auto t0 = std::chrono::steady_clock::now();
  auto pauses = runLoop(rig, endsWithPollInterval);
  auto took = std::chrono::steady_clock::now() - t0;

  // The job goes to its printer's lane; the loop polls on meanwhile.
  std::vector<seconds> want = {2s};
  EXPECT_EQ(pauses, want);
  auto all = jobs(rig);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status, "failed");
  std::string address = "127.0.0.1:" + std::to_string(virtualPrinterPort(*rig.printer));
  EXPECT_EQ(all[0].error.rfind(c.errorPrefix + address + ": ", 0), 0u) << all[0].error;
  EXPECT_EQ(all[0].reports, 1);
  EXPECT_EQ(all[0].offers, 1) << "a failed job is not retried by the agent";
  EXPECT_EQ(rig.logLines("job " + std::to_string(all[0].job_id) + " (invoice ").size(), 1u);
  EXPECT_GE(took, c.atLeast);
  EXPECT_LT(took, c.below);
}

INSTANTIATE_TEST_SUITE_P(AgentUnderFaults, FailingPrinter, testing::ValuesIn(kPrinterFaults),
                         [](const testing::TestParamInfo<PrinterFault>& info) { return std::string(info.param.name); });

TEST(AgentUnderLoad, ThousandQueuedJobsPrintOnceEachInOrder) {
  Rig rig;
  StandinJobRequest burst;
  burst.count = 1000;
  burst.payload_bytes = 200;  // filler receipts carry their job number
  StandinQueued q = queueStandinJobs(*rig.server, burst);
  ASSERT_EQ(q.job_ids.size(), 1000u);

  // Runs until every outcome is reported; the printer's lane may still be
  // printing when the server has run dry.
  int64_t handedOutAtFirstPause = -1;
  auto pauses = runLoop(rig, [&](const std::vector<seconds>&) {
    StandinStats st = standinStats(*rig.server);
    if (handedOutAtFirstPause < 0) handedOutAtFirstPause = st.jobs_handed_out;
    return st.reports >= 1000;
  });

  // The queue is emptied without a single pause, and no back-off follows.
  EXPECT_EQ(handedOutAtFirstPause, 1000);
  for (seconds p : pauses) ASSERT_EQ(p, 2s);
  ASSERT_EQ(rig.waitPrinted(1000), 1000u);
  std::lock_guard lock(rig.mu);
  for (size_t i = 0; i < q.job_ids.size(); ++i) {
    std::string tag = "FILLER JOB " + std::to_string(q.job_ids[i]) + "\n";
    ASSERT_NE(rig.printed[i].find(tag), std::string::npos) << "print " << i << " is not job " << q.job_ids[i];
    EXPECT_EQ(rig.printed[i].size(), 200u);
  }
  for (const auto& j : standinJobs(*rig.server)) {
    ASSERT_EQ(j.status, "printed") << j.job_id;
    ASSERT_EQ(j.reports, 1) << j.job_id;
    ASSERT_EQ(j.offers, 1) << j.job_id;
  }
  StandinStats st = standinStats(*rig.server);
  EXPECT_EQ(st.reports, 1000);
  EXPECT_EQ(st.jobs_handed_out, 1000);
}
