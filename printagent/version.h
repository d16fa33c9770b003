#pragma once
// The agent's version, as --version prints it and the loop logs it at start.

inline constexpr const char* kAgentVersion = "1.0.0";
