// Ends what a test binary leaves behind. The test starts this guard with the
// read end of a pipe on standard input and its scratch root as the argument,
// then names each child's process group ("+PGID", and "-PGID" once it has
// ended). When the pipe closes (the test ended, by a crash, a ctest timeout,
// SIGKILL or Ctrl-C included) the guard stops the groups still named and
// removes the root.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <thread>

namespace {

bool groupAlive(pid_t pgid) { return ::kill(-pgid, 0) == 0 || errno == EPERM; }

void stopGroups(const std::set<pid_t>& groups) {
  for (pid_t g : groups) ::kill(-g, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    bool any = false;
    for (pid_t g : groups) any = any || groupAlive(g);
    if (!any || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Only groups still there: the id of one that ended meanwhile may already
  // name another program's group.
  for (pid_t g : groups)
    if (groupAlive(g)) ::kill(-g, SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SCRATCH-ROOT < pipe\n", argv[0]);
    return 2;
  }
  // Out of the test's process tree: on a timeout ctest SIGKILLs every
  // descendant of the test at once, and the guard must outlive that. The test
  // reaps the parent that exits here.
  pid_t child = ::fork();
  if (child < 0) return 1;
  if (child > 0) return 0;
  // Out of the test's session, so a signal to its terminal or process group
  // leaves the guard alive to clean up after it.
  ::setsid();
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);

  std::set<pid_t> groups;
  for (std::string line; std::getline(std::cin, line);) {
    if (line.size() < 2) continue;
    pid_t pgid = static_cast<pid_t>(std::strtol(line.c_str() + 1, nullptr, 10));
    if (pgid <= 1) continue;
    if (line[0] == '+') groups.insert(pgid);
    if (line[0] == '-') groups.erase(pgid);
  }
  stopGroups(groups);
  std::error_code ignored;
  std::filesystem::remove_all(argv[1], ignored);
  return 0;
}
