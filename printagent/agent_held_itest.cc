// Held receipts: a printer that needs a person (paper, cover, offline) holds
// its jobs instead of failing them, prints them once it is ready, fails them
// after the hold time, and the till can print them now or discard them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <optional>
#include <thread>

#include "agent_rig.h"
#include "config.h"
#include "files.h"
#include "private_cups.h"
#include "process.h"
#include "held_requests.h"
#include "journal.h"
#include "recent_jobs.h"
#include "wait.h"

using namespace std::chrono_literals;

namespace {

// Joins status and error into one string, such as "failed: discarded at the till", so a test can
// compare both at once. A job the server does not list gives "", which matches no awaited status,
// so polling goes on.
std::string statusOf(Rig& rig, int64_t id) {
  for (const StandinJob& j : standinJobs(*rig.server)) {
    if (j.job_id == id) return j.status + (j.error.empty() ? "" : ": " + j.error);
  }
  return "";
}

// Text that does not parse becomes an empty object instead of an exception, so a condition polled
// before the status file is complete sees no keys and is tried again.
nlohmann::json statusFile(const ScratchDir& dir) {
  std::string text = readFile(dir.path + "/status.json");
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  return j.is_discarded() ? nlohmann::json::object() : j;
}

// The held jobs the status file lists, by job id.
std::vector<int64_t> heldIn(const ScratchDir& dir) {
  // "held" maps each printer, under a key such as "usb Till", to an array of its jobs. The ids
  // come out printer by printer in key order, and within a printer in the order listed, so tests
  // with one printer can compare the whole vector.
  std::vector<int64_t> ids;
  // On an object without "held" the subscript gives null, which the next check turns into an empty
  // list.
  nlohmann::json held = statusFile(dir)["held"];
  if (!held.is_object()) return ids;
  for (const auto& [key, jobs] : held.items()) {
    for (const auto& j : jobs) ids.push_back(j["job_id"].get<int64_t>());
  }
  return ids;
}

// The station's server on a connection of the test's own: the running loop's
// copy of the station shares the station's connection.
API ownConnection(const Station& station) { return newAPI(station.api.base, station.api.token); }

// The loop running for real on the rig, with short hold times.
struct HeldRun {
  // The rig, folder and stop signal are declared before the thread that uses them, so they are
  // destroyed after it.
  Rig rig{PrinterMode::Print, PrinterCondition::PaperOut};
  ScratchDir dir;
  StopSignal stop;
  // Optional because the thread may start only once the constructor body has filled in the
  // station.
  std::optional<TestThread> loop;

  // A zero `holdLimit` takes `holdMinutes` as config.json would give it.
  explicit HeldRun(std::chrono::milliseconds holdLimit, std::chrono::milliseconds recheck = 200ms,
                   int64_t holdMinutes = kDefaultHoldMinutes) {
    // All of these are set before the thread starts: the loop reads the station from then on, and
    // a later change would race with it or go unseen.
    rig.station.configPath = dir.path + "/config.json";
    rig.station.cfg.holdMinutes = holdMinutes;
    rig.station.holdLimit = holdLimit;
    rig.station.holdRecheck = recheck;
    loop.emplace("the loop", [this] { runStationLoop(rig.station, stop); });
  }
  ~HeldRun() {
    // The signal has to come before the wait, since the loop runs until it is given.
    stop.give();
    loop->finish();
  }
  int64_t invoice() { return queueStandinJobs(*rig.server, {}).job_ids.at(0); }
};

// Nobody sends a request here: with a ten-minute hold and a recheck every 200 ms, the lane itself
// has to notice that the paper is back.
TEST(HeldReceipts, PaperOutHoldsThemAndTheyPrintOnceThePaperIsBack) {
  HeldRun run(10min);
  int64_t first = run.invoice(), second = run.invoice();
  ASSERT_TRUE(eventually("both held", [&] { return heldIn(run.dir).size() == 2; },
                         [&] { return readFile(run.dir.path + "/status.json"); }));
  // A named copy, because the list below is a reference into it and would dangle if taken from the
  // temporary. Only the counter printer holds anything, so the first entry is its list.
  nlohmann::json held = statusFile(run.dir)["held"];
  const nlohmann::json& list = held.begin().value();
  EXPECT_EQ(list[0]["job_id"], first);
  EXPECT_EQ(list[0]["cause"], "out of paper");
  EXPECT_EQ(list[0]["source"], "invoice");
  EXPECT_EQ(list[0]["label"].get<std::string>().rfind("INV-", 0), 0u) << list[0].dump();
  // The server keeps a job at "printing" from handing it out until an outcome is reported, so a
  // held receipt must not have changed it.
  EXPECT_EQ(statusOf(run.rig, first), "printing") << "held, not reported";
  Result<std::string> listing = recentJobs(run.rig.station.configPath, false);
  EXPECT_NE(listing.value.find("Held (waiting for the printer):"), std::string::npos) << listing.value;

  setVirtualPrinterCondition(*run.rig.printer, PrinterCondition::Ready);
  // Waiting for the second is enough: the lane prints in order, so the first must have been
  // reported by then.
  ASSERT_TRUE(eventually("both printed", [&] { return statusOf(run.rig, second) == "printed"; },
                         [&] { return statusOf(run.rig, first) + " / " + statusOf(run.rig, second); }));
  EXPECT_EQ(statusOf(run.rig, first), "printed");
  EXPECT_EQ(run.rig.waitPrinted(2), 2u);
  EXPECT_TRUE(eventually("nothing held", [&] { return heldIn(run.dir).empty(); },
                         [&] { return readFile(run.dir.path + "/status.json"); }));
  EXPECT_EQ(virtualPrinterJobCount(*run.rig.printer), 2) << "each printed once";
  // The second's entry is written beside its report, not before it.
  ASSERT_TRUE(eventually("both in recent", [&] { return statusFile(run.dir)["recent"].size() == 2; },
                         [&] { return readFile(run.dir.path + "/status.json"); }));
  nlohmann::json recent = statusFile(run.dir)["recent"];
  // The newest outcome comes first, so the job that printed last is at index 0.
  EXPECT_EQ(recent[0]["job_id"], second);
}

// The printer stays out of paper throughout, so the one-second limit is what ends the hold. The
// reason then names the time waited, and the printer must have received no job at all.
TEST(HeldReceipts, AfterTheHoldTimeTheyFail) {
  HeldRun run(1s);
  int64_t job = run.invoice();
  // Only the start is matched, as the error text follows the status; the exact wording is checked
  // afterwards.
  ASSERT_TRUE(eventually("failed", [&] { return statusOf(run.rig, job).rfind("failed", 0) == 0; },
                         [&] { return statusOf(run.rig, job); }));
  EXPECT_EQ(statusOf(run.rig, job), "failed: printer out of paper for more than 1 second");
  EXPECT_EQ(virtualPrinterJobCount(*run.rig.printer), 0);
}

TEST(HeldReceipts, AHoldTimeOfZeroHoldsNothing) {
  // Both values have to be zero: a zero limit alone falls back to the minutes in the
  // configuration, which default to kDefaultHoldMinutes and would hold the job.
  HeldRun run(0ms, 200ms, /*holdMinutes=*/0);
  int64_t job = run.invoice();
  ASSERT_TRUE(eventually("failed", [&] { return statusOf(run.rig, job).rfind("failed", 0) == 0; },
                         [&] { return statusOf(run.rig, job); }));
  // With no hold the error gives the printer's address in place of the "for more than" wording.
  EXPECT_EQ(statusOf(run.rig, job),
            "failed: printer out of paper (127.0.0.1:" + std::to_string(virtualPrinterPort(*run.rig.printer)) + ")");
  EXPECT_TRUE(heldIn(run.dir).empty());
}

TEST(HeldReceipts, TheTillDiscardsOneOrPrintsThemNow) {
  HeldRun run(10min, 10min);  // only a request wakes the lane
  int64_t first = run.invoice(), second = run.invoice();
  ASSERT_TRUE(eventually("both held", [&] { return heldIn(run.dir).size() == 2; },
                         [&] { return readFile(run.dir.path + "/status.json"); }));

  Result<std::string> said = askHeld(run.rig.station.configPath, {HeldAction::Discard, first});
  ASSERT_TRUE(said.ok()) << errorText(said.err);
  // A discarded job is reported to the server as failed, with the discard as its reason, so it
  // does not stay at "printing".
  EXPECT_TRUE(eventually("discarded", [&] { return statusOf(run.rig, first) == "failed: discarded at the till"; },
                         [&] { return statusOf(run.rig, first); }));
  // The report and the status file are written one after the other.
  EXPECT_TRUE(eventually("only the second held", [&] { return heldIn(run.dir) == std::vector<int64_t>{second}; },
                         [&] { return readFile(run.dir.path + "/status.json"); }));

  // Paper alone changes nothing here, as the next recheck is ten minutes away; the request that
  // follows is what gets the receipt printed.
  setVirtualPrinterCondition(*run.rig.printer, PrinterCondition::Ready);
  // Job id 0 asks for all held receipts, not for one; here only the second is left.
  said = askHeld(run.rig.station.configPath, {HeldAction::Print, 0});
  ASSERT_TRUE(said.ok()) << errorText(said.err);
  EXPECT_TRUE(eventually("printed now", [&] { return statusOf(run.rig, second) == "printed"; },
                         [&] { return statusOf(run.rig, second); }));
  EXPECT_EQ(run.rig.waitPrinted(1), 1u);
  EXPECT_EQ(virtualPrinterJobCount(*run.rig.printer), 1);
  // It waited behind the discarded one, and still had its start recorded
  // (with its fingerprint) before its first byte.
  EXPECT_NE(readJournal(run.dir.path + "/jobs.journal")[second].what, "") << readFile(run.dir.path + "/jobs.journal");
}

TEST(HeldReceipts, AHeldReceiptMovedToAnotherPrinterPrintsThereOnly) {
  HeldRun run(10min);
  VirtualPrinterOptions po;
  po.port = 0;
  VirtualPrinterStart kitchen = startVirtualPrinter(po);
  ASSERT_TRUE(kitchen.printer) << kitchen.error;
  PrinterRegistration reg;
  reg.address = "127.0.0.1:" + std::to_string(virtualPrinterPort(*kitchen.printer));
  reg.name = "Kitchen";
  reg.stationID = run.rig.station.cfg.stationID;
  reg.type = "lan";
  Result<Printer> added = ownConnection(run.rig.station).addPrinter(reg);
  ASSERT_TRUE(added.ok()) << errorText(added.err);

  int64_t moved = run.invoice();
  ASSERT_TRUE(eventually("held on the counter", [&] { return heldIn(run.dir).size() == 1; },
                         [&] { return readFile(run.dir.path + "/status.json"); }));
  // An empty string means the move was accepted; otherwise it holds the error.
  ASSERT_EQ(moveStandinJob(*run.rig.server, moved, added.value.id), "");
  ASSERT_TRUE(eventually("printed on the kitchen printer", [&] { return statusOf(run.rig, moved) == "printed"; },
                         [&] { return statusOf(run.rig, moved); }, 30s));
  EXPECT_EQ(virtualPrinterJobCount(*kitchen.printer), 1);
  EXPECT_TRUE(eventually("no longer held", [&] { return heldIn(run.dir).empty(); },
                         [&] { return readFile(run.dir.path + "/status.json"); }));

  // Paper back on the counter: its next invoice prints, and only that one.
  setVirtualPrinterCondition(*run.rig.printer, PrinterCondition::Ready);
  // This invoice uses the same lane as the moved one did. Had the old receipt stayed there, it
  // would print too and the count below would be 2 instead of 1.
  int64_t next = run.invoice();
  ASSERT_TRUE(eventually("the counter's next invoice printed", [&] { return statusOf(run.rig, next) == "printed"; },
                         [&] { return statusOf(run.rig, next); }, 30s));
  EXPECT_EQ(run.rig.waitPrinted(1), 1u);
  EXPECT_EQ(virtualPrinterJobCount(*run.rig.printer), 1) << "the moved receipt printed on the counter too";
}

// "Print now" on one held receipt prints that one alone; the others wait
// for the printer's next recheck (here: never) or a request of their own.
TEST(HeldReceipts, TheTillPrintsOneHeldReceiptAlone) {
  HeldRun run(10min, 10min);  // only a request wakes the lane
  int64_t first = run.invoice(), second = run.invoice(), third = run.invoice();
  ASSERT_TRUE(eventually("three held", [&] { return heldIn(run.dir).size() == 3; },
                         [&] { return readFile(run.dir.path + "/status.json"); }));
  // True asks for the listing as JSON, where the first test's false gives text with headings.
  Result<std::string> listing = recentJobs(run.rig.station.configPath, true);
  nlohmann::json listed = nlohmann::json::parse(listing.value, nullptr, false);
  ASSERT_TRUE(listed.is_object()) << listing.value;
  EXPECT_EQ(listed["held"][0]["type"], "lan") << "the window matches held receipts to its printer by type and address";

  setVirtualPrinterCondition(*run.rig.printer, PrinterCondition::Ready);
  // The middle one of three is chosen, so neither printing from the front of the lane nor printing
  // everything could pass: exactly first and third must stay held, in that order.
  Result<std::string> said = askHeld(run.rig.station.configPath, {HeldAction::Print, second});
  ASSERT_TRUE(said.ok()) << errorText(said.err);
  EXPECT_EQ(said.value.rfind("OK: asked the printer to print held job " + std::to_string(second), 0), 0u) << said.value;
  EXPECT_TRUE(eventually("the second printed", [&] { return statusOf(run.rig, second) == "printed"; },
                         [&] { return statusOf(run.rig, second); }));
  EXPECT_TRUE(eventually("the others still held", [&] { return heldIn(run.dir) == std::vector<int64_t>{first, third}; },
                         [&] { return readFile(run.dir.path + "/status.json"); }));
  EXPECT_EQ(statusOf(run.rig, first), "printing");
  EXPECT_EQ(virtualPrinterJobCount(*run.rig.printer), 1);

  said = askHeld(run.rig.station.configPath, {HeldAction::Print, 0});
  ASSERT_TRUE(said.ok()) << errorText(said.err);
  // The third is last in the lane, so once it has printed the first must have too. Together with
  // the one printed alone that makes 1 + 2 = 3 jobs.
  EXPECT_TRUE(eventually("all printed", [&] { return statusOf(run.rig, third) == "printed"; },
                         [&] { return statusOf(run.rig, third); }));
  EXPECT_EQ(statusOf(run.rig, first), "printed");
  EXPECT_EQ(run.rig.waitPrinted(3), 3u);
  EXPECT_EQ(virtualPrinterJobCount(*run.rig.printer), 3) << "each printed once";
}

// A USB printer on a CUPS queue that is unplugged: the receipt waits in the
// queue, listed as held, and prints once the printer is back, or is taken
// from the queue when the hold time ends.
struct UnpluggedUsb {
  PrivateCups cups{PrivateCupsOptions{{{"usb", standInUsbBackend("direct usb://EPSON/TM-T20II?serial=K1 \"EPSON TM-T20II\" "
                                                                  "\"EPSON TM-T20II\" \"MFG:EPSON;CMD:ESC/POS;MDL:TM-T20II;\" \"\"")}}}};
  // The backend is steered and observed through files: while "unplugged" exists the printer counts
  // as absent, and "received" holds the bytes it was sent.
  std::string control(const char* name) { return cups.backendOutput() + "/" + name; }
  UnpluggedUsb() {
    EXPECT_TRUE(cups.running()) << cups.error;
    // After -p, -E enables the queue and lets it accept jobs. The abort-job policy drops a job
    // whose backend fails, where stopping the queue would block the jobs after it.
    EXPECT_EQ(processRun({"lpadmin", "-p", "Till", "-E", "-v", "usb://EPSON/TM-T20II?serial=K1", "-o",
                          "printer-error-policy=abort-job"}),
              nullptr);
    // Only the file's presence matters, so it is empty; the tests plug the printer in by removing
    // it.
    writeFile(control("unplugged"), "");
  }
  int64_t printerOn(Rig& rig) {
    PrinterRegistration reg;
    // A USB printer's address is its CUPS queue name, not a host and port.
    reg.address = "Till";
    reg.name = "Till";
    reg.type = "usb";
    reg.stationID = rig.station.cfg.stationID;
    Result<Printer> added = ownConnection(rig.station).addPrinter(reg);
    EXPECT_TRUE(added.ok()) << errorText(added.err);
    return added.value.id;
  }
  // lpstat prints nothing for a queue without jobs, so an empty string means none are waiting.
  std::string queued() { return trimSpace(processOutput({"lpstat", "-o", "Till"}).value); }
};

TEST(HeldReceipts, AnUnpluggedUsbPrinterHoldsTheReceiptInItsQueue) {
  // Declared before the run, so the loop has ended before CUPS is shut down.
  UnpluggedUsb usb;
  HeldRun run(10min);
  int64_t printer = usb.printerOn(run.rig);
  StandinJobRequest req;
  req.printer_id = printer;
  // Fixed bytes instead of an invoice, so what the backend received can be compared exactly.
  req.bytes = "\x1b@receipt\n";
  int64_t job = queueStandinJobs(*run.rig.server, req).job_ids.at(0);
  ASSERT_TRUE(eventually("held", [&] { return heldIn(run.dir) == std::vector<int64_t>{job}; },
                         [&] { return readFile(run.dir.path + "/status.json"); }));
  // The key is the printer's type and address joined by a space.
  nlohmann::json held = statusFile(run.dir)["held"]["usb Till"];
  EXPECT_EQ(held[0]["cause"], "offline") << held.dump();
  EXPECT_EQ(statusOf(run.rig, job), "printing") << "held, not reported";

  std::remove(usb.control("unplugged").c_str());
  ASSERT_TRUE(eventually("printed", [&] { return statusOf(run.rig, job) == "printed"; },
                         [&] { return statusOf(run.rig, job); }));
  EXPECT_EQ(readFile(usb.control("received")), "\x1b@receipt\n") << "printed once";
  EXPECT_TRUE(eventually("nothing held", [&] { return heldIn(run.dir).empty(); },
                         [&] { return readFile(run.dir.path + "/status.json"); }));
}

TEST(HeldReceipts, AnUnpluggedUsbPrintersReceiptLeavesItsQueueWhenTheHoldTimeEnds) {
  UnpluggedUsb usb;
  HeldRun run(1s);
  StandinJobRequest req;
  req.printer_id = usb.printerOn(run.rig);
  int64_t job = queueStandinJobs(*run.rig.server, req).job_ids.at(0);
  ASSERT_TRUE(eventually("failed", [&] { return statusOf(run.rig, job).rfind("failed", 0) == 0; },
                         [&] { return statusOf(run.rig, job); }));
  EXPECT_EQ(statusOf(run.rig, job), "failed: printer offline for more than 1 second");
  // Read once, without polling: the job must have left the queue before the failure was reported,
  // or it could still print after the till was told it had failed.
  EXPECT_EQ(usb.queued(), "") << "nothing left to print after the failure";
  std::remove(usb.control("unplugged").c_str());
  EXPECT_EQ(readFile(usb.control("received")), "");
}

TEST(HeldReceipts, ARequestWithoutARunningAgentSaysSo) {
  ScratchDir dir;
  // Both times are under a second, so the message, which counts whole seconds, says 0 s.
  Result<std::string> said = askHeld(dir.path + "/config.json", {HeldAction::Print, 0}, 300ms, 0ms);
  EXPECT_EQ(errorText(said.err), "the print agent did not answer within 0 s: is it running?");
  // A nonzero result means the file is absent: the unanswered request was withdrawn, so an agent
  // started later does not print receipts nobody is waiting for.
  EXPECT_NE(::access((dir.path + "/held-request.json").c_str(), F_OK), 0) << "no request left for a later agent";
}

}  // namespace
