/*
 * Decodes base64 text in groups of four characters, each group giving up to three bytes. Every
 * character goes through decodeChar; newlines are skipped wherever they stand, and padding ends
 * the input. On an error the bytes of the groups before it are returned too.
 */
#include "base64.h"

namespace {

int decodeChar(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Error corrupt(size_t at) { return makeError("illegal base64 data at input byte " + std::to_string(at)); }

bool isNewline(char c) { return c == '\n' || c == '\r'; }

}  // namespace

Result<std::string> decodeBase64(const std::string& src) {
  std::string out;
  size_t si = 0;
  while (si < src.size()) {
    int dbuf[4] = {0, 0, 0, 0};
    size_t dlen = 4;
    bool end = false;
    for (size_t j = 0; j < 4; j++) {
      if (si == src.size()) {
        // Reached when newlines follow the last full group, as in "SGkh\n".
        if (j == 0) return {out, nullptr};
        return {out, corrupt(si - j)};  // the padding is missing
      }
      unsigned char in = static_cast<unsigned char>(src[si]);
      si++;
      int v = decodeChar(in);
      if (v >= 0) {
        dbuf[j] = v;
        continue;
      }
      if (isNewline(static_cast<char>(in))) {
        // At j == 0 this wraps around, and the loop's j++ brings it back to 0.
        j--;
        continue;
      }
      if (in != '=') return {out, corrupt(si - 1)};
      // Padding: it may only stand in the last two places of a quantum.
      if (j == 0 || j == 1) return {out, corrupt(si - 1)};
      if (j == 2) {
        while (si < src.size() && isNewline(src[si])) si++;
        if (si == src.size()) return {out, corrupt(src.size())};
        if (src[si] != '=') return {out, corrupt(si - 1)};
        si++;
      }
      while (si < src.size() && isNewline(src[si])) si++;
      if (si < src.size()) return {out, corrupt(si)};  // data after the padding
      // The characters before the padding: 3 give two bytes, 2 give one.
      dlen = j;
      end = true;
      break;
    }
    // "SGk=" has the values 18, 6, 36, 0, which make 0x486900: the bytes "Hi".
    unsigned val = (dbuf[0] << 18) | (dbuf[1] << 12) | (dbuf[2] << 6) | dbuf[3];
    char bytes[3] = {static_cast<char>(val >> 16), static_cast<char>(val >> 8), static_cast<char>(val)};
    if (dlen == 4) {
      out.append(bytes, 3);
    } else if (dlen == 3) {
      out.append(bytes, 2);
    } else if (dlen == 2) {
      out.append(bytes, 1);
    }
    if (end) break;
  }
  return {out, nullptr};
}
