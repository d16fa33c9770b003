#pragma once
// The GUI tests follow the main window through lines on standard error,
// "main view: <what>", written only by a build that talks to a loopback app
// and only when KASSORA_TRACE_MAIN_LOADS is set.

#include <string>

#include "settings.h"

/// Writes "main view: <what>" when this run traces the main window.
void trace_main_view(const ShellSettings& settings, const std::string& what);
