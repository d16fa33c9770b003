#pragma once

#include <string>
#include <string_view>

/// `text` as a double-quoted page-script string literal: quotes, backslashes,
/// '<', control characters and U+2028/U+2029 escaped, everything else copied,
/// so the literal can sit inside an HTML script element.
std::string script_string_literal(std::string_view text);
