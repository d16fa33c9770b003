#pragma once
// Whole files read as text, for the shell's small files (configuration, status).
// Those files may be damaged, edited by hand or replaced by something else
// entirely (a FIFO, a device, a link to /dev/zero): only a regular file of a
// sane size is read, and nothing here blocks on what it opens.

#include <cstddef>
#include <string>

#include "result.h"

/// The largest file the shell reads as a small file. A status file for a few
/// hundred printers is well below it.
inline constexpr size_t kSmallFileLimit = 1 << 20;

/// The file's bytes, or why it is not read: the system's reason ("No such file
/// or directory"), "not a regular file", or "larger than N bytes".
Result<std::string> read_whole_file(const std::string& path, size_t limit = kSmallFileLimit);

/// The file's bytes, or an empty text when it cannot be read.
std::string read_file_or_empty(const std::string& path);

/// True when read_whole_file's error says the file is there but is not one
/// the shell reads (special file, too large), as opposed to missing or unreadable.
bool is_refused_file(const Result<std::string>& read);
