#pragma once
// What a network receipt printer says about itself: the ESC/POS real-time
// status requests (DLE EOT n), the automatic status blocks some printers send
// unasked (GS a), the processing confirmation (GS r 1), and the printer
// states the agent reports from them.

#include <cstdint>
#include <optional>
#include <string>

/// The last known state of a printer, as the status file and the log name it.
enum class PrinterState { Unknown, Ready, PaperNearEnd, PaperOut, CoverOpen, Offline, Error, NoStatusChannel };

/// "ready", "paper near end", "out of paper", "cover open", "offline",
/// "error", "no status channel"; "" for Unknown.
std::string printerStateName(PrinterState state);

/// True for the states in which the printer does not print.
bool printerStateIsFault(PrinterState state);

/// The failure text a cashier reads for a fault: "printer out of paper",
/// "printer cover open", "printer offline", "printer error".
std::string printerFaultText(PrinterState state);

/// DLE EOT n as sent to the printer (n 1 printer, 2 offline cause, 3 error
/// cause, 4 roll paper sensor).
std::string statusRequest(uint8_t n);
/// DLE EOT 1, 2 and 4: what is asked of a printer before a job.
extern const std::string kStatusRequest;
/// GS r 1: answered once the printer has processed every byte before it,
/// with its paper sensor state.
extern const std::string kConfirmRequest;

/// The latest answers to DLE EOT 1 to 4 (index n); absent when not answered.
struct StatusAnswers {
  std::optional<uint8_t> byN[5];
};

/// The state the answers give, using only those present. Paper end wins over
/// an open cover, a cover over an error, an error over a plain offline, and
/// offline over paper near end. Unknown when none is present.
PrinterState decodeStatusAnswers(const StatusAnswers& answers);

/// The state from a 4-byte automatic status block: byte 1 offline (bit 3)
/// and cover open (bit 5), byte 2 errors (bits 2, 3, 5, 6), byte 3 the roll
/// paper sensor (bits 0-1 near end, bits 2-3 paper end).
PrinterState decodeStatusBlock(const uint8_t block[4]);

/// The paper state from a GS r 1 answer: bits 2-3 paper end (PaperOut), bits
/// 0-1 near end (PaperNearEnd), otherwise Ready.
PrinterState decodeConfirmAnswer(uint8_t answer);
