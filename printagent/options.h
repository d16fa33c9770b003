#pragma once
// The command line: the option table, its parsing and the usage
// listing.

#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

/// Every option of the command line, at its default.
struct Options {
  std::string config;
  bool setup = false;
  std::string server;
  std::string user;
  std::string pass;
  std::string name;
  bool listPrinters = false;
  std::string addPrinter;
  std::string addLan;
  bool autoPrint = false;   // --auto
  bool isDefault = false;   // --default
  int64_t paper = 80;
  bool test = false;
  std::string testPrinter;  // --test ID: that printer only; empty: every printer of the station
  bool run = false;
  bool installService = false;
  bool uninstallService = false;
  bool installStartup = false;
  bool version = false;
  bool passwordStdin = false;
  std::string station;
  bool json = false;
  bool uninstallStartup = false;
  std::string addUsb;   // --add-usb DEVICE-URI
  bool status = false;  // --status
  bool printHeld = false;    // --print-held
  std::string printHeldJob;  // --print-held JOB: that receipt only; empty or "all": every held one
  std::string discardHeld;   // --discard-held: a job number, or "all"
  bool recent = false;       // --recent
  std::string stopAuto;     // --stop-auto ID|ADDRESS|all
  std::string rename;         // --rename ID (with --name)
  bool findPrinters = false;  // --find-printers
  std::string subnets;        // --subnets: what to search instead of search_subnets or the PC's own
  std::string startAuto;    // --start-auto ID|ADDRESS|all
  std::string resumeQueue;  // --resume-queue QUEUE
};

enum class ParseStatus {
  Ok,     // options parsed
  Help,   // -h or -help: print usage, exit 0
  Error,  // bad option or value: print message and usage, exit 2
};

struct [[nodiscard]] ParseResult {
  ParseStatus status = ParseStatus::Ok;
  Options options;
  std::string message;            // the error, for ParseStatus::Error
  std::vector<std::string> rest;  // arguments after the options (ignored)
};

/// Parses `args` (without the program name): one or two
/// dashes, "-name=value" or "-name value", switches only "-name" or
/// "-name=true/false", parsing stops at the first non-option or after "--".
ParseResult parseOptions(const std::vector<std::string>& args);

/// The usage listing: every option with its value type, help text and
/// non-empty default. `program` names the program in the first line; the help
/// texts say what each option does on `platform`.
std::string usage(const std::string& program, Platform platform = kBuildPlatform);
