#pragma once
// The blocking printer commands of the setup page. Each runs the print
// agent and shapes its output; the bridge runs them off the UI thread.
// (printer_close lives on the toolkit side: it closes its calling window.)

#include <cstdint>
#include <string>

/// A command's answer: on success `json` holds the JSON result, else `error`
/// holds the plain text that rejects the page's promise.
struct CommandOutcome {
  bool ok = false;
  std::string json;
  std::string error;
};

CommandOutcome printer_status();
CommandOutcome printer_list();
CommandOutcome printer_pair(const std::string& user, const std::string& password, const std::string& station);
CommandOutcome printer_add(const std::string& kind, const std::string& target, uint32_t paper);
CommandOutcome printer_restart();
CommandOutcome printer_test();
/// The printers' latest outcomes and conditions from the agent's status file
/// (an empty list when there is none yet).
CommandOutcome printer_report();
