#pragma once
// The printer search over a /24 with one receipt printer, on network
// namespaces the benchmark makes (never the machine's own network).

#include <string>

struct SearchFigures {
  std::string error;  // why it could not run (needs root and iproute2); empty when it ran
  double wallSeconds = 0;  // the agent's --find-printers, start to end
  int connections = 0;     // connections the search opened
  int found = 0;           // receipt printers listed (1 expected)
};

/// Runs the agent at `agent` with --find-printers on 10.77.0.0/24, the
/// virtual printer at 10.77.0.10, and measures it.
SearchFigures benchSearch(const std::string& agent);
