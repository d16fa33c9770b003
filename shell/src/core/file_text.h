#pragma once
// Whole files read as text, for the shell's small files (configuration, status).

#include <string>

#include "result.h"

/// The file's bytes, or the system's reason it cannot be read ("No such file or directory").
Result<std::string> read_whole_file(const std::string& path);

/// The file's bytes, or an empty text when it cannot be read.
std::string read_file_or_empty(const std::string& path);
