#include "service.h"

Result<std::string> installStartup(const std::string&) { return {{}, makeError("not implemented")}; }
Error uninstallStartup() { return makeError("not implemented"); }
Error installService() { return makeError("not implemented"); }
Error uninstallService() { return makeError("not implemented"); }
