#pragma once
// The agent's loop against the point-of-sale stand-in and a virtual printer of
// tools/ on loopback, for the agent's tests that run its loop in-process.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "api.h"
#include "log.h"
#include "loop.h"
#include "standin_server.h"
#include "virtual_printer.h"

// Everything one loop run needs: the stand-in, a printer, a paired station.
struct Rig {
  // Declared first so that they outlive the printer thread that fills them.
  std::mutex mu;
  std::condition_variable printed_cv;
  std::vector<std::string> printed;  // bytes of each job the printer received, in order
  std::vector<std::string> log;      // the agent's log lines, without prefix

  std::unique_ptr<Standin, void (*)(Standin*)> server{nullptr, nullptr};
  std::unique_ptr<VirtualPrinter, void (*)(VirtualPrinter*)> printer{nullptr, nullptr};
  Station station;
  int64_t printer_id = 0;

  explicit Rig(PrinterMode mode = PrinterMode::Print, PrinterCondition condition = PrinterCondition::Ready,
               StandinOptions so = {}) {
    so.port = 0;
    StandinStart s = startStandin(so);
    if (!s.server) ADD_FAILURE() << s.error;
    server = std::move(s.server);

    VirtualPrinterOptions po;
    po.port = 0;
    po.mode = mode;
    po.condition = condition;
    po.on_job = [this](const PrintedJob& j) {
      std::lock_guard lock(mu);
      printed.push_back(j.bytes);
      printed_cv.notify_all();
    };
    VirtualPrinterStart p = startVirtualPrinter(po);
    if (!p.printer) ADD_FAILURE() << p.error;
    printer = std::move(p.printer);

    // Pair through the agent's own client, as station setup does.
    API api = newAPI(standinUrl(*server) + "/", "");
    Result<LoginResult> login = api.login("demo", "demo123");
    EXPECT_TRUE(login.ok()) << errorText(login.err);
    api.token = login.value.token;
    Result<int64_t> id = api.registerStation("Fault PC");
    EXPECT_TRUE(id.ok()) << errorText(id.err);
    PrinterRegistration reg;
    reg.address = "127.0.0.1:" + std::to_string(virtualPrinterPort(*printer));
    reg.autoPrint = true;
    reg.isDefault = true;
    reg.name = "Virtual";
    reg.stationID = id.value;
    reg.type = "lan";
    Result<Printer> added = api.addPrinter(reg);
    EXPECT_TRUE(added.ok()) << errorText(added.err);
    printer_id = added.value.id;

    station.cfg.server = standinUrl(*server);
    station.cfg.token = login.value.token;
    station.cfg.stationID = id.value;
    station.cfg.stationName = "Fault PC";
    station.cfg.store = login.value.store;
    station.cfg.pollSeconds = 2;
    station.api = api;

    setLogSink([this](const std::string& line) {
      std::lock_guard lock(mu);
      // Drop the "YYYY/MM/DD hh:mm:ss " prefix and the line feed.
      std::string text = line.size() > 20 ? line.substr(20) : line;
      if (!text.empty() && text.back() == '\n') text.pop_back();
      log.push_back(text);
    });
  }
  ~Rig() { setLogSink(nullptr); }

  // The printer records a job once it has read the connection to its end, a
  // moment after the agent's send has returned: wait for it, don't race it.
  size_t waitPrinted(size_t n) {
    std::unique_lock lock(mu);
    printed_cv.wait_for(lock, std::chrono::seconds(30), [&] { return printed.size() >= n; });
    return printed.size();
  }

  std::vector<std::string> logLines(const std::string& prefix) {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& l : log) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }
};

// Runs the loop with a fake clock: every pause is recorded and advances the
// clock at once. `stop_when` sees the pauses so far and says when to end.
inline std::vector<std::chrono::seconds> runLoop(Rig& rig,
                                                const std::function<bool(const std::vector<std::chrono::seconds>&)>& stop_when) {
  std::vector<std::chrono::seconds> pauses;
  LoopClock::time_point fake = LoopClock::time_point{} + std::chrono::hours(1000);
  LoopHooks hooks;
  hooks.now = [&] { return fake; };
  hooks.sleep = [&](LoopClock::duration d, StopSignal&) {
    pauses.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
    fake += d;
    return stop_when(pauses) || pauses.size() > 5000;
  };
  StopSignal stop;
  runStationLoop(rig.station, stop, hooks);
  return pauses;
}

