#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "files.h"

namespace {

unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(FileIo, OwnedFdClosesOnEveryPath) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  { OwnedFd fd(raw); }
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1) << "left open when its owner went";

  OwnedFd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  int moved = first.get();
  OwnedFd second(std::move(first));
  EXPECT_FALSE(first.valid());
  EXPECT_EQ(second.close(), 0);
  EXPECT_EQ(::fcntl(moved, F_GETFD), -1);
  EXPECT_EQ(second.close(), 0) << "closing twice is harmless";
}

TEST(FileIo, WriteAllGetsEveryByteThroughAFullPipe) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  OwnedFd readEnd(fds[0]), writeEnd(fds[1]);
  std::string data(1 << 20, 'x');  // far more than the pipe holds: the writes come short
  for (size_t i = 0; i < data.size(); i += 4093) data[i] = char('a' + i % 26);
  std::string got;
  std::thread reader([&] {
    char buf[1000];
    for (ssize_t n; (n = ::read(readEnd.get(), buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_EQ(writeAll(writeEnd.get(), data, "pipe"), nullptr);
  writeEnd.close();
  reader.join();
  EXPECT_EQ(got, data);

  EXPECT_EQ(errorText(writeAll(readEnd.get(), "x", "/the/file")), "write /the/file: bad file descriptor");
}

TEST(FileIo, WriteFileWithModeReplacesContentAndKeepsAnExistingMode) {
  ScratchDir dir;
  const std::string path = dir / "unit";
  ASSERT_EQ(writeFileWithMode(path, "first, and longer\n", 0640), nullptr);
  EXPECT_EQ(modeOf(path), 0640u);
  ASSERT_EQ(writeFileWithMode(path, "second\n", 0600), nullptr);
  EXPECT_EQ(readFile(path), "second\n");
  EXPECT_EQ(modeOf(path), 0640u);
  EXPECT_EQ(errorText(writeFileWithMode(dir / "missing/unit", "", 0644)),
            "open " + (dir / "missing/unit") + ": no such file or directory");
}

TEST(FileIo, MakeDirsMakesParentsAndRefusesAFileInTheWay) {
  ScratchDir dir;
  ASSERT_EQ(makeDirs(dir / "a/b/c", 0700), nullptr);
  EXPECT_EQ(modeOf(dir / "a/b/c"), 0700u);
  EXPECT_EQ(makeDirs(dir / "a/b/c", 0700), nullptr) << "an existing folder is fine";
  EXPECT_EQ(makeDirs("", 0700), nullptr);

  writeFile(dir / "file", "");
  EXPECT_EQ(errorText(makeDirs(dir / "file", 0700)), "mkdir " + (dir / "file") + ": not a directory");
  EXPECT_EQ(errorText(makeDirs(dir / "file/below", 0700)),
            "mkdir " + (dir / "file/below") + ": not a directory");
}

TEST(FileIo, WithoutTrailingSlashes) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://pos.example.com/", "https://pos.example.com"},
      {"https://pos.example.com///", "https://pos.example.com"},
      {"https://pos.example.com/api", "https://pos.example.com/api"},
      {"/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutTrailingSlashes(c.in), c.out) << c.in;
}

}  // namespace
