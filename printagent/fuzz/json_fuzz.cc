// The JSON reader: any text either fails to read or reads into a document
// that the writer turns into text that reads back into the same document.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "json_read.h"
#include "json_write.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Result<nlohmann::json> first = parseJSON(std::string(reinterpret_cast<const char*>(data), size));
  if (!first.ok()) return 0;
  std::string written = writeJSON(first.value);
  Result<nlohmann::json> second = parseJSON(written);
  FUZZ_CHECK(second.ok());
  FUZZ_CHECK(writeJSON(second.value) == written);
  writeJSONIndent(second.value, "  ");
  if (first.value.is_object()) {
    JsonObjectReader r{first.value, "Fuzz", nullptr};
    std::string text;
    int64_t number = 0;
    bool flag = false;
    r.text("a", text);
    r.integer("b", number);
    r.boolean("c", flag);
  }
  return 0;
}
