#pragma once
// The agent's log: every line carries the local date and time
// ("2006/01/02 15:04:05 "), goes to standard output and to "agent.log" once
// that file is open, and to standard error before that (or when it cannot be
// opened). agent.log is rotated at 1 MiB (agent.log.1 to .3 keep the older
// lines), and a message over 2000 bytes is cut. Also the small formatting
// helpers the messages need (quoting, cutting, padding).

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unistd.h>

#include "error.h"

/// Where a log's lines go, and what it needs to keep them in order. The
/// agent writes to one (agentLog); a test can make its own.
struct Log {
  /// Held while a line is taken into the file: the printer threads log too.
  /// Never held across a write that can wait for a reader (the copy below).
  std::mutex mu;
  int fileFd = -1;  // agent.log once open; replaced when the log is rotated
  std::string path;
  uint64_t size = 0;
  /// Each line is also shown here: standard output once the file is open,
  /// standard error before. A pipe or socket that is full at that moment
  /// does not get the line (the file has it): a reader that stopped reading
  /// must not stop the printers.
  int outFd = STDOUT_FILENO;
  int errFd = STDERR_FILENO;
  std::mutex outMu;  // one copy at a time, so lines stay whole
  /// Tests: each finished line goes here instead (under `mu`).
  std::function<void(const std::string&)> sink;
};

/// The agent's log, which every part of the agent writes to (logLine, logf).
Log& agentLog();

/// Opens "agent.log" in the folder of `configPath` for appending (mode 0644,
/// created when missing; only a regular file). When it opens, later lines go
/// to standard output and to the file; when it does not, they keep going to
/// standard error.
void openLogFile(Log& log, const std::string& configPath);
void openLogFile(const std::string& configPath);

/// Writes one line to `log` (see logLine).
void logLine(Log& log, const std::string& message);

/// Writes one log line: prefix, the formatted message, and a line feed unless
/// the message ends with one.
void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/// Writes `message` as one log line (see logf).
void logLine(const std::string& message);

/// Logs the error's text and ends the process with status 1.
[[noreturn]] void fatal(const Error& err);

/// Replaces where the agent's log lines go, for tests: each finished line
/// (prefix and line feed included) is handed to `sink`. An empty function
/// restores the normal destinations.
void setLogSink(std::function<void(const std::string&)> sink);

/// The log prefix for the current local time: "YYYY/MM/DD hh:mm:ss ".
std::string logPrefix();

/// printf into a std::string.
std::string strprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/// A text quoted for a message: double quotes, with backslash escapes for quotes,
/// backslashes, control characters, invalid UTF-8 bytes (\x..) and
/// non-printable runes; printable UTF-8 stays as it is.
std::string quote(const std::string& s);

/// An outside text (a server's answer, a job's source, a printer's address)
/// made safe for one line: line breaks (CR, LF, U+2028, U+2029, NEL) and tabs
/// become spaces; other control characters and bidirectional marks are
/// removed, so the text can neither start a forged line nor turn one around.
std::string cleanText(const std::string& s);

/// cleanText, with every run of white space made one space and both ends
/// trimmed, cut to at most `maxRunes` characters: a server's page as one
/// readable line of an error text.
std::string oneLine(const std::string& s, size_t maxRunes);

/// Removes white space (space, \t, \n, \v, \f, \r) at both ends.
std::string trimSpace(const std::string& s);
