// The response envelope and the records inside it: any body of a next-job or
// printer-list answer ends in a job, a list, or an error; never in a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "api.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  Job job;
  Error err = readResponse("GET", "print/jobs/next?station_id=1", 200, body,
                           [&](const nlohmann::json& d) { return decodeJob(d, job); });
  if (err) FUZZ_CHECK(!err->text.empty());
  Error listErr = readResponse("GET", "print/printers?station_id=1", 500, body, [](const nlohmann::json& d) -> Error {
    if (!d.is_array()) return makeError("not a list");
    for (const nlohmann::json& item : d) {
      Printer p;
      if (Error e = decodePrinter(item, p)) return e;
      printerJSON(p);
    }
    return nullptr;
  });
  if (listErr) FUZZ_CHECK(!listErr->text.empty());
  return 0;
}
