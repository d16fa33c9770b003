#pragma once
// A private CUPS scheduler for tests: its own folders and a local socket in a
// scratch folder, reached by lp, lpstat and lpadmin through CUPS_SERVER. Raw
// queues point at loopback TCP listeners, so a test sees the exact bytes arrive.

#include <string>

#include "child.h"
#include "files.h"

struct PrivateCups {
  ScratchDir dir;
  Child cupsd;
  std::string socket;
  std::string error;  // why it did not start, empty when it did

  /// `keepJobHistory` false: CUPS forgets a job once it has completed.
  explicit PrivateCups(bool keepJobHistory = true);
  ~PrivateCups();
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  bool running() const { return cupsd.running() && error.empty(); }

  /// Adds an enabled raw queue whose device is the TCP listener at `port`;
  /// empty on success, else lpadmin's output.
  std::string addRawQueue(const std::string& name, int port);
};
