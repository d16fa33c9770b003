#pragma once
// Station setup: log in, register this PC as a print station (or keep the
// station it already has) and write the configuration file.

#include <cstdio>
#include <functional>
#include <string>

#include "error.h"

/// Pairs this PC with the server. Empty arguments are asked for on standard
/// input. Writes the configuration file only after login and registration
/// succeeded, then the "OK:" and "Next:" lines on standard output.
/// Errors: "login failed: ...", "register station: ...", or the write error.
Error setup(const std::string& configPath, const std::string& server, const std::string& user,
            const std::string& password, const std::string& stationName);
