/*
 * Wraps POSIX file calls so that a failure comes back as an Error naming the path, with null for
 * success. Atomic replacement fills a temporary file in the target's folder and then renames it
 * over the target; the check and the clean-up build the same temporary names, so the three must
 * agree on them. Both readers go through openRegularFile, which keeps a missing file (no error,
 * invalid descriptor) apart from a refused one. Descriptors sit in OwnedFd, so an early return
 * releases them.
 */
#include "file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

// Closes the descriptor held so far, dropping any error, then leaves -1 in the source so that one
// owner alone closes the number. Without the self check, a self-move would close the descriptor it
// is meant to keep.
OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

OwnedFd::~OwnedFd() { close(); }

// fd_ becomes -1 whatever ::close returns. A second call or the destructor then does nothing,
// where closing the old number again could hit another file that has since been given it.
int OwnedFd::close() {
  if (fd_ < 0) return 0;
  int e = ::close(fd_) == 0 ? 0 : errno;
  fd_ = -1;
  // After EINTR the descriptor is gone on Linux all the same; nothing was lost.
  return e == EINTR ? 0 : e;
}

// The view shrinks by what each write took: if 4 of 10 bytes go out, the next call offers the
// remaining 6. Empty data makes no system call. After an error, part of the data may already be
// written.
Error writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return nullptr;
}

// O_TRUNC empties an existing file at the open, so a later failure leaves it empty or partly
// written. The umask applies to `mode`, which counts only when the open creates the file.
Error writeFileWithMode(const std::string& path, const std::string& data, unsigned mode) {
  OwnedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.valid()) return pathError("open", path, errno);
  if (Error err = writeAll(fd.get(), data, path)) return err;
  // Closed by hand because the destructor would drop the error.
  if (int e = fd.close()) return pathError("close", path, e);
  return nullptr;
}

namespace {

// Every temporary file of `path` starts with this.
std::string temporaryPrefix(const std::string& path) {
  // For "/etc/status.json" this gives ".status.json.tmp-".
  size_t slash = path.find_last_of('/');
  return "." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp-";
}

// A new temporary file (mode 0600) beside `path`, named in `tmp`; an invalid
// descriptor with `err` naming what failed.
OwnedFd createTemporary(const std::string& path, std::string& tmp, Error& err) {
  struct stat st {};
  // A rename cannot put a file over a folder, so this fails before a temporary file exists. A
  // failed stat is no error here, since `path` may well be new.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    err = pathError("open", path, EISDIR);
    return OwnedFd();
  }
  std::string dir = dirName(path);
  // The folder must be the target's own, because rename does not cross filesystems. mkostemp
  // overwrites the six X's in place, so `tmp` then holds the real name.
  tmp = joinPath(dir, temporaryPrefix(path) + "XXXXXX");
  OwnedFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd.valid()) err = pathError("create temporary file in", dir, errno);
  return fd;
}

// Makes a rename in `dir` survive a crash.
Error syncDir(const std::string& dir) {
  OwnedFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) return pathError("sync", dir, errno);
  return nullptr;
}

}  // namespace

Error writeFileAtomically(const std::string& path, std::string_view data, unsigned mode, SyncToDisk sync) {
  std::string tmp;
  Error err;
  OwnedFd fd = createTemporary(path, tmp, err);
  if (!fd.valid()) return err;
  // fchmod ignores the umask, and it runs before the rename, so the new file never appears under
  // `path` with the temporary's 0600.
  if (::fchmod(fd.get(), mode) != 0) err = pathError("chmod", path, errno);
  if (!err) err = writeAll(fd.get(), data, path);
  // The content must reach the disk before the rename; in the other order a crash could leave the
  // new name on incomplete data.
  if (!err && sync == SyncToDisk::Yes && ::fsync(fd.get()) != 0) err = pathError("sync", path, errno);
  // The descriptor is closed even after a failure, but the first error is the one kept.
  if (int e = fd.close(); e != 0 && !err) err = pathError("close", path, e);
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = pathError("rename", path, errno);
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  // The new file is already in place by now: an error from syncDir means that the replacement may
  // not survive a crash, not that it did not happen.
  return sync == SyncToDisk::Yes ? syncDir(dirName(path)) : nullptr;
}

// Runs the first step of writeFileAtomically for real and undoes it, so both report a missing or
// unwritable folder in the same words. No data is written.
Error checkFileReplaceable(const std::string& path) {
  std::string tmp;
  Error err;
  OwnedFd fd = createTemporary(path, tmp, err);
  if (!fd.valid()) return err;
  ::unlink(tmp.c_str());
  return nullptr;
}

void removeInterruptedWrites(const std::string& path) {
  std::string prefix = temporaryPrefix(path);
  std::string dir = dirName(path);
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing)) {
    // Searching backwards from index 0 can match only at the start, which makes this a prefix
    // test. A failed unlink is passed over.
    if (std::string(entry->d_name).rfind(prefix, 0) == 0) ::unlink(joinPath(dir, entry->d_name).c_str());
  }
  ::closedir(listing);
}

namespace {

struct OpenedFile {
  OwnedFd fd;  // not valid: there is no such file
  off_t size = 0;
};

// Opens `path` for reading when it is a regular file; opening never blocks,
// so a FIFO or a device (also behind a link) is refused, not waited on.
Result<OpenedFile> openRegularFile(const std::string& path) {
  // O_NONBLOCK lets a FIFO without a writer open at once. The type is then checked on the open
  // descriptor, so a file swapped in under the same name cannot get past the check.
  OpenedFile file{OwnedFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC))};
  if (!file.fd.valid()) {
    if (errno == ENOENT) return {OpenedFile{}, nullptr};
    return {OpenedFile{}, pathError("open", path, errno)};
  }
  struct stat st {};
  if (::fstat(file.fd.get(), &st) != 0) return {OpenedFile{}, pathError("stat", path, errno)};
  if (!S_ISREG(st.st_mode)) return {OpenedFile{}, makeError("read " + path + ": not a regular file")};
  file.size = st.st_size;
  return {std::move(file), nullptr};
}

}  // namespace

Result<std::optional<std::string>> readRegularFile(const std::string& path, size_t maxBytes) {
  Result<OpenedFile> opened = openRegularFile(path);
  if (!opened.ok()) return {std::nullopt, opened.err};
  const OwnedFd& fd = opened.value.fd;
  if (!fd.valid()) return {std::nullopt, nullptr};
  std::string tooBig = "read " + path + ": larger than " + std::to_string(maxBytes) + " bytes";
  // Refuses a large file before reading any of it; exactly maxBytes is still accepted.
  if (static_cast<uint64_t>(opened.value.size) > maxBytes) return {std::nullopt, makeError(tooBig)};
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {std::nullopt, pathError("read", path, errno)};
    if (n == 0) break;
    // The file may grow while it is read.
    if (data.size() + static_cast<size_t>(n) > maxBytes) return {std::nullopt, makeError(tooBig)};
    data.append(buf, static_cast<size_t>(n));
  }
  return {std::move(data), nullptr};
}

Result<std::optional<std::string>> readRegularFileTail(const std::string& path, size_t bytes) {
  Result<OpenedFile> opened = openRegularFile(path);
  if (!opened.ok()) return {std::nullopt, opened.err};
  const OwnedFd& fd = opened.value.fd;
  if (!fd.valid()) return {std::nullopt, nullptr};
  off_t size = opened.value.size;
  // With 19 bytes in the file and 6 wanted, reading starts at 13; with 100 wanted it starts at 0.
  // Comparing first keeps the offset from going negative.
  off_t from = static_cast<uint64_t>(size) > bytes ? size - static_cast<off_t>(bytes) : 0;
  if (::lseek(fd.get(), from, SEEK_SET) < 0) return {std::nullopt, pathError("seek", path, errno)};
  std::string data;
  char buf[65536];
  // The file may grow while it is read: what was there when it was opened is enough.
  while (data.size() < bytes) {
    // Asks for no more than is still missing, so the result cannot exceed `bytes`. A file that
    // shrank meanwhile just ends early.
    ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, bytes - data.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {std::nullopt, pathError("read", path, errno)};
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return {std::move(data), nullptr};
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and "a" gives ".".
std::string dirName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string joinPath(const std::string& dir, const std::string& name) {
  // Adding a slash to an empty folder would turn a relative name into one at the root.
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

Error makeDirs(const std::string& dir, unsigned mode) {
  if (dir.empty()) return nullptr;
  // Starting at 1 skips a leading slash, which would give an empty prefix: "/a/b" makes "/a", then
  // "/a/b".
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string prefix = dir.substr(0, pos);
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return pathError("mkdir", prefix, errno);
  }
  // mkdir reports EEXIST for a plain file as well, so only this check tells a folder from a file
  // of that name.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return pathError("stat", dir, errno);
  if (!S_ISDIR(st.st_mode)) return pathError("mkdir", dir, ENOTDIR);
  return nullptr;
}

std::string withoutTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

void writeOut(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

