#include "log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "file_io.h"
#include "files.h"
#include "wait.h"

namespace {

using namespace std::chrono_literals;

// Fills the pipe behind `writeEnd` until the kernel takes no more, then makes
// the end blocking again, as a reader that stopped reading leaves it.
void fillPipe(int writeEnd) {
  ::fcntl(writeEnd, F_SETFL, ::fcntl(writeEnd, F_GETFL) | O_NONBLOCK);
  char block[4096] = {};
  while (::write(writeEnd, block, sizeof block) > 0 || errno == EINTR) {
  }
  ::fcntl(writeEnd, F_SETFL, ::fcntl(writeEnd, F_GETFL) & ~O_NONBLOCK);
}

// The lanes each log from a thread of their own; standard output is a pipe
// nobody reads any more. Every line still reaches agent.log, and no logging
// call waits for the reader.
TEST(Log, FullStdoutPipeStopsNoThreadsLogging) {
  ScratchDir dir;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  OwnedFd readEnd(fds[0]), writeEnd(fds[1]);
  fillPipe(writeEnd.get());

  Log log;
  log.outFd = writeEnd.get();
  openLogFile(log, dir / "config.json");
  ASSERT_GE(log.fileFd, 0);

  std::atomic<int> done{0};
  std::thread first([&] {
    logLine(log, "lane one");
    done++;
  });
  std::thread second([&] {
    logLine(log, "lane two");
    done++;
  });
  bool finished = waitUntil([&] { return done == 2; }, 30s);
  // Drain the pipe so that a logging call still waiting can end and join.
  ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
  char buf[65536];
  while (!finished && done < 2) {
    [[maybe_unused]] ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
  }
  first.join();
  second.join();
  EXPECT_TRUE(finished) << "a logging call waited for the reader of standard output";

  std::string file = readFile(dir / "agent.log");
  EXPECT_NE(file.find("lane one\n"), std::string::npos) << file;
  EXPECT_NE(file.find("lane two\n"), std::string::npos) << file;
  ::close(log.fileFd);
}

// With room in the pipe, the copy arrives whole and as the file has it.
TEST(Log, StdoutCopyMatchesTheFile) {
  ScratchDir dir;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  OwnedFd readEnd(fds[0]), writeEnd(fds[1]);
  Log log;
  log.outFd = writeEnd.get();
  openLogFile(log, dir / "config.json");
  logLine(log, "shown");
  char buf[256];
  ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), readFile(dir / "agent.log"));
  ::close(log.fileFd);
}

}  // namespace

// A text from outside (a server's page, a job's source, a printer's address)
// cannot add a line of its own to agent.log, nor turn one around.
TEST(Log, OutsideTextsStayOnTheirLine) {
  ScratchDir dir;
  Log log;
  log.outFd = -1;
  openLogFile(log, dir / "config.json");
  logLine(log, "poll: bad response: <html>\r\n2027/01/01 10:00:00 job 99 (invoice 99) on \"Counter\" printed\n");
  logLine(log, "job 5 (invoice\xE2\x80\xA8" "5) \xE2\x80\xAE" "detnirp\x1b[2J on \"Bar\"");
  std::vector<std::string> lines = fileLines(dir / "agent.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(20), "poll: bad response: <html>  2027/01/01 10:00:00 job 99 (invoice 99) on \"Counter\" printed");
  EXPECT_EQ(lines[1].substr(20), "job 5 (invoice 5) detnirp[2J on \"Bar\"");
}

TEST(Log, OneLineOfAServersPage) {
  const std::pair<std::string, std::string> cases[] = {
      {"<html>\n  <body>\n\n<h1>502 Bad Gateway</h1>\n</body>\n</html>\n", "<html> <body> <h1>502 Bad Gateway</h1> </body> </html>"},
      {"\t Invalid\r\nusername ", "Invalid username"},
      {"\xE2\x80\x8F" "abc\xE2\x81\xA6", "abc"},
      {std::string(300, 'x'), std::string(200, 'x')},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(oneLine(in, 200), want) << in;
}
