// Confirmed printing against the virtual printer: what the printer reports
// before a job and while it prints, reports the server loses, and a stuck
// printer beside a healthy one.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent_rig.h"
#include "files.h"
#include "printer.h"
#include "wait.h"

using namespace std::chrono_literals;

namespace {

std::string address(const VirtualPrinter& p) { return "127.0.0.1:" + std::to_string(virtualPrinterPort(p)); }

TEST(ConfirmedPrinting, WhatThePrinterReportsDecidesTheJob) {
  Rig rig;
  VirtualPrinter& printer = *rig.printer;
  const std::string addr = address(printer);
  const std::string receipt = "\x1b@Thank you\n\n\x1dV\x01";
  struct Case {
    PrinterCondition condition;
    std::string error;  // empty: printed
    PrinterState state;
    bool confirmed;
  };
  const Case cases[] = {
      {PrinterCondition::Ready, "", PrinterState::Ready, true},
      {PrinterCondition::PaperNearEnd, "", PrinterState::PaperNearEnd, true},
      {PrinterCondition::PaperOut, "printer out of paper (" + addr + ")", PrinterState::PaperOut, false},
      {PrinterCondition::CoverOpen, "printer cover open (" + addr + ")", PrinterState::CoverOpen, false},
      {PrinterCondition::Offline, "printer offline (" + addr + ")", PrinterState::Offline, false},
      {PrinterCondition::Silent, "", PrinterState::NoStatusChannel, false},
  };
  // A loaded test machine may answer slower than a printer on a shop's LAN.
  TCPLimits limits;
  limits.status = 2s;
  size_t printed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(printerStateName(c.state));
    setVirtualPrinterCondition(printer, c.condition);
    PrinterMemory memory;
    PrintOutcome out = printTCP(addr, receipt, limits, memory);
    EXPECT_EQ(errorText(out.err), c.error.empty() ? "<nil>" : c.error);
    EXPECT_EQ(out.state, c.state);
    EXPECT_EQ(out.confirmed, c.confirmed);
    if (c.error.empty()) {
      ASSERT_EQ(rig.waitPrinted(++printed), printed);
      std::lock_guard lock(rig.mu);
      EXPECT_EQ(rig.printed.back(), receipt) << "the requests are answered, not printed";
    }
  }
  // A faulty printer got none of the job's bytes.
  EXPECT_EQ(virtualPrinterJobCount(printer), static_cast<int64_t>(printed));
}

TEST(ConfirmedPrinting, PaperRunningOutWhilePrintingFailsTheJob) {
  Rig rig;
  VirtualPrinter& printer = *rig.printer;
  setVirtualPrinterSpeed(printer, 1);  // a minute for the receipt below
  std::string receipt = "\x1b@";
  for (int i = 0; i < 60; ++i) receipt += "line " + std::to_string(i) + "\n";
  TCPLimits limits;
  limits.confirm = 30s;
  limits.status = 2s;
  PrinterMemory memory;
  PrintOutcome out;
  TestThread job("the print", [&] { out = printTCP(address(printer), receipt, limits, memory); });
  // The three requests before the job, then the ones asked while waiting.
  bool waiting = waitUntil([&] { return virtualPrinterStatusRequests(printer) >= 6; });
  setVirtualPrinterCondition(printer, PrinterCondition::PaperOut);
  job.finish();
  ASSERT_TRUE(waiting);
  EXPECT_EQ(errorText(out.err), "printer out of paper while printing (" + address(printer) + ")");
  EXPECT_EQ(out.state, PrinterState::PaperOut);
}

TEST(ConfirmedPrinting, ReportsLostByTheServerAreSentAgainUntilTaken) {
  Rig rig;
  ASSERT_EQ(queueStandinJobs(*rig.server, {}).job_ids.size(), 1u);
  addStandinFault(*rig.server, {"500", 2, "done", 0});

  // Reports go out on their own thread, on the real clock.
  auto t0 = std::chrono::steady_clock::now();
  StopSignal stop;
  TestThread loop("the loop", [&] { runStationLoop(rig.station, stop); });
  bool printed = waitUntil([&] { return standinJobs(*rig.server)[0].status == "printed"; }, std::chrono::seconds(60));
  auto took = std::chrono::steady_clock::now() - t0;
  stop.give();
  loop.finish();
  ASSERT_TRUE(printed);

  StandinJob job = standinJobs(*rig.server)[0];
  EXPECT_EQ(job.reports, 1);
  EXPECT_EQ(job.offers, 1);
  EXPECT_EQ(standinStats(*rig.server).faults_served, 2);
  EXPECT_EQ(rig.waitPrinted(1), 1u);
  auto lost = rig.logLines("report printed for job " + std::to_string(job.job_id) + ": ");
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_NE(lost[0].find(": HTTP 500: "), std::string::npos) << lost[0];
  // Each retry came after a pause of its own, the second longer: 1 s, then 2 s.
  EXPECT_GE(took, std::chrono::seconds(3));
  EXPECT_EQ(virtualPrinterJobCount(*rig.printer), 1);
}

TEST(ConfirmedPrinting, StuckPrinterHoldsUpOnlyItsOwnJobs) {
  Rig rig;  // its printer is the healthy one
  VirtualPrinterOptions po;
  po.port = 0;
  po.mode = PrinterMode::Stall;
  VirtualPrinterStart stuck = startVirtualPrinter(po);
  ASSERT_TRUE(stuck.printer) << stuck.error;
  PrinterRegistration reg;
  reg.address = address(*stuck.printer);
  reg.name = "Stuck";
  reg.stationID = rig.station.cfg.stationID;
  reg.type = "lan";
  Result<Printer> added = rig.station.api.addPrinter(reg);
  ASSERT_TRUE(added.ok()) << errorText(added.err);

  ScratchDir dir;
  rig.station.configPath = dir.path + "/config.json";
  StopSignal stop;
  TestThread loop("the loop", [&] { runStationLoop(rig.station, stop); });

  // A job the stuck printer never takes in, then a receipt for the other.
  StandinJobRequest big;
  big.printer_id = added.value.id;
  big.payload_bytes = 6000000;
  int64_t stuckJob = queueStandinJobs(*rig.server, big).job_ids.at(0);
  bool stuckTaken = waitUntil([&] { return standinJobs(*rig.server)[0].status == "printing"; });
  auto queued = std::chrono::steady_clock::now();
  int64_t receipt = queueStandinJobs(*rig.server, {}).job_ids.at(0);
  auto statusOf = [&](int64_t id) {
    for (const StandinJob& j : standinJobs(*rig.server)) {
      if (j.job_id == id) return j.status;
    }
    return std::string();
  };
  bool printed = waitUntil([&] { return statusOf(receipt) == "printed"; });
  auto took = std::chrono::steady_clock::now() - queued;
  std::string stuckMeanwhile = statusOf(stuckJob);
  // The status file is written beside the report, which may come first.
  std::string statusFile;
  bool listed = eventually("the status file lists the receipt", [&] {
    statusFile = readFile(dir.path + "/status.json");
    nlohmann::json j = nlohmann::json::parse(statusFile, nullptr, false);
    if (!j.is_object() || !j["printers"].is_array()) return false;
    for (const auto& p : j["printers"]) {
      if (p.value("job_id", int64_t{0}) == receipt) return true;
    }
    return false;
  }, [&] { return statusFile; });
  stop.give();
  // The stuck job ends within the printer's limits.
  loop.finish(std::chrono::minutes(3));

  ASSERT_TRUE(stuckTaken && printed && listed);
  EXPECT_EQ(stuckMeanwhile, "printing");
  // Within the poll interval and the print, far below the stuck printer's
  // 15-second write deadline.
  EXPECT_LT(took, 10s);
  nlohmann::json status = nlohmann::json::parse(statusFile);
  ASSERT_EQ(status["printers"].size(), 1u) << statusFile;
  EXPECT_EQ(status["printers"][0]["job_id"], receipt);
  EXPECT_EQ(status["printers"][0]["outcome"], "printed");
  EXPECT_EQ(status["printers"][0]["printer_status"], "ready");
  EXPECT_EQ(status["printers"][0]["name"], "Virtual");

  // Stopping waited for the stuck job to fail at its write deadline.
  EXPECT_EQ(statusOf(stuckJob), "failed");
  status = nlohmann::json::parse(readFile(dir.path + "/status.json"));
  ASSERT_EQ(status["printers"].size(), 2u);
  std::string stuckEntry = status["printers"].dump();
  EXPECT_NE(stuckEntry.find(R"("name":"Stuck","outcome":"failed","printer_id":)"), std::string::npos) << stuckEntry;
  EXPECT_NE(stuckEntry.find(R"("printer_status":"no status channel")"), std::string::npos) << stuckEntry;
}

}  // namespace
