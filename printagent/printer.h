#pragma once
// Printer output: the raw bytes of a job go unchanged to a network printer
// over TCP or to a CUPS queue, chosen by the printer's type.

#include <chrono>
#include <functional>
#include <string>

#include "api.h"
#include "error.h"
#include "printer_status.h"

/// How one print went.
struct [[nodiscard]] PrintOutcome {
  Error err;  // none when printed
  /// The latest state the printer reported (network printers only).
  PrinterState state = PrinterState::Unknown;
  /// The printer confirmed that it processed the whole job.
  bool confirmed = false;
};

/// What the agent learned about one network printer and keeps between its
/// jobs, so that a printer without answers does not cost a wait every time.
struct PrinterMemory {
  /// Until then the printer is taken to have no status channel.
  std::chrono::steady_clock::time_point silentUntil{};
  /// Until then the printer is taken not to answer GS r.
  std::chrono::steady_clock::time_point unconfirmedUntil{};
};

/// Called once every byte of a job has been handed to the printer (or CUPS
/// has accepted it): from then on a crash must not print the job again.
using AllSent = std::function<void()>;

/// Sends `data` by the printer's Type: "lan" with printTCP to Address; "usb",
/// "windows" and "bluetooth" to the CUPS queue Address. Any other type (the
/// comparison is case-sensitive) gives "printer type %q is not handled by this
/// agent". `memory` (or a fresh one) is that printer's memory.
PrintOutcome sendRaw(const std::string& data, const Printer& printer, PrinterMemory* memory = nullptr,
                     const AllSent& allSent = {});

/// Limits of one TCP print.
struct TCPLimits {
  std::chrono::milliseconds connect{5000};  // to open the connection
  std::chrono::milliseconds write{15000};   // for the whole transfer
  std::chrono::milliseconds status{300};    // for the answers to a status request
  std::chrono::milliseconds confirm{60000};  // for the printer to finish a job (a long receipt)
  std::chrono::milliseconds statusEvery{500};  // status requests while waiting for that
  std::chrono::minutes remember{10};        // how long a missing answer is remembered
};

/// Connects to `address` (host[:port], port 9100 when it holds no ":"),
/// writes all of `data` and closes. Errors: "connect ADDR: ..." (a port that
/// is not a number from 1 to 65535 among them; nothing is sent) and
/// "write ADDR: write tcp LOCAL->REMOTE: ..." with the port included.
Error sendTCP(const std::string& address, const std::string& data, const TCPLimits& limits = {});

/// Prints `data` on a network printer at `address` (as sendTCP) and confirms
/// it: asks the printer's status first and sends nothing to a printer that
/// reports a fault ("printer out of paper (ADDR)", ...); after the bytes waits
/// for the printer to have processed them (GS r 1). A fault reported during
/// that wait fails the job ("printer out of paper while printing (ADDR)"). A
/// printer that never answers prints as sendTCP does, and one that answers
/// the status but not GS r is taken as printed, unconfirmed; `memory` keeps
/// both facts for `limits.remember`.
PrintOutcome printTCP(const std::string& address, const std::string& data, const TCPLimits& limits,
                      PrinterMemory& memory, const AllSent& allSent = {});
