#pragma once
// A virtual network receipt printer: accepts raw TCP connections on a loopback
// port as a printer does on port 9100, keeps each connection's bytes as one
// job, and renders them as readable text.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class PrinterMode {
  Print,   // accept and read every job
  Refuse,  // the port is held but not listening: connections are refused
  Stall,   // accept connections but never read from them
};

// What the printer reports about itself when asked (DLE EOT) and whether it
// prints: in a fault condition it answers but prints nothing it is sent.
enum class PrinterCondition {
  Ready,
  PaperNearEnd,  // prints, and says the roll is nearly used up
  PaperOut,      // fault: paper end
  CoverOpen,     // fault
  Offline,       // fault
  Silent,        // prints but answers no status request and no GS r
  Error,         // fault: an unrecoverable error (DLE EOT 3)
};

struct PrintedJob {
  int64_t number = 0;     // 1, 2, ... in order of arrival (continuing after files already in the folder)
  std::string bytes;      // the raw bytes as received
  std::string bin_path;   // saved raw bytes; empty when no folder was given
  std::string text_path;  // saved rendering; empty when no folder was given
};

struct VirtualPrinterOptions {
  int port = 9100;  // 0 picks a free port
  // The IPv4 address it listens on: loopback, or a private one inside a
  // network namespace a test made (the printer search's tests).
  std::string bind = "127.0.0.1";
  std::string dir;  // where job files go; empty keeps nothing on disk
  PrinterMode mode = PrinterMode::Print;
  int columns = 48;
  PrinterCondition condition = PrinterCondition::Ready;
  // Print speed for GS r: a job is answered once its lines would have
  // printed at this rate; 0 answers at once.
  int lines_per_second = 0;
  // Automatic status back from connect, as a printer setting would have it
  // (else a job turns it on with GS a n).
  bool asb = false;
  // Called on the printer's thread after each job was read (and saved).
  std::function<void(const PrintedJob&)> on_job;
};

struct VirtualPrinter;

struct VirtualPrinterStart {
  std::unique_ptr<VirtualPrinter, void (*)(VirtualPrinter*)> printer{nullptr, nullptr};
  std::string error;  // why it did not start (port taken, folder not writable, ...)
};

/// Starts the printer on 127.0.0.1 in a background thread.
VirtualPrinterStart startVirtualPrinter(const VirtualPrinterOptions& options);

/// The port the printer is bound to.
int virtualPrinterPort(const VirtualPrinter& printer);

/// Switches the mode; connections held by a stalled printer are closed when it leaves Stall.
/// Returns an error text when the port could not be taken again, else empty.
std::string setVirtualPrinterMode(VirtualPrinter& printer, PrinterMode mode);

/// Switches what the printer reports and whether it prints, at once (a job
/// being received is affected from its next bytes on).
void setVirtualPrinterCondition(VirtualPrinter& printer, PrinterCondition condition);

/// Sets the print speed (see VirtualPrinterOptions::lines_per_second).
void setVirtualPrinterSpeed(VirtualPrinter& printer, int lines_per_second);

/// Parses "ready", "near-end", "paper-out", "cover-open", "offline", "silent", "error";
/// false for anything else.
bool parsePrinterCondition(const std::string& name, PrinterCondition& out);

/// Status requests (DLE EOT) received so far, answered or not.
int64_t virtualPrinterStatusRequests(const VirtualPrinter& printer);

/// Jobs completed so far.
int64_t virtualPrinterJobCount(const VirtualPrinter& printer);

/// Stops the printer and closes every connection. Safe to call twice.
void stopVirtualPrinter(VirtualPrinter& printer);
