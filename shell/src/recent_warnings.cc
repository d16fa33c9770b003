/*
 * Puts a pipe in place of standard error and lets one detached thread drain it, copying each block
 * to the real standard error and cutting it into lines for a bounded list. That thread and the
 * callers that ask for the lines meet only at the list, under its mutex.
 */
#include "recent_warnings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform.h"

namespace {

void keep_line(RecentWarnings& warnings, std::string line) {
  std::lock_guard<std::mutex> lock(warnings.mutex);
  warnings.lines.push_back(std::move(line));
  while (warnings.lines.size() > warnings.keep) warnings.lines.pop_front();
}

void pass_on(int from, int to, std::shared_ptr<RecentWarnings> warnings) {
  std::string partial;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A failed write gives up on the rest of this block there; its lines are still kept below.
      if (w <= 0) break;
      done += w;
    }
    // A line may span two reads: "ab" and then "c\nd" keeps "abc" and leaves "d" waiting for its
    // newline.
    partial.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = partial.find('\n')) != std::string::npos; partial.erase(0, nl + 1))
      keep_line(*warnings, partial.substr(0, nl));
  }
  ::close(from);
}

}  // namespace

void capture_standard_error(std::shared_ptr<RecentWarnings> warnings) {
  int fds[2];
  if (!open_pipe_cloexec(fds)) return;
  // The duplicate takes number 3 or higher, clear of the standard streams, and closes on exec.
  int original = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  // Standard error itself stays inheritable, as it was, for the processes the shell starts.
  if (original < 0 || ::dup2(fds[1], STDERR_FILENO) < 0) {
    if (original >= 0) ::close(original);
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  ::close(fds[1]);
  // Detached: it ends with the process, writing what is left to the real standard error.
  std::thread(pass_on, fds[0], original, std::move(warnings)).detach();
}

std::vector<std::string> recent_warning_lines(const std::shared_ptr<RecentWarnings>& warnings) {
  if (!warnings) return {};
  std::lock_guard<std::mutex> lock(warnings->mutex);
  return {warnings->lines.begin(), warnings->lines.end()};
}
