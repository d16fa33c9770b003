#pragma once
// The pure half of the printer commands: argument checks, the agent options
// they lead to, and the lines picked out of the agent's output.

#include <cstdint>
#include <string>
#include <vector>

#include "result.h"

/// The agent options a command runs with, in order, or the text that refuses
/// the call (then nothing runs).
using AgentCall = Result<std::vector<std::string>>;

/// printer_pair: trims user and station (never the password) and builds
/// "--setup --server S --user U --password-stdin --station N".
AgentCall pair_call(const std::string& user, const std::string& password, const std::string& station,
                    const std::string& server);

/// printer_add: checks paper, then kind and target, and builds the
/// "--add-lan"/"--add-printer"/"--add-usb" (kind "usb", a usb:// device URI)
/// options with "--auto --default --paper".
/// A lan printer is registered under `name` (trimmed) when one is given, else
/// "LAN {address}"; a name longer than 64 characters, or with control
/// characters, is refused.
AgentCall add_call(const std::string& kind, const std::string& target, uint32_t paper, const std::string& name = "");

/// Registering the station's printer `printer` (its id as digits) again under
/// `name`: `--rename ID --name NAME`.
AgentCall rename_call(const std::string& printer, const std::string& name);

/// Switching off auto-print for the station's printer `printer` (its id as
/// digits) or for all of them ("all"): `--stop-auto`.
AgentCall stop_auto_call(const std::string& printer);

/// Switching auto-print on again, as stop_auto_call: `--start-auto`.
AgentCall start_auto_call(const std::string& printer);

/// A test page: `--test` alone for every printer of the station (an empty
/// `printer`), `--test ID` for the one whose id `printer` gives.
AgentCall test_call(const std::string& printer);

/// `--discard-held JOB` for a held receipt's job number, or "all".
AgentCall discard_held_call(const std::string& job);

/// `--print-held JOB` for a held receipt's job number; `--print-held` alone for "all".
AgentCall print_held_call(const std::string& job);

/// --resume-queue QUEUE for a stopped CUPS queue the station prints to: a
/// queue name as CUPS takes it (at most 127 bytes, no spaces or control
/// characters, not starting with "-"); otherwise "Choose a print queue."
AgentCall resume_queue_call(const std::string& queue);

/// The last output line that begins with "{" (leading white space ignored), else "{}".
std::string listing_line(const std::string& output);

/// The first output line that begins with "OK:", else "OK".
std::string confirmation_line(const std::string& output);

/// White space removed at both ends.
std::string trim_space(const std::string& text);
