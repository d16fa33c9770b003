/*
 * Builds a throwaway network from Linux network namespaces by running ip commands, and runs
 * programs or threads inside it. The constructor makes a namespace holding a bridge, addHost joins
 * further namespaces to it by veth pairs, and the destructor deletes them. Running a program or
 * thread inside depends on hosts_: a namespace not recorded there is refused. A failed setup step
 * leaves its message in error, after which addHost returns empty at once.
 */
#include "test_network.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "child.h"

namespace {

const std::string kNamePrefix = "kzt-";

bool quietly(const std::vector<std::string>& argv) {
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int status = runToEnd(argv, {}, {.in = null, .out = null, .err = null});
  ::close(null);
  return status == 0;
}

// Namespaces of test runs that died before removing theirs.
void removeStale() {
  DIR* dir = ::opendir("/run/netns");
  if (!dir) return;
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name.rfind(kNamePrefix, 0) != 0) continue;
    // atol stops at the first non-digit, so "kzt-4321-0-switch" gives 4321. A name without a
    // number gives 0, which must not reach kill, where 0 means the caller's own process group.
    pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + kNamePrefix.size()));
    // Only ESRCH proves the process is gone; EPERM means it lives under another user.
    if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : stale) quietly({"ip", "netns", "del", name});
}

// 0 stands for a failed stat; threadInsideTestNetwork rejects it for its own thread first, so two
// failures never count as a match.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

TestNetwork::TestNetwork() {
  // Shared by the process's records, so their names differ: process 4321 gets "kzt-4321-0-", then
  // "kzt-4321-1-".
  static std::atomic<int> made{0};
  removeStale();
  prefix = kNamePrefix + std::to_string(::getpid()) + "-" + std::to_string(made++) + "-";
  bridgeNs_ = prefix + "switch";
  if (!quietly({"ip", "netns", "add", bridgeNs_}) || !quietly({"ip", "-n", bridgeNs_, "link", "add", "br0", "type", "bridge"}) ||
      !quietly({"ip", "-n", bridgeNs_, "link", "set", "br0", "up"}))
    error = "cannot make the test's bridge namespace " + bridgeNs_ + " (needs root and iproute2)";
}

TestNetwork::~TestNetwork() {
  for (const auto& [ns, host] : hosts_) quietly({"ip", "netns", "del", ns});
  quietly({"ip", "netns", "del", bridgeNs_});
}

std::string TestNetwork::addHost(const std::string& role, int host) {
  if (!error.empty()) return "";
  // The port is named after the host number, so a number used twice makes the link add fail.
  std::string ns = prefix + role, port = "p" + std::to_string(host);
  // The veth pair is made inside the bridge's namespace, its other end put
  // straight into the host's: nothing appears in the machine's namespace.
  bool ok = quietly({"ip", "netns", "add", ns});
  // Recorded before the links are set up, so the destructor also removes a half-configured
  // namespace.
  if (ok) hosts_[ns] = host;
  ok = ok && quietly({"ip", "-n", bridgeNs_, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", ns}) &&
       quietly({"ip", "-n", bridgeNs_, "link", "set", port, "master", "br0", "up"}) &&
       quietly({"ip", "-n", ns, "addr", "add", address(host) + "/24", "dev", "eth0"}) &&
       quietly({"ip", "-n", ns, "link", "set", "eth0", "up"}) && quietly({"ip", "-n", ns, "link", "set", "lo", "up"});
  if (!ok) {
    error = "cannot make the test namespace " + ns;
    return "";
  }
  return ns;
}

bool TestNetwork::made(const std::string& ns) const { return hosts_.count(ns) > 0; }

std::vector<std::string> TestNetwork::inside(const std::string& ns, const std::vector<std::string>& argv) const {
  if (!made(ns)) return {};
  std::vector<std::string> out = {"ip", "netns", "exec", ns};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

bool TestNetwork::runInside(const std::string& ns, const std::function<void()>& work) const {
  if (!made(ns)) return false;
  bool entered = false;
  // setns moves only the calling thread, so the caller stays in its own namespace. An exception
  // leaving work would end the process.
  std::thread t([&] {
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0 && threadInsideTestNetwork(*this);
    if (fd >= 0) ::close(fd);
    if (entered) work();
  });
  t.join();
  return entered;
}

ProgramRun runSearchInside(const TestNetwork& net, const std::string& ns, const std::string& program,
                           const std::vector<std::string>& args, std::map<std::string, std::string> env) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  argv = net.inside(ns, argv);
  if (argv.empty()) {
    ProgramRun refused;
    refused.err = "search refused: " + (ns.empty() ? std::string("no namespace") : ns) +
                  " is not a network namespace this test made";
    return refused;
  }
  // Set last, replacing any value the caller passed in env.
  env["KASSORA_SEARCH_NAMESPACE_ONLY"] = "1";
  return runProgram(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), env);
}

std::vector<std::string> searchEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> all = {"KASSORA_SEARCH_NAMESPACE_ONLY=1"};
  all.insert(all.end(), changes.begin(), changes.end());
  return environmentWith(all);
}

bool threadInsideTestNetwork(const TestNetwork& net) {
  ino_t self = inodeOf("/proc/thread-self/ns/net");
  if (self == 0) return false;
  DIR* dir = ::opendir("/run/netns");
  if (!dir) return false;
  bool inside = false;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    // The bridge's namespace shares the prefix but is not in hosts_, so a thread there gets false.
    if (name.rfind(net.prefix, 0) == 0 && net.made(name) && inodeOf("/run/netns/" + name) == self) inside = true;
  }
  ::closedir(dir);
  return inside;
}
