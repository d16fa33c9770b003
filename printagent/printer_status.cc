/*
 * Builds the status request bytes for a receipt printer and turns its answers into one
 * PrinterState. The decoders for real-time answers and for automatic blocks both fill a Conditions
 * from their own bit layout and let stateOf pick the state, so precedence is set in one place. The
 * confirmation answer tells only about paper and is decoded directly.
 */
#include "printer_status.h"

const std::string kStatusRequest("\x10\x04\x01\x10\x04\x02\x10\x04\x04", 9);
const std::string kConfirmRequest("\x1d\x72\x01", 3);

// The cast is required: braces do not allow a uint8_t variable to narrow to char.
std::string statusRequest(uint8_t n) { return std::string{'\x10', '\x04', static_cast<char>(n)}; }

std::string printerStateName(PrinterState state) {
  switch (state) {
    case PrinterState::Unknown: return "";
    case PrinterState::Ready: return "ready";
    case PrinterState::PaperNearEnd: return "paper near end";
    case PrinterState::PaperOut: return "out of paper";
    case PrinterState::CoverOpen: return "cover open";
    case PrinterState::Offline: return "offline";
    case PrinterState::Error: return "error";
    case PrinterState::NoStatusChannel: return "no status channel";
  }
  return "";
}

// Paper near end is no fault, and neither are Unknown and NoStatusChannel, which say nothing
// against printing.
bool printerStateIsFault(PrinterState state) {
  return state == PrinterState::PaperOut || state == PrinterState::CoverOpen || state == PrinterState::Offline ||
         state == PrinterState::Error;
}

std::string printerFaultText(PrinterState state) { return "printer " + printerStateName(state); }

namespace {

// The bits each source reports, gathered before the order of precedence
// decides the state.
struct Conditions {
  bool cover = false, paperEnd = false, error = false, offline = false, nearEnd = false;
};

// The cause a cashier acts on first: paper end, an open cover, an error,
// then a plain offline (which the others bring with them).
PrinterState stateOf(const Conditions& c) {
  if (c.paperEnd) return PrinterState::PaperOut;
  if (c.cover) return PrinterState::CoverOpen;
  if (c.error) return PrinterState::Error;
  if (c.offline) return PrinterState::Offline;
  if (c.nearEnd) return PrinterState::PaperNearEnd;
  return PrinterState::Ready;
}

}  // namespace

PrinterState decodeStatusAnswers(const StatusAnswers& a) {
  Conditions c;
  // Separates "nothing answered" from "no condition set", which would otherwise both come out as
  // Ready.
  bool any = false;
  if (a.byN[1]) {
    any = true;
    c.offline = *a.byN[1] & 0x08;
  }
  if (a.byN[2]) {
    any = true;
    c.cover = *a.byN[2] & 0x04;
    c.paperEnd = *a.byN[2] & 0x20;
    c.error = *a.byN[2] & 0x40;
  }
  if (a.byN[3]) {
    any = true;
    c.error = c.error || (*a.byN[3] & 0x6c);
  }
  if (a.byN[4]) {
    any = true;
    // Adds to what answer 2 said instead of replacing it: with answer 2 at 0x32 (bit 0x20 set) and
    // answer 4 at 0x12, paperEnd stays true and the state is PaperOut.
    c.paperEnd = c.paperEnd || (*a.byN[4] & 0x60);
    c.nearEnd = *a.byN[4] & 0x0c;
  }
  return any ? stateOf(c) : PrinterState::Unknown;
}

// The bits differ from the DLE EOT answers: an open cover is 0x20 here but 0x04 there. The fourth
// byte is not read.
PrinterState decodeStatusBlock(const uint8_t block[4]) {
  Conditions c;
  c.offline = block[0] & 0x08;
  c.cover = block[0] & 0x20;
  c.error = block[1] & 0x6c;
  c.paperEnd = block[2] & 0x0c;
  c.nearEnd = block[2] & 0x03;
  return stateOf(c);
}

PrinterState decodeConfirmAnswer(uint8_t answer) {
  // Paper end is tested first, so 0x0f, with both sensor pairs set, gives PaperOut.
  if (answer & 0x0c) return PrinterState::PaperOut;
  if (answer & 0x03) return PrinterState::PaperNearEnd;
  return PrinterState::Ready;
}
