#include "printer_status.h"

const std::string kStatusRequest("\x10\x04\x01\x10\x04\x02\x10\x04\x04", 9);
const std::string kConfirmRequest("\x1d\x72\x01", 3);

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

bool printerStateIsFault(PrinterState state) {
  return state == PrinterState::PaperOut || state == PrinterState::CoverOpen || state == PrinterState::Offline ||
         state == PrinterState::Error;
}

std::string printerFaultText(PrinterState state) { return "printer " + printerStateName(state); }

bool isStatusAnswer(uint8_t b) { return (b & 0x93) == 0x12; }

PrinterState decodePrinterStatus(uint8_t printer, uint8_t offlineCause, uint8_t paper) {
  if (offlineCause & 0x04) return PrinterState::CoverOpen;
  if ((offlineCause & 0x20) || (paper & 0x60)) return PrinterState::PaperOut;
  if (offlineCause & 0x40) return PrinterState::Error;
  if (printer & 0x08) return PrinterState::Offline;
  if (paper & 0x0c) return PrinterState::PaperNearEnd;
  return PrinterState::Ready;
}
