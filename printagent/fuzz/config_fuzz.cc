// The configuration loader: whatever the file holds, what it loads is saved
// as text that loads back into the same record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Result<Config> first = parseConfig(std::string(reinterpret_cast<const char*>(data), size));
  FUZZ_CHECK(first.value.pollSeconds >= 1 && first.value.pollSeconds <= kMaxPollSeconds);
  if (!first.ok()) return 0;
  std::string saved = configJSON(first.value);
  Result<Config> second = parseConfig(saved);
  FUZZ_CHECK(second.ok());
  FUZZ_CHECK(configJSON(second.value) == saved);
  return 0;
}
