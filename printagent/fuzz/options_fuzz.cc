// The option parser: arguments separated by NUL bytes; whatever they are,
// parsing ends in one of its three outcomes and the usage listing is written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  ParseResult r = parseOptions(args);
  FUZZ_CHECK(r.status != ParseStatus::Error || !r.message.empty());
  FUZZ_CHECK(r.rest.size() <= args.size());
  usage("kassora-print-agent");
  return 0;
}
