#pragma once
// Standard base64 (RFC 4648 section 4, with "=" padding), read strictly:
// line feeds and carriage returns are skipped,
// anything else out of place is "illegal base64 data at input byte N".

#include <string>

#include "error.h"

Result<std::string> decodeBase64(const std::string& src);
