#pragma once
// What a network receipt printer says about itself: the ESC/POS real-time
// status requests (DLE EOT n) and the processing confirmation (GS r 1), and
// the printer states the agent reports from their answers.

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

/// DLE EOT 1, 2 and 4: printer, offline-cause and roll-paper status.
extern const std::string kStatusRequest;
/// GS r 1: answered once the printer has processed every byte before it.
extern const std::string kConfirmRequest;

/// True when `b` has the shape of a DLE EOT answer (bits 1 and 4 set, bits 0
/// and 7 clear); a GS r answer has bit 4 clear.
bool isStatusAnswer(uint8_t b);

/// The state from the three answers to kStatusRequest, in order. A cover that
/// is open wins over paper end, paper end over an error, an error over a plain
/// offline.
PrinterState decodePrinterStatus(uint8_t printer, uint8_t offlineCause, uint8_t paper);
