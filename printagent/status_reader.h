#pragma once
// Reads what a network printer sends back on a job's connection. Every byte
// is classified by its shape, as the ESC/POS reference identifies them:
//   0xx1xx10  the answer to a DLE EOT request (real-time: sent when the
//             request arrives, wherever it is in the stream);
//   0xx1xx00  the first byte of an automatic status block (sent unasked once
//             a printer has it switched on), followed by three 0xx0xxxx bytes;
//   0xx0xxxx  the answer to GS r (sent in order, once the bytes before it
//             have been processed), unless it belongs to a block.
// Answers are paired with what was asked, in order: the agent notes every
// byte it sends, so DLE EOT and GS r requests carried by the job itself (in
// image data, say) are accounted for and never shift the agent's own.
// What is kept stays small whatever the printer sends.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include "printer_status.h"

struct StatusReader {
  /// DLE EOT n this printer answers (bit n); requests for others are not
  /// expected to be answered.
  uint8_t answersMask = 0x1e;
  /// DLE EOT n awaiting an answer, oldest first.
  std::deque<uint8_t> awaited;
  /// Too many requests to follow (a job full of them): answers no longer
  /// tell which request they belong to.
  bool lost = false;
  uint64_t eotAsked = 0;     // DLE EOT requests expected to be answered, in all
  uint64_t eotAnswered = 0;  // their answers so far (dropped ones included)
  /// The request whose answer fences the confirmation: a GS r answer can
  /// only come after it (0: none asked).
  uint64_t fence = 0;
  uint64_t gsrBefore = 0;  // GS r requests the job carries (answered before ours)
  uint64_t gsrSeen = 0;    // GS r-shaped answers taken as theirs
  bool confirmAsked = false;
  std::optional<uint8_t> confirmAnswer;  // the answer to the agent's GS r
  StatusAnswers answers;                 // latest DLE EOT answers
  uint8_t block[4] = {};                 // the status block being read
  int blockHave = 0;
  PrinterState state = PrinterState::Unknown;  // the latest reading
  /// The latest fault read, kept when good readings follow: a fault and a
  /// good reading in one read must not hide the fault. A plain offline never
  /// replaces another fault (it is their consequence).
  PrinterState fault = PrinterState::Unknown;
  uint64_t readings = 0;  // how many readings (answer sets, blocks) so far
  uint64_t answered = 0;  // bytes that were an answer to something asked, or a block
  uint64_t unasked = 0;   // bytes nobody asked for
};

/// The most unasked bytes a printer may send before its answers are no
/// longer trusted.
constexpr uint64_t kMaxUnasked = 4096;
/// The most requests followed at once.
constexpr size_t kMaxAwaited = 4096;

/// Notes bytes the agent sends: each DLE EOT n (n 1 to 4) the printer
/// answers is awaited, each GS r is answered before the agent's own.
void noteSent(StatusReader& reader, std::string_view bytes);

/// Notes the agent's confirmation request: a DLE EOT 1 fence, then GS r 1
/// (the bytes sent are statusRequest(1) + kConfirmRequest).
void noteConfirmRequest(StatusReader& reader);

/// Takes bytes the printer sent.
void takeAnswers(StatusReader& reader, const uint8_t* data, size_t n);

/// Gives up on the requests still awaited (a printer that answers only some
/// requests). Not while the fence is awaited.
void dropAwaited(StatusReader& reader);

/// True once the fence of the confirmation has been answered.
bool fenceAnswered(const StatusReader& reader);

/// True when the printer has sent more than kMaxUnasked bytes nobody asked for.
bool tooNoisy(const StatusReader& reader);
