#pragma once
// Which physical printer a registration means: the lanes, the status file and
// the held receipts all keep one entry per printer, whatever its name or
// number on the server.

#include <string>

#include "api.h"

/// One physical printer: its type and address.
std::string printerKey(const Printer& printer);
