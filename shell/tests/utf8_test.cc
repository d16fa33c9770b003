#include "utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each maximal subpart of an ill-formed sequence becomes one U+FFFD.
TEST(Utf8Lossy, ReplacesEachMaximalSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x96\xA8", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x96\xA8"},  // é € 🖨 kept
      {"a\x80z", "a" + R + "z"},                       // stray continuation byte
      {"\x80\x80", R + R},                             // each stray byte on its own
      {"\xC0\xAF", R + R},                             // C0 never starts a sequence
      {"\xC1\xBF", R + R},
      {"\xE2\x82" "A", R + "A"},                       // a cut-short 3-byte sequence is one
      {"\xF0\x9F\x96" "A", R + "A"},                   // a cut-short 4-byte sequence is one
      {"\xE2\x82", R},                                 // cut short by the end
      {"\xE0\x80\x80", R + R + R},                     // overlong: E0 needs A0-BF next
      {"\xED\xA0\x80", R + R + R},                     // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},             // past U+10FFFF
      {"\xF5\x80", R + R},                             // F5 never starts a sequence
      {"\xFF", R},
      {"\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC"},    // a broken start, then a whole one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
  }
}

TEST(DecodeUtf8At, CodePointsAndLengths) {
  const struct {
    std::string text;
    bool valid;
    char32_t code_point;
    size_t length;
  } cases[] = {
      {"A", true, 'A', 1},
      {"\xC3\xA9", true, 0xE9, 2},
      {"\xE2\x80\xA8", true, 0x2028, 3},
      {"\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4},
      {"\xF0\x9F\x96", false, 0xFFFD, 3},
      {"\xE2" "A", false, 0xFFFD, 1},
      {"\xBF", false, 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    Utf8Step step = decode_utf8_at(c.text, 0);
    EXPECT_EQ(step.valid, c.valid) << testing::PrintToString(c.text);
    EXPECT_EQ(step.code_point, c.code_point) << testing::PrintToString(c.text);
    EXPECT_EQ(step.length, c.length) << testing::PrintToString(c.text);
  }
}

}  // namespace
