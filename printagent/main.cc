// kassora-print-agent: one action per run, chosen by the options; the
// poll-and-print loop when none is given.

#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent_folder.h"
#include "config.h"
#include "file_io.h"
#include "held_requests.h"
#include "log.h"
#include "loop.h"
#include "options.h"
#include "printer_search.h"
#include "program_restart.h"
#include "printer_cups.h"
#include "command_actions.h"
#include "recent_jobs.h"
#include "run_guard.h"
#include "service.h"
#include "setup.h"
#include "status_report.h"
#include "stray_agents.h"
#include "usb_printers.h"
#include "version.h"

namespace {

constexpr const char* kProductLabel = "Kassora Print Agent";

// The first line of standard input, without its trailing carriage returns
// and line feeds. Read a byte at a time so nothing after the line is taken.
std::string readStdinLine() {
  std::string line;
  char c;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line += c;
    if (c == '\n') break;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

void fatalIf(const Error& err) {
  if (err) fatal(err);
}

// The lock of the configuration's folder for this run, and stops by signal.
// KASSORA_LOCK_WAIT_SECONDS shortens the wait for another agent (tests).
OwnedFd guardRun(const std::string& configPath, StopSignal& stop) {
  // A restart after an upgrade carries the lock over: no other agent had it meanwhile.
  OwnedFd inherited = inheritedRunLock(runLockPath(configPath));
  if (inherited.valid()) {
    fatalIf(stopOnSignals(stop));
    return inherited;
  }
  std::chrono::milliseconds wait = kRunLockWait;
  if (const char* s = std::getenv("KASSORA_LOCK_WAIT_SECONDS")) wait = std::chrono::seconds(std::atoi(s));
  Result<OwnedFd> lock = takeRunLock(configPath, wait);
  fatalIf(lock.err);
  fatalIf(stopOnSignals(stop));
  stopStrayAgents(configPath);
  return std::move(lock.value);
}

// How often the program file is looked at; KASSORA_PROGRAM_CHECK_MS shortens it (tests).
std::chrono::milliseconds programCheckEvery() {
  const char* s = std::getenv("KASSORA_PROGRAM_CHECK_MS");
  if (s && std::atoi(s) > 0) return std::chrono::milliseconds(std::atoi(s));
  return kProgramCheckEvery;
}

// The loop ends between jobs once the program file was replaced or removed,
// or the agent's folder was moved or deleted.
LoopHooks betweenJobs(ProgramWatch& watch, AgentFolder& folder) {
  LoopHooks hooks;
  hooks.drainAndStop = [&watch, &folder] {
    return watch.seen() != ProgramChange::Same || agentFolderGone(folder);
  };
  return hooks;
}

// After the loop: an agent whose program file was replaced runs the new
// program, with the same arguments and the same lock.
void restartWhenUpgraded(ProgramWatch& watch, char** argv, const OwnedFd& lock) {
  if (watch.seen() != ProgramChange::Replaced) return;
  Result<std::string> program = programPath();
  fatalIf(program.err);
  std::vector<std::string> args;
  for (char** a = argv; *a; ++a) args.emplace_back(*a);
  fatal(restartProgram(program.value, args, lock));
}

}  // namespace

int main(int argc, char** argv) {
  // Large blocks (a big answer from the server) get their own mapping, which
  // goes back to the system when freed, instead of staying in the heap of a
  // process that runs all day.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string program = argc > 0 ? argv[0] : "kassora-print-agent";
  ParseResult parsed = parseOptions(args);
  if (parsed.status == ParseStatus::Help) {
    std::fputs(usage(program).c_str(), stderr);
    return 0;
  }
  if (parsed.status == ParseStatus::Error) {
    std::fputs((parsed.message + "\n" + usage(program)).c_str(), stderr);
    return 2;
  }
  Options opt = parsed.options;

  // --version and the reports only read: they create no folder and no log.
  if (opt.version) {
    std::printf("%s %s\n", kProductLabel, kAgentVersion);
    return 0;
  }
  if (opt.config.empty()) opt.config = defaultConfigPath();
  if (!opt.status && !opt.recent) {
    // The folder holds the pairing's token: this user's only. Best effort:
    // without it, saving the configuration names the problem.
    (void)makeDirs(dirName(opt.config), 0700);
    openLogFile(opt.config);
  }

  if (!opt.station.empty() && opt.name.empty()) opt.name = opt.station;

  if (opt.passwordStdin && opt.pass.empty()) {
    opt.pass = readStdinLine();
    if (opt.pass.empty()) fatal(makeError("--password-stdin: empty password"));
  }

  if (opt.setup) {
    fatalIf(setup(opt.config, opt.server, opt.user, opt.pass, opt.name));
    return 0;
  }
  if (opt.listPrinters) {
    fatalIf(opt.json ? listPrintersJSON(opt.config) : listPrintersText(opt.config));
    return 0;
  }
  if (opt.findPrinters) {
    fatalIf(findPrinters(opt.config, opt.subnets, opt.json));
    return 0;
  }
  if (opt.status) {
    fatalIf(opt.json ? statusReportJSON(opt.config) : statusReportText(opt.config));
    return 0;
  }
  if (!opt.addLan.empty() || !opt.addPrinter.empty() || !opt.addUsb.empty()) {
    AddPrinterRequest req;
    req.lan = opt.addLan;
    req.queue = opt.addPrinter;
    req.name = opt.name;
    req.autoPrint = opt.autoPrint;
    req.isDefault = opt.isDefault;
    req.paper = opt.paper;
    if (opt.addLan.empty() && opt.addPrinter.empty()) {
      fatalIf(addUsbPrinter(opt.config, opt.addUsb, req));
      return 0;
    }
    fatalIf(addPrinter(opt.config, req));
    return 0;
  }
  if (!opt.rename.empty()) {
    fatalIf(renamePrinter(opt.config, opt.rename, opt.name));
    return 0;
  }
  if (!opt.stopAuto.empty() || !opt.startAuto.empty()) {
    bool on = opt.stopAuto.empty();
    fatalIf(setAutoPrint(opt.config, on ? opt.startAuto : opt.stopAuto, on));
    return 0;
  }
  if (!opt.resumeQueue.empty()) {
    fatalIf(resumeQueue(opt.resumeQueue));
    writeOut("OK: printer queue " + opt.resumeQueue + " resumed: enabled and accepting jobs\n");
    return 0;
  }
  if (opt.test) {
    fatalIf(queueTestPages(opt.config, opt.testPrinter));
    return 0;
  }
  if (opt.recent) {
    Result<std::string> text = recentJobs(opt.config, opt.json);
    fatalIf(text.err);
    writeOut(text.value);
    return 0;
  }
  if (opt.printHeld || !opt.discardHeld.empty()) {
    HeldRequest req;
    if (opt.printHeld && !opt.printHeldJob.empty() && opt.printHeldJob != "all") {
      char* end = nullptr;
      long long id = std::strtoll(opt.printHeldJob.c_str(), &end, 10);
      if (!end || *end || id <= 0) fatal(makeError("--print-held: a job number or \"all\", not " + quote(opt.printHeldJob)));
      req.jobID = id;
    }
    if (!opt.discardHeld.empty()) {
      req.action = HeldAction::Discard;
      if (opt.discardHeld != "all") {
        char* end = nullptr;
        long long id = std::strtoll(opt.discardHeld.c_str(), &end, 10);
        if (!end || *end || id <= 0) fatal(makeError("--discard-held: a job number or \"all\", not " + quote(opt.discardHeld)));
        req.jobID = id;
      }
    }
    Result<std::string> said = askHeld(opt.config, req);
    fatalIf(said.err);
    std::printf("%s\n", said.value.c_str());
    return 0;
  }
  if (opt.installService) fatal(installService());
  if (opt.uninstallService) fatal(uninstallService());
  if (opt.uninstallStartup) {
    fatalIf(uninstallStartup());
    std::printf("OK: start-at-login entry removed\n");
    return 0;
  }

  // Given by SIGTERM, SIGINT or SIGHUP: the loop then lets the printing jobs
  // finish before the process, and with it the lock, goes.
  StopSignal stop;
  if (opt.run) {
    OwnedFd lock = guardRun(opt.config, stop);
    ProgramWatch watch(stop, programCheckEvery(), [&opt] { stopStrayAgents(opt.config); });
    AgentFolder folder = agentFolder(opt.config);
    LoopHooks hooks = betweenJobs(watch, folder);
    waitForConfig(opt.config, stop, hooks);
    if (!stop.given() && !hooks.drainAndStop()) runLoop(opt.config, stop, hooks);
    restartWhenUpgraded(watch, argv, lock);
    return folder.gone ? 1 : 0;  // a failure, so the service manager starts it again
  }
  if (opt.installStartup) {
    Result<std::string> entry = installStartup(opt.config);
    fatalIf(entry.err);
    std::printf("OK: will start at login: %s\n", entry.value.c_str());
    return 0;
  }

  // Default action: pair first when there is no usable configuration, then
  // poll; the loop itself insists on a complete configuration.
  if (!loadConfig(opt.config).ok()) {
    std::printf("%s: first-time setup\n", kProductLabel);
    std::fflush(stdout);
    fatalIf(setup(opt.config, opt.server, opt.user, opt.pass, opt.name));
  }
  OwnedFd lock = guardRun(opt.config, stop);
  ProgramWatch watch(stop, programCheckEvery(), [&opt] { stopStrayAgents(opt.config); });
  AgentFolder folder = agentFolder(opt.config);
  runLoop(opt.config, stop, betweenJobs(watch, folder));
  restartWhenUpgraded(watch, argv, lock);
  return folder.gone ? 1 : 0;
}
