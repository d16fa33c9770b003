#include "log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "file_io.h"
#include "utf8.h"

namespace {

// The log stays below kLogFiles * kLogFileBytes: agent.log, then agent.log.1
// (the newest old one) up to agent.log.3.
constexpr uint64_t kLogFileBytes = 1u << 20;
constexpr int kLogFiles = 4;
// A text longer than this is cut in its log line (a server's 8 MiB message).
constexpr size_t kLogTextBytes = 2000;

std::string vformat(const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, ap);
  out.resize(static_cast<size_t>(n));
  return out;
}

// Printable for a quoted text, without full Unicode tables: control characters,
// spaces other than U+0020, format characters and the line and paragraph
// separators are not printable.
bool isPrintable(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return false;
  if (r == 0xA0 || r == 0xAD || r == 0x1680 || r == 0x180E) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  if (r == 0xFFFE || r == 0xFFFF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
  return true;
}

}  // namespace

std::string logPrefix() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

namespace {

// Opens agent.log for appending; only a regular file will do (a FIFO would
// block the agent, a device fill it).
int openLog(const std::string& path, uint64_t& size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, O_APPEND);
  size = static_cast<uint64_t>(st.st_size);
  return fd;
}

// Moves agent.log to agent.log.1 (and each older one a place up, the oldest
// dropped) and starts a new agent.log. Called with log.mu held.
void rotateLog(Log& log) {
  for (int i = kLogFiles - 1; i >= 1; --i) {
    std::string from = i == 1 ? log.path : log.path + "." + std::to_string(i - 1);
    (void)::rename(from.c_str(), (log.path + "." + std::to_string(i)).c_str());
  }
  uint64_t size = 0;
  int fd = openLog(log.path, size);
  if (fd < 0) return;  // keep writing where we were
  ::close(log.fileFd);
  log.fileFd = fd;
  log.size = size;
}

// Shows `line` on `fd` without waiting for a reader: a pipe or socket that
// has no room now does not get it. A line (at most a few KiB, below what a
// pipe takes in one piece) goes whole or not at all. Terminals and files are
// written as usual.
void showLine(int fd, const std::string& line) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  if (S_ISSOCK(st.st_mode)) {
    (void)::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return;
  }
  if (S_ISFIFO(st.st_mode)) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return;
  }
  // A log line that cannot be shown has nowhere else to go.
  (void)writeAll(fd, line, "log");
}

// `message` with a text too long for a log line cut at a character's start.
std::string cutForLog(const std::string& message) {
  if (message.size() <= kLogTextBytes) return message;
  size_t end = kLogTextBytes;
  while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80) end--;
  return message.substr(0, end) + " ... (" + std::to_string(message.size() - end) + " more bytes not logged)";
}

}  // namespace

Log& agentLog() {
  // One per process: every part of the agent, on every thread, logs here.
  static Log log;
  return log;
}

void openLogFile(Log& log, const std::string& configPath) {
  std::string path = dirName(configPath) + "/agent.log";
  uint64_t size = 0;
  int fd = openLog(path, size);
  if (fd < 0) return;
  std::lock_guard<std::mutex> lock(log.mu);
  if (log.fileFd >= 0) ::close(log.fileFd);
  log.fileFd = fd;
  log.path = path;
  log.size = size;
}

void openLogFile(const std::string& configPath) { openLogFile(agentLog(), configPath); }

void setLogSink(std::function<void(const std::string&)> sink) {
  Log& log = agentLog();
  std::lock_guard<std::mutex> lock(log.mu);
  log.sink = std::move(sink);
}

void logLine(Log& log, const std::string& message) {
  // One message, one line: a text from outside with a line break in it must
  // not add a line of its own ("job 99 ... printed") to the log.
  bool ends = !message.empty() && message.back() == '\n';
  std::string line =
      logPrefix() + cleanText(cutForLog(ends ? message.substr(0, message.size() - 1) : message)) + '\n';
  int showOn = -1;
  {
    std::lock_guard<std::mutex> lock(log.mu);
    if (log.sink) {
      log.sink(line);
      return;
    }
    if (log.fileFd >= 0) {
      if (log.size + line.size() > kLogFileBytes && log.size > 0) rotateLog(log);
      // A log line that cannot be written has nowhere else to go.
      (void)writeAll(log.fileFd, line, "agent.log");
      log.size += line.size();
      showOn = log.outFd;
    } else {
      showOn = log.errFd;
    }
  }
  // Plain output of the actions goes through stdio; keep the order.
  std::fflush(stdout);
  std::fflush(stderr);
  std::lock_guard<std::mutex> lock(log.outMu);
  showLine(showOn, line);
}

void logLine(const std::string& message) { logLine(agentLog(), message); }

void logf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string msg = vformat(fmt, ap);
  va_end(ap);
  logLine(msg);
}

void fatal(const Error& err) {
  logLine(errorText(err));
  std::exit(1);
}

std::string strprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string out = vformat(fmt, ap);
  va_end(ap);
  return out;
}

std::string quote(const std::string& s) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t r = 0;
    size_t n = decodeUTF8(s, i, r);
    if (n == 0) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
      i++;
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrintable(r)) {
      out.append(s, i, n);
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            out += hex[(r >> 4) & 0xF];
            out += hex[r & 0xF];
          } else if (r < 0x10000) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(r >> shift) & 0xF];
          } else {
            out += "\\U";
            for (int shift = 28; shift >= 0; shift -= 4) out += hex[(r >> shift) & 0xF];
          }
      }
    }
    i += n;
  }
  out += '"';
  return out;
}

namespace {

bool isLineBreak(char32_t r) { return r == '\n' || r == '\r' || r == 0x85 || r == 0x2028 || r == 0x2029; }

// Marks that reorder text on screen (a line that reads "printed" but is not).
bool isBidiMark(char32_t r) {
  return r == 0x061C || r == 0x200E || r == 0x200F || (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
}

}  // namespace

std::string cleanText(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t r = 0;
    size_t n = decodeUTF8(s, i, r);
    if (n == 0) {  // a stray byte: kept, it cannot break a line
      out += s[i++];
      continue;
    }
    if (isLineBreak(r) || r == '\t') {
      out += ' ';
    } else if (!(r < 0x20 || (r >= 0x7F && r <= 0x9F) || isBidiMark(r))) {
      out.append(s, i, n);
    }
    i += n;
  }
  return out;
}

std::string oneLine(const std::string& s, size_t maxRunes) {
  std::string clean = cleanText(s), out;
  size_t runes = 0;
  for (size_t i = 0; i < clean.size() && runes < maxRunes;) {
    size_t n = std::max<size_t>(runeLength(clean, i), 1);
    bool space = clean[i] == ' ';
    if (!(space && (out.empty() || out.back() == ' '))) {
      out.append(clean, i, n);
      runes++;
    }
    i += n;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string trimSpace(const std::string& s) {
  const char* ws = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}
