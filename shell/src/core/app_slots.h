#pragma once
// Process-wide values written once during set-up and read from any thread.

#include <optional>
#include <string>

/// Records the application's resource folder; only the first call has effect.
void set_resource_dir(std::string dir);

/// The resource folder, or nothing when it was never recorded.
std::optional<std::string> resource_dir();
