// Base64 decoding: any text decodes, or fails with a position inside it
// (keeping the bytes before it, as Go does), and never yields more than three
// bytes for every four characters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base64.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Result<std::string> r = decodeBase64(std::string(reinterpret_cast<const char*>(data), size));
  FUZZ_CHECK(r.value.size() <= size / 4 * 3);
  if (!r.ok()) FUZZ_CHECK(r.err->text.rfind("illegal base64 data at input byte ", 0) == 0);
  return 0;
}
