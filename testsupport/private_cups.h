#pragma once
// A private CUPS scheduler for tests: its own folders and a local socket in a
// scratch folder, reached by lp, lpstat and lpadmin through CUPS_SERVER. Raw
// queues point at loopback TCP listeners, so a test sees the exact bytes arrive.

#include <map>
#include <string>

#include "child.h"
#include "files.h"

/// How the private scheduler differs from a plain one.
struct PrivateCupsOptions {
  /// Backend programs (name: scheme) that replace the system's, in a private
  /// ServerBin beside the system's filters and helpers; empty keeps the system's.
  std::map<std::string, std::string> backends;
  /// Adding, changing and deleting queues is refused, as CUPS refuses a user
  /// outside the lpadmin group.
  bool refuseAdmin = false;
  /// False: CUPS forgets a job once it has completed (PreserveJobHistory Off).
  bool keepJobHistory = true;
};

/// A usb backend that stands in for one USB receipt printer, for
/// PrivateCupsOptions::backends: discovery lists `listLine` ("direct URI
/// \"MAKE MODEL\" \"INFO\" \"DEVICE-ID\" \"\""); a job's bytes are appended to
/// "received" in backendOutput(). Files there switch it as a real printer
/// and CUPS's usb backend behave: while "unplugged" is there it waits for the
/// printer ("Waiting for printer to become available."), while "paper-out"
/// is there it reports media-empty, and with "fail" the write fails.
std::string standInUsbBackend(const std::string& listLine);

struct PrivateCups {
  ScratchDir dir;
  Child cupsd;
  std::string socket;
  std::string error;  // why it did not start, empty when it did

  PrivateCups(const PrivateCupsOptions& options = {});
  ~PrivateCups();
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  bool running() const { return cupsd.running() && error.empty(); }

  /// Adds an enabled raw queue whose device is the TCP listener at `port`;
  /// empty on success, else lpadmin's output.
  std::string addRawQueue(const std::string& name, int port);

  /// A folder that backends (running as user lp) may write to.
  std::string backendOutput() const { return dir / "backend-out"; }
};
