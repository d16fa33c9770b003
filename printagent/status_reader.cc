#include "status_reader.h"

namespace {

bool isStatusAnswer(uint8_t b) { return (b & 0x93) == 0x12; }
bool isBlockStart(uint8_t b) { return (b & 0x93) == 0x10; }
bool isPlainAnswer(uint8_t b) { return (b & 0x90) == 0; }

// How much a fault tells the cashier: offline is mostly the consequence of
// the others, so it never replaces one of them read on the same connection.
int faultRank(PrinterState s) {
  switch (s) {
    case PrinterState::PaperOut: return 4;
    case PrinterState::CoverOpen: return 3;
    case PrinterState::Error: return 2;
    case PrinterState::Offline: return 1;
    default: return 0;
  }
}

void reading(StatusReader& r, PrinterState s) {
  r.state = s;
  ++r.readings;
  if (printerStateIsFault(s) && (s != PrinterState::Offline || faultRank(r.fault) <= 1)) r.fault = s;
}

void await(StatusReader& r, uint8_t n) {
  if (!(r.answersMask & (1u << n))) return;
  if (r.lost || r.awaited.size() >= kMaxAwaited) {
    r.lost = true;
    r.awaited.clear();
    return;
  }
  r.awaited.push_back(n);
  ++r.eotAsked;
}

void takeStatusAnswer(StatusReader& r, uint8_t b) {
  if (r.lost || r.awaited.empty()) {
    ++r.unasked;
    return;
  }
  uint8_t n = r.awaited.front();
  r.awaited.pop_front();
  ++r.eotAnswered;
  ++r.answered;
  r.answers.byN[n] = b;
  reading(r, decodeStatusAnswers(r.answers));
}

void takePlainAnswer(StatusReader& r, uint8_t b) {
  if (r.gsrSeen < r.gsrBefore) {
    ++r.gsrSeen;  // the job's own GS r
    ++r.answered;
    return;
  }
  // Before the fence's answer the printer cannot have read the agent's GS r:
  // such a byte is not its answer, whatever it holds.
  if (r.confirmAsked && fenceAnswered(r) && !r.confirmAnswer) {
    r.confirmAnswer = b;
    ++r.answered;
    return;
  }
  ++r.unasked;
}

}  // namespace

void noteSent(StatusReader& r, std::string_view bytes) {
  for (size_t i = 0; i + 2 < bytes.size(); ++i) {
    uint8_t a = static_cast<uint8_t>(bytes[i]), b = static_cast<uint8_t>(bytes[i + 1]);
    uint8_t n = static_cast<uint8_t>(bytes[i + 2]);
    if (a == 0x10 && b == 0x04 && n >= 1 && n <= 4) {
      await(r, n);
      i += 2;
    } else if (a == 0x1d && b == 0x72 && (n == 1 || n == 2 || n == 49 || n == 50)) {
      // Counted wherever it appears, image data included: an overcount only
      // makes the agent wait for an answer that does not come, and a job is
      // then not confirmed rather than confirmed too early.
      ++r.gsrBefore;
      i += 2;
    }
  }
}

void noteConfirmRequest(StatusReader& r) {
  uint64_t before = r.eotAsked;
  await(r, 1);
  r.fence = r.eotAsked > before ? r.eotAsked : 0;
  r.confirmAsked = true;
}

bool fenceAnswered(const StatusReader& r) { return r.fence != 0 && r.eotAnswered >= r.fence; }

void dropAwaited(StatusReader& r) {
  if (r.fence != 0 && !fenceAnswered(r)) return;
  r.eotAnswered += r.awaited.size();
  r.awaited.clear();
}

bool tooNoisy(const StatusReader& r) { return r.unasked > kMaxUnasked; }

void takeAnswers(StatusReader& r, const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = data[i];
    if (r.blockHave > 0) {
      if (isPlainAnswer(b)) {
        r.block[r.blockHave++] = b;
        if (r.blockHave == 4) {
          r.blockHave = 0;
          r.answered += 4;
          reading(r, decodeStatusBlock(r.block));
        }
        continue;
      }
      // A block cut short: its bytes were not a block after all.
      r.unasked += static_cast<uint64_t>(r.blockHave);
      r.blockHave = 0;
    }
    if (isStatusAnswer(b)) {
      takeStatusAnswer(r, b);
    } else if (isBlockStart(b)) {
      r.block[0] = b;
      r.blockHave = 1;
    } else if (isPlainAnswer(b)) {
      takePlainAnswer(r, b);
    } else {
      ++r.unasked;
    }
  }
}
