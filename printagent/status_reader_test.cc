/*
 * Drives StatusReader without a connection, by replaying what the agent sends and what the printer
 * answers. The table test runs each scripted exchange on a fresh reader and compares the final
 * state, the confirmation byte and the count of unasked bytes. The second test overloads the
 * reader with requests and then with answers, to check that its queue stays bounded and the noise
 * is noticed.
 */
#include "status_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One step of a connection: bytes the agent sends, or bytes the printer sends.
struct Step {
  // Confirm ignores bytes: it only notes the request, as noteConfirmRequest does.
  enum { Sent, Confirm, Got } kind;
  std::string bytes;
};

struct Row {
  const char* name;
  std::vector<Step> steps;
  PrinterState state;
  int confirm;  // the answer taken as the GS r answer; -1 none
  uint64_t unasked;
};

// Builds the string byte by byte, so zero bytes are kept; a plain literal converted to std::string
// would end at the first one.
std::string b(std::initializer_list<int> bytes) {
  std::string s;
  for (int x : bytes) s.push_back(static_cast<char>(x));
  return s;
}

TEST(StatusReader, PairsEveryAnswerWithWhatWasAsked) {
  const std::string kAsk = kStatusRequest;
  // In "a block cut short", 0x18 opens a block and 0x00 continues it, but 0x16 cannot, so those
  // two bytes count as unasked. 0x16 then looks like a status answer with nothing awaited, which
  // makes 3. In the GS r row, 0x16 answers the fence, 0x00 goes to the job's own request and only
  // 0x03 is the confirmation.
  const Row rows[] = {
      {"three answers", {{Step::Sent, kAsk}, {Step::Got, b({0x16, 0x12, 0x12})}}, PrinterState::Ready, -1, 0},
      {"answers one by one", {{Step::Sent, kAsk}, {Step::Got, b({0x16})}, {Step::Got, b({0x16, 0x12})}},
       PrinterState::CoverOpen, -1, 0},
      {"a block is status", {{Step::Got, b({0x18, 0x00, 0x0c, 0x00})}}, PrinterState::PaperOut, -1, 0},
      {"a block cut short is not",
       {{Step::Got, b({0x18, 0x00, 0x16})}, {Step::Sent, kAsk}},
       PrinterState::Unknown, -1, 3},
      {"an answer nobody asked for", {{Step::Got, b({0x12})}}, PrinterState::Unknown, -1, 1},
      {"the job's own request is answered first",
       {{Step::Sent, kAsk}, {Step::Got, b({0x16, 0x12, 0x12})}, {Step::Sent, "img\x10\x04\x01img"},
        {Step::Confirm, ""}, {Step::Got, b({0x16, 0x16, 0x00})}},
       PrinterState::Ready, 0x00, 0},
      {"a byte before the fence's answer is not the confirmation",
       {{Step::Sent, kAsk}, {Step::Got, b({0x16, 0x12, 0x12})}, {Step::Confirm, ""}, {Step::Got, b({0x00, 0x16, 0x0c})}},
       PrinterState::Ready, 0x0c, 1},
      {"block bytes are not the confirmation",
       {{Step::Sent, kAsk}, {Step::Got, b({0x16, 0x12, 0x12})}, {Step::Confirm, ""},
        {Step::Got, b({0x16, 0x10, 0x00, 0x00, 0x00})}},
       PrinterState::Ready, -1, 0},
      {"the job's GS r is answered before the agent's",
       {{Step::Sent, kAsk}, {Step::Got, b({0x16, 0x12, 0x12})}, {Step::Sent, "\x1dr\x01"}, {Step::Confirm, ""},
        {Step::Got, b({0x16, 0x00, 0x03})}},
       PrinterState::Ready, 0x03, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StatusReader r;
    for (const Step& s : row.steps) {
      if (s.kind == Step::Sent) noteSent(r, s.bytes);
      if (s.kind == Step::Confirm) noteConfirmRequest(r);
      if (s.kind == Step::Got) takeAnswers(r, reinterpret_cast<const uint8_t*>(s.bytes.data()), s.bytes.size());
    }
    EXPECT_EQ(printerStateName(r.state), printerStateName(row.state));
    // No byte can be -1, so a confirmation of 0x00 stays distinct from none.
    EXPECT_EQ(r.confirmAnswer ? *r.confirmAnswer : -1, row.confirm);
    EXPECT_EQ(r.unasked, row.unasked);
  }
}

TEST(StatusReader, StaysSmallWhateverThePrinterSends) {
  StatusReader r;
  std::string many;
  // Request 4097 finds 4096 awaited, so the reader sets lost and clears the queue; the remaining
  // ones add nothing.
  for (size_t i = 0; i < kMaxAwaited + 10; ++i) many += "\x10\x04\x01";
  noteSent(r, many);
  EXPECT_TRUE(r.lost);
  EXPECT_LE(r.awaited.size(), kMaxAwaited);
  // 'x' is 0x78, which has the shape of a block's first byte but cannot continue a block. Each one
  // therefore turns the one before it into an unasked byte, giving 1048575 in all, far above
  // kMaxUnasked.
  std::string flood(1 << 20, 'x');
  takeAnswers(r, reinterpret_cast<const uint8_t*>(flood.data()), flood.size());
  EXPECT_TRUE(tooNoisy(r));
  EXPECT_LE(r.awaited.size(), kMaxAwaited);
}

}  // namespace
