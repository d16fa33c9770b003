/*
 * Reads a small file completely or reports why not. The type and size are checked on the open
 * descriptor, so they describe the very file that is read even if the path is replaced meanwhile.
 * is_refused_file recognises the two refusals by their text, so their wording here has to stay in
 * step with it.
 */
#include "file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* kNotRegular = "not a regular file";

std::string too_large(size_t limit) { return "larger than " + std::to_string(limit) + " bytes"; }

}  // namespace

Result<std::string> read_whole_file(const std::string& path, size_t limit) {
  // O_NONBLOCK: opening a FIFO with no writer would otherwise wait for one.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Error{std::strerror(errno)};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may change errno, so the reason is saved first.
    int err = errno;
    ::close(fd);
    return Error{std::strerror(err)};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error{kNotRegular};
  }
  if (static_cast<unsigned long long>(st.st_size) > limit) {
    ::close(fd);
    return Error{too_large(limit)};
  }
  // The file may grow between fstat and read: read no more than the limit allows.
  std::string data;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal has moved no data and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Error{std::strerror(err)};
    }
    if (n == 0) break;
    // Checked before appending, so the text never exceeds the limit; a file of exactly `limit`
    // bytes is accepted.
    if (data.size() + static_cast<size_t>(n) > limit) {
      ::close(fd);
      return Error{too_large(limit)};
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

std::string read_file_or_empty(const std::string& path) {
  Result<std::string> bytes = read_whole_file(path);
  return bytes.ok() ? std::move(bytes).value() : std::string();
}

bool is_refused_file(const Result<std::string>& read) {
  return !read.ok() && (read.error() == kNotRegular || read.error().rfind("larger than ", 0) == 0);
}
