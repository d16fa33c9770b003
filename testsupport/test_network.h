#pragma once
// A private network for tests of the printer search: network namespaces the
// test makes, joined by a bridge in a namespace of their own, on private
// addresses (10.77.0.0/24) that exist only inside them. Nothing of it touches
// the machine's own network namespace, whose interfaces face real networks:
// every search a test starts runs inside one of these namespaces, and the
// helpers here refuse to run one anywhere else. Namespaces carry the test
// process's id in their names; they go with the record, and those of a test
// run that died are removed by the next one.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "child.h"

struct TestNetwork {
  std::string error;  // why it could not be made; empty when it was
  std::string prefix;  // "kzt-PID-N-": the names of this record's namespaces begin so

  TestNetwork();
  ~TestNetwork();
  TestNetwork(const TestNetwork&) = delete;
  TestNetwork& operator=(const TestNetwork&) = delete;

  /// The subnet the namespaces share, "10.77.0.0/24".
  std::string subnet() const { return "10.77.0.0/24"; }
  /// 10.77.0.N
  static std::string address(int host) { return "10.77.0." + std::to_string(host); }

  /// Makes a namespace on the bridge at 10.77.0.`host` (loopback up too);
  /// returns its name, or empty with `error` set.
  std::string addHost(const std::string& role, int host);

  /// Whether `ns` is a namespace this record made.
  bool made(const std::string& ns) const;

  /// `argv` run inside `ns` ("ip netns exec NS ..."); empty (refused) for a
  /// namespace this record did not make.
  std::vector<std::string> inside(const std::string& ns, const std::vector<std::string>& argv) const;

  /// Runs `work` on a thread of its own that has entered `ns`: sockets it
  /// opens, threads and children it starts belong to that namespace. False
  /// (and `work` not run) for a namespace this record did not make.
  bool runInside(const std::string& ns, const std::function<void()>& work) const;

 private:
  std::string bridgeNs_;
  std::map<std::string, int> hosts_;  // namespace: host number
};

/// Runs `program` with `args` inside `ns` (as runProgram does, `env` added)
/// with KASSORA_SEARCH_NAMESPACE_ONLY set. Refused, status -1 and `err`
/// saying so, for a namespace `net` did not make: a search never starts
/// anywhere else.
ProgramRun runSearchInside(const TestNetwork& net, const std::string& ns, const std::string& program,
                           const std::vector<std::string>& args, std::map<std::string, std::string> env = {});

/// The environment a search runs with: KASSORA_SEARCH_NAMESPACE_ONLY, so the
/// agent itself refuses to search in the machine's own namespace as well.
std::vector<std::string> searchEnvironment(const std::vector<std::string>& changes = {});

/// True when the calling thread runs in a namespace `net` made (its
/// /proc/thread-self/ns/net is one of theirs).
bool threadInsideTestNetwork(const TestNetwork& net);
