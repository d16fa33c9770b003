#pragma once
// Texts that come from outside (printer names and error texts from the server
// or the agent's files) made safe to show in one line of the desktop's UI:
// notifications and menu items.

#include <cstddef>
#include <string>
#include <string_view>

/// One line of plain text: ill-formed UTF-8 replaced, control characters
/// (line breaks and tabs become spaces) and bidirectional controls (which
/// could reverse what follows) removed, runs of spaces made one, and the
/// whole cut to `max_chars` code points, ending in "…" when cut.
std::string plain_line(std::string_view text, size_t max_chars);

/// `text` with "&", "<", ">", '"' and "'" written as entities, for surfaces
/// that read their text as markup (a notification's body).
std::string escape_markup(std::string_view text);
