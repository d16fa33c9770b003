#pragma once
// Station setup: log in, register this PC as a print station (or keep the
// station it already has) and write the configuration file.

#include <string>

#include "error.h"

/// Buffered line reader over a file descriptor (4096-byte reads), shared by
/// all prompts of one setup so that nothing read ahead is lost between them.
struct LineReader {
  int fd = 0;
  std::string buffered;
  bool eof = false;
};

/// Reads up to and including the next line feed, or to the end of input.
/// Read errors end the input.
std::string readLine(LineReader& in);

/// Writes "label [default]: " (or "label: " without a default) to standard
/// output, reads one line and returns it trimmed, or `def` when it is empty.
std::string prompt(LineReader& in, const std::string& label, const std::string& def);

/// Writes "Password: ", reads one line with terminal echo off and returns it
/// trimmed. When echo was switched off, it is switched on again and a line
/// feed is written (the user's Enter was not echoed). The password is only
/// ever held in memory.
std::string readPassword(LineReader& in);

/// Pairs this PC with the server. Empty arguments are asked for on standard
/// input. The configuration file is written only after login and registration
/// succeeded, so a failure leaves the previous file untouched; then the "OK:"
/// and "Next:" lines go to standard output. A configuration that cannot be
/// written fails first, before anything is asked or sent.
/// Errors: the write error, "login failed: ...", "register station: ...".
Error setup(const std::string& configPath, const std::string& server, const std::string& user,
            const std::string& password, const std::string& stationName);
