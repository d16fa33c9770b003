#include "setup.h"

Error setup(const std::string&, const std::string&, const std::string&, const std::string&,
            const std::string&) {
  return makeError("not implemented");
}
