#include "printer_commands.h"

// Placeholder bodies until the agent runner is joined to the commands.
namespace {
CommandOutcome not_ready() { return CommandOutcome{false, "", "print agent support is not built yet"}; }
}  // namespace

CommandOutcome printer_status() { return not_ready(); }
CommandOutcome printer_list() { return not_ready(); }
CommandOutcome printer_pair(const std::string&, const std::string&, const std::string&) { return not_ready(); }
CommandOutcome printer_add(const std::string&, const std::string&, uint32_t) { return not_ready(); }
CommandOutcome printer_restart() { return not_ready(); }
CommandOutcome printer_test() { return not_ready(); }
