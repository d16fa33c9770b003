#pragma once
// Whether a network printer answers at its address: a TCP connect with a short
// limit, straight from the shell (not through the agent's job path). Blocks:
// the bridge runs it off the UI thread.

#include <string>

#include "printer_commands.h"

/// printer_check_address: {"address","reachable","hindi","english"} for `target`.
CommandOutcome printer_check_address(const std::string& target);
