#include "utf8.h"

namespace {

// The ranges a well-formed sequence's second byte may take after `lead`
// (the later ones are always 0x80-0xBF), and its length; 0 for a byte that
// cannot start one.
struct LeadRule {
  size_t length;
  unsigned char second_lo, second_hi;
};

LeadRule lead_rule(unsigned char lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};  // no overlong forms
  if (lead == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};  // no overlong forms
  if (lead == 0xF4) return {4, 0x80, 0x8F};  // nothing past U+10FFFF
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

}  // namespace

Utf8Step decode_utf8_at(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  const LeadRule rule = lead_rule(lead);
  if (rule.length == 1) return {true, lead, 1};
  if (rule.length == 0) return {false, 0xFFFD, 1};
  char32_t value = lead & (rule.length == 2 ? 0x1F : rule.length == 3 ? 0x0F : 0x07);
  size_t k = 1;
  for (; k < rule.length && i + k < text.size(); ++k) {
    const unsigned char lo = k == 1 ? rule.second_lo : 0x80, hi = k == 1 ? rule.second_hi : 0xBF;
    if (byte(i + k) < lo || byte(i + k) > hi) break;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  if (k < rule.length) return {false, 0xFFFD, k};
  return {true, value, k};
}

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const Utf8Step step = decode_utf8_at(text, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const Utf8Step step = decode_utf8_at(bytes, i);
    if (step.valid)
      out.append(bytes.substr(i, step.length));
    else
      out += "\xEF\xBF\xBD";
    i += step.length;
  }
  return out;
}
