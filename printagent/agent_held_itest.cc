// Held receipts: a printer that needs a person (paper, cover, offline) holds
// its jobs instead of failing them, prints them once it is ready, fails them
// after the hold time, and the till can print them now or discard them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <optional>
#include <thread>

#include "agent_rig.h"
#include "files.h"
#include "held_requests.h"
#include "recent_jobs.h"
#include "wait.h"

using namespace std::chrono_literals;

namespace {

// Status and error are joined into one string, so a test can compare both at once, as in "failed:
// discarded at the till". An id the server doesn't list gives an empty string, which matches none
// of the awaited outcomes.
std::string statusOf(Rig& rig, int64_t id) {
  for (const StandinJob& j : standinJobs(*rig.server)) {
    if (j.job_id == id) return j.status + (j.error.empty() ? "" : ": " + j.error);
  }
  return "";
}

nlohmann::json statusFile(const ScratchDir& dir) {
  std::string text = readFile(dir.path + "/status.json");
  // With exceptions turned off, text that doesn't parse comes back as a discarded value. It
  // becomes an empty object, so a caller that polls sees no entries and tries again instead of
  // throwing.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  return j.is_discarded() ? nlohmann::json::object() : j;
}

// The held jobs the status file lists, by job id.
std::vector<int64_t> heldIn(const ScratchDir& dir) {
  std::vector<int64_t> ids;
  // Indexing an object without this key yields null, which the next check turns into an empty
  // list.
  nlohmann::json held = statusFile(dir)["held"];
  if (!held.is_object()) return ids;
  for (const auto& [key, jobs] : held.items()) {
    for (const auto& j : jobs) ids.push_back(j["job_id"].get<int64_t>());
  }
  return ids;
}

// The loop running for real on the rig, with short hold times.
struct HeldRun {
  // The printer starts out of paper, so jobs queued before a test changes its condition are held.
  Rig rig{PrinterMode::Print, PrinterCondition::PaperOut};
  ScratchDir dir;
  StopSignal stop;
  std::optional<TestThread> loop;

  explicit HeldRun(std::chrono::milliseconds holdLimit, std::chrono::milliseconds recheck = 200ms) {
    // The station is set up completely before the thread starts, because the loop uses it from
    // then on. The status file is read from the directory that holds this config path.
    rig.station.configPath = dir.path + "/config.json";
    rig.station.holdLimit = holdLimit;
    rig.station.holdRecheck = recheck;
    loop.emplace("the loop", [this] { runStationLoop(rig.station, stop); });
  }
  ~HeldRun() {
    // The loop is told to stop before it is waited for, while the rig and the signal it refers to
    // still exist.
    stop.give();
    loop->finish();
  }
  int64_t invoice() { return queueStandinJobs(*rig.server, {}).job_ids.at(0); }
};

TEST(HeldReceipts, PaperOutHoldsThemAndTheyPrintOnceThePaperIsBack) {
  HeldRun run(10min);
  int64_t first = run.invoice(), second = run.invoice();
  ASSERT_TRUE(eventually("both held", [&] { return heldIn(run.dir).size() == 2; },
                         [&] { return readFile(run.dir.path + "/status.json"); }));
  // The JSON is kept in a local variable because the list below is a reference into it.
  nlohmann::json held = statusFile(run.dir)["held"];
  const nlohmann::json& list = held.begin().value();
  EXPECT_EQ(list[0]["job_id"], first);
  EXPECT_EQ(list[0]["cause"], "out of paper");
  EXPECT_EQ(list[0]["source"], "invoice");
  EXPECT_EQ(list[0]["label"].get<std::string>().rfind("INV-", 0), 0u) << list[0].dump();
  EXPECT_EQ(statusOf(run.rig, first), "printing") << "held, not reported";
  Result<std::string> listing = recentJobs(run.rig.station.configPath, false);
  EXPECT_NE(listing.value.find("Held (waiting for the printer):"), std::string::npos) << listing.value;

  setVirtualPrinterCondition(*run.rig.printer, PrinterCondition::Ready);
  ASSERT_TRUE(eventually("both printed", [&] { return statusOf(run.rig, second) == "printed"; },
                         [&] { return statusOf(run.rig, first) + " / " + statusOf(run.rig, second); }));
  // No second wait is needed: jobs are reported in queue order, so once the second is printed the
  // first must be too.
  EXPECT_EQ(statusOf(run.rig, first), "printed");
  EXPECT_EQ(run.rig.waitPrinted(2), 2u);
  EXPECT_TRUE(eventually("nothing held", [&] { return heldIn(run.dir).empty(); },
                         [&] { return readFile(run.dir.path + "/status.json"); }));
  EXPECT_EQ(virtualPrinterJobCount(*run.rig.printer), 2) << "each printed once";
  // The second's entry is written beside its report, not before it.
  ASSERT_TRUE(eventually("both in recent", [&] { return statusFile(run.dir)["recent"].size() == 2; },
                         [&] { return readFile(run.dir.path + "/status.json"); }));
  nlohmann::json recent = statusFile(run.dir)["recent"];
  // The recent list runs newest first, so the job printed last is at index 0.
  EXPECT_EQ(recent[0]["job_id"], second);
}

TEST(HeldReceipts, AfterTheHoldTimeTheyFail) {
  HeldRun run(1s);
  int64_t job = run.invoice();
  // This waits for any failure, whatever its error, so a wrong message shows up in the exact
  // comparison below rather than as a timeout.
  ASSERT_TRUE(eventually("failed", [&] { return statusOf(run.rig, job).rfind("failed", 0) == 0; },
                         [&] { return statusOf(run.rig, job); }));
  EXPECT_EQ(statusOf(run.rig, job), "failed: printer out of paper for more than 1 second");
  EXPECT_EQ(virtualPrinterJobCount(*run.rig.printer), 0);
}

TEST(HeldReceipts, TheTillDiscardsOneOrPrintsThemNow) {
  HeldRun run(10min, 10min);  // only a request wakes the lane
  int64_t first = run.invoice(), second = run.invoice();
  ASSERT_TRUE(eventually("both held", [&] { return heldIn(run.dir).size() == 2; },
                         [&] { return readFile(run.dir.path + "/status.json"); }));

  Result<std::string> said = askHeld(run.rig.station.configPath, {HeldAction::Discard, first});
  ASSERT_TRUE(said.ok()) << errorText(said.err);
  EXPECT_TRUE(eventually("discarded", [&] { return statusOf(run.rig, first) == "failed: discarded at the till"; },
                         [&] { return statusOf(run.rig, first); }));
  // The report and the status file are written one after the other.
  EXPECT_TRUE(eventually("only the second held", [&] { return heldIn(run.dir) == std::vector<int64_t>{second}; },
                         [&] { return readFile(run.dir.path + "/status.json"); }));

  // The printer is made ready before the request. In the other order the lane could find it still
  // out of paper and not look again for 10 minutes.
  setVirtualPrinterCondition(*run.rig.printer, PrinterCondition::Ready);
  // Here 0 stands in place of a job id, so the request isn't tied to one receipt.
  said = askHeld(run.rig.station.configPath, {HeldAction::Print, 0});
  ASSERT_TRUE(said.ok()) << errorText(said.err);
  EXPECT_TRUE(eventually("printed now", [&] { return statusOf(run.rig, second) == "printed"; },
                         [&] { return statusOf(run.rig, second); }));
  EXPECT_EQ(run.rig.waitPrinted(1), 1u);
  // Two jobs were queued but one print is expected, since the discarded receipt must never reach
  // the printer.
  EXPECT_EQ(virtualPrinterJobCount(*run.rig.printer), 1);
}

TEST(HeldReceipts, ARequestWithoutARunningAgentSaysSo) {
  ScratchDir dir;
  // No loop runs on this directory, so the 300 ms wait runs out. The message counts whole seconds,
  // which is why it says 0 s.
  Result<std::string> said = askHeld(dir.path + "/config.json", {HeldAction::Print, 0}, 300ms, 0ms);
  EXPECT_EQ(errorText(said.err), "the print agent did not answer within 0 s: is it running?");
  // A nonzero result from access() means the request file is gone.
  EXPECT_NE(::access((dir.path + "/held-request.json").c_str(), F_OK), 0) << "no request left for a later agent";
}

}  // namespace
