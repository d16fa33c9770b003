#pragma once
// Which physical printer a registration means: the lanes, the status file and
// the held receipts all keep one entry per printer, whatever its name or
// number on the server.

#include <string>

#include "api.h"

/// One physical printer: its type and address, a network printer's in one
/// spelling (numeric addresses as the system writes them, names in lower
/// case, the default port given): "lan 127.0.0.1:9100" for "127.1" too.
std::string printerKey(const Printer& printer);
