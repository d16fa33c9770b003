#pragma once
// Standard base64 (RFC 4648 section 4, with "=" padding) as Go's
// base64.StdEncoding decodes it: line feeds and carriage returns are skipped,
// anything else out of place is "illegal base64 data at input byte N".

#include <string>

#include "error.h"

Result<std::string> decodeBase64(const std::string& src);
