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
  /// Why a printed job is not confirmed, in a few words; empty when it is.
  std::string unconfirmed;
  /// Every byte went to the printer (or CUPS took the job): from here on the
  /// job is never printed again.
  bool sent = false;
  /// The job waits in its CUPS queue for a person (the printer is not
  /// connected, out of paper, its cover open: `state` says which); CUPS
  /// prints it once the printer can, so it is followed again, never sent again.
  bool waitsInQueue = false;
};

/// What the agent learned about one network printer and keeps between its
/// jobs, so that a printer without answers does not cost a wait every time.
struct PrinterMemory {
  /// Nothing answered on its last connection: the status is still asked,
  /// but the job does not wait for the answer. Dropped when anything answers.
  bool silent = false;
  /// The DLE EOT requests it answers (bit n), when it answered only some;
  /// until `partialUntil`, after which all are asked again.
  uint8_t answersMask = 0x1e;
  std::chrono::steady_clock::time_point partialUntil{};
  /// It has answered GS r: its confirmation is awaited up to the full limit.
  bool confirms = false;
  /// It has answered on an earlier connection: silence from it is a fault,
  /// never a printer without a status channel.
  bool answers = false;
  /// CUPS queues: the job of this lane's held receipt, waiting in its queue.
  int heldCupsJob = 0;
  std::string heldCupsQueue;
  int64_t heldCupsFor = 0;  // the receipt's job number (printJob keeps it)
};

/// Cancels the CUPS job a lane's held receipt waits in, if there is one (the
/// receipt was discarded or held too long): it must not print after its
/// failure is reported.
void releaseHeldJob(PrinterMemory& memory);

/// Called once every byte of a job has been handed to the printer (or CUPS
/// has accepted it): from then on a crash must not print the job again.
using AllSent = std::function<void()>;

/// Sends `data` by the printer's type: "lan" with printTCP to its address;
/// "usb", "windows" and "bluetooth" to the CUPS queue its address names. Any
/// other type (the comparison is case-sensitive) gives "printer type \"TYPE\"
/// is not handled by this agent" (TYPE quoted as quote() does). `memory` (or a fresh one) is that printer's memory.
/// With `mayWait` and a memory, a CUPS job whose printer needs a person is
/// left waiting in its queue (waitsInQueue) and the next call follows it
/// instead of printing again; otherwise it fails at once with the reason.
PrintOutcome sendRaw(const std::string& data, const Printer& printer, PrinterMemory* memory = nullptr,
                     const AllSent& allSent = {}, bool mayWait = false);

/// Limits of one TCP print.
struct TCPLimits {
  std::chrono::milliseconds connect{5000};  // to open the connection
  std::chrono::milliseconds write{15000};   // for the whole transfer
  std::chrono::milliseconds status{300};    // for the answers to a status request
  // After the job, for the first answer of a printer that gave none before
  // it (one slow to wake).
  std::chrono::milliseconds late{1000};
  std::chrono::milliseconds confirm{60000};  // for a printer that answers GS r to finish a job
  // For one not known to answer GS r: it must report no fault for this long
  // after the last byte, and the job is then printed, not confirmed.
  std::chrono::milliseconds settle{3000};
  std::chrono::milliseconds statusEvery{500};  // status requests while waiting for either
  std::chrono::minutes remember{10};        // how long a partial answer set is remembered
};

/// Connects to `address` (host[:port], port 9100 when it holds no ":"),
/// writes all of `data` and closes. Errors: "connect ADDR: ..." (a port that
/// is not a number from 1 to 65535 among them; nothing is sent), "connect
/// ADDR: connection refused", "connect ADDR: no answer within 5 s" and
/// "write ADDR: ..." ("the printer did not take the job within 15 s",
/// "connection reset by peer"), with the port included.
Error sendTCP(const std::string& address, const std::string& data, const TCPLimits& limits = {});

/// Prints `data` on a network printer at `address` (as sendTCP) and confirms
/// it: asks the printer's status first and sends nothing to a printer that
/// reports a fault ("printer out of paper (ADDR)", ...); after the bytes asks
/// GS r 1 and reads the printer's answers (status_reader.h) until it has
/// processed them. A fault reported meanwhile, or a GS r answer of paper end,
/// fails the job ("printer out of paper while printing (ADDR)"); an offline
/// reading is explained by DLE EOT 2 and 4 (paper end, cover open, error,
/// then offline). A printer that answers nothing prints as sendTCP does
/// (NoStatusChannel), unless `memory` knows it to answer: then nothing is
/// sent ("printer stopped answering (ADDR)"). One that
/// answers the status but not GS r is printed, not confirmed, once it has
/// reported no fault for `limits.settle`. A connection that ends or a printer
/// that falls silent before it confirmed is asked again on a new connection:
/// a fault fails the job, a good state prints it unconfirmed, no answer fails
/// it ("printer stopped answering while printing (ADDR)"). Falling silent
/// means: no reading for four status periods once the fence was answered.
PrintOutcome printTCP(const std::string& address, const std::string& data, const TCPLimits& limits,
                      PrinterMemory& memory, const AllSent& allSent = {});
