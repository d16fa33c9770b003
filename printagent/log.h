#pragma once
// The agent's log: every line carries the local date and time
// ("2006/01/02 15:04:05 "), goes to standard output and to "agent.log" once
// that file is open, and to standard error before that (or when it cannot be
// opened). agent.log is rotated at 1 MiB (agent.log.1 to .3 keep the older
// lines), and a message over 2000 bytes is cut. Also the small formatting
// helpers the messages need (quoting, cutting, padding).

#include <functional>
#include <string>

#include "error.h"

/// Opens "agent.log" in the folder of `configPath` for appending (mode 0644,
/// created when missing; only a regular file). When it opens, later lines go
/// to standard output and to the file; when it does not, they keep going to
/// standard error.
void openLogFile(const std::string& configPath);

/// Writes one log line: prefix, the formatted message, and a line feed unless
/// the message ends with one.
void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/// Writes `message` as one log line (see logf).
void logLine(const std::string& message);

/// Logs the error's text and ends the process with status 1.
[[noreturn]] void fatal(const Error& err);

/// Replaces where log lines go, for tests: each finished line (prefix and line
/// feed included) is handed to `sink`. An empty function restores the normal
/// destinations.
void setLogSink(std::function<void(const std::string&)> sink);

/// The log prefix for the current local time: "YYYY/MM/DD hh:mm:ss ".
std::string logPrefix();

/// printf into a std::string.
std::string strprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/// A text quoted for a message: double quotes, with backslash escapes for quotes,
/// backslashes, control characters, invalid UTF-8 bytes (\x..) and
/// non-printable runes; printable UTF-8 stays as it is.
std::string quote(const std::string& s);

/// Removes white space (space, \t, \n, \v, \f, \r) at both ends.
std::string trimSpace(const std::string& s);
