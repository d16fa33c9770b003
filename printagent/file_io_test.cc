/*
 * Checks the file helpers against real descriptors, pipes and scratch folders, mostly by comparing
 * exact error texts, file modes and folder listings. Tests that touch files make their own
 * ScratchDir, so they share no state. The listings matter as much as the contents: they show
 * whether a temporary file was left behind. Tables of cases hold the expected result beside the
 * input.
 */
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "wait.h"

namespace {

// The mask drops the file type and keeps the permission and special bits. A file that cannot be
// examined gives 0.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(FileIo, OwnedFdClosesOnEveryPath) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  { OwnedFd fd(raw); }
  // F_GETFD fails on a number that is no longer open, which shows the close without using the
  // owner.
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
  // Marks every 4093rd byte with a varying letter ('a' at 0, 'l' at 4093, 'w' at 8186), so a lost
  // or repeated stretch changes the text and not just its length.
  for (size_t i = 0; i < data.size(); i += 4093) data[i] = char('a' + i % 26);
  std::string got;
  // The reader has to run alongside: a write to a full pipe blocks until someone drains it, so
  // writing first and reading later on one thread would hang.
  TestThread reader("the reader", [&] {
    char buf[1000];
    for (ssize_t n; (n = ::read(readEnd.get(), buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_EQ(writeAll(writeEnd.get(), data, "pipe"), nullptr);
  // The reader's loop ends when read returns 0, which happens only once the write end is closed.
  writeEnd.close();
  reader.finish();
  EXPECT_EQ(got, data);

  // The read end of a pipe refuses writes, and the error carries the path passed in, which need
  // not belong to the descriptor.
  EXPECT_EQ(errorText(writeAll(readEnd.get(), "x", "/the/file")), "write /the/file: bad file descriptor");
}

TEST(FileIo, WriteFileWithModeReplacesContentAndKeepsAnExistingMode) {
  ScratchDir dir;
  const std::string path = dir / "unit";
  ASSERT_EQ(writeFileWithMode(path, "first, and longer\n", 0640), nullptr);
  EXPECT_EQ(modeOf(path), 0640u);
  // The shorter text would show leftovers if the file were not truncated. The 0600 has no effect
  // because the file already exists.
  ASSERT_EQ(writeFileWithMode(path, "second\n", 0600), nullptr);
  EXPECT_EQ(readFile(path), "second\n");
  EXPECT_EQ(modeOf(path), 0640u);
  EXPECT_EQ(errorText(writeFileWithMode(dir / "missing/unit", "", 0644)),
            "open " + (dir / "missing/unit") + ": no such file or directory");
}

// Sorted because the directory iterator promises no order. Names with a leading dot are listed
// too, so leftover temporaries show up.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileIo, WriteFileAtomicallyReplacesWholeWithExactlyTheModeAndLeavesNothingBehind) {
  for (SyncToDisk sync : {SyncToDisk::Yes, SyncToDisk::No}) {
    ScratchDir dir;
    const std::string path = dir / "status.json";
    writeFile(path, std::string(5000, 'x'), 0600);  // longer than what replaces it
    // Under this umask a plain create with 0644 would end as 0600. It is process-wide, so it is
    // put back before the assertion, which may leave the test early.
    mode_t umaskBefore = ::umask(077);  // the mode asked for is the mode given
    Error err = writeFileAtomically(path, "new", 0644, sync);
    ::umask(umaskBefore);
    ASSERT_EQ(errorText(err), "<nil>");
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(modeOf(path), 0644u);
    EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"status.json"});
  }
}

TEST(FileIo, WriteFileAtomicallyNamesWhatFailedAndKeepsTheOldFile) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "folder");
  writeFile(dir / "file", "old");
  struct Case {
    std::string path, err;
  };
  const Case cases[] = {
      {dir / "folder", "open " + dir / "folder" + ": is a directory"},
      {dir / "file/below", "create temporary file in " + dir / "file" + ": not a directory"},
      {dir / "missing/x", "create temporary file in " + dir / "missing" + ": no such file or directory"},
  };
  // Both functions start by creating the temporary file, so one expected text serves for both.
  for (const Case& c : cases) {
    EXPECT_EQ(errorText(writeFileAtomically(c.path, "new", 0600)), c.err);
    EXPECT_EQ(errorText(checkFileReplaceable(c.path)), c.err);
  }
  // A file that does not exist yet counts as replaceable, and the listing below proves that the
  // probe did not create it.
  EXPECT_EQ(checkFileReplaceable(dir / "new"), nullptr);
  EXPECT_EQ(readFile(dir / "file"), "old");
  EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{"file", "folder"}));
}

TEST(FileIo, RemoveInterruptedWritesTakesOnlyThatFilesTemporaries) {
  ScratchDir dir;
  // The second name has nothing after the prefix and still goes, since only the prefix is
  // compared. "status.json.tmp" stays because it lacks the leading dot.
  for (const char* name : {".status.json.tmp-Ab12Cd", ".status.json.tmp-", ".config.json.tmp-Ab12Cd",
                           "status.json.tmp", "status.json"}) {
    writeFile(dir / name, "x");
  }
  removeInterruptedWrites(dir / "status.json");
  EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{".config.json.tmp-Ab12Cd", "status.json", "status.json.tmp"}));
}

TEST(FileIo, ReadRegularFileTailGivesTheLastBytesOfRegularFilesOnly) {
  ScratchDir dir;
  writeFile(dir / "log", "first\nsecond\nthird\n");
  // Nobody opens this FIFO for writing, so a blocking open would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string name;
    size_t bytes;
    std::optional<std::string> text;
    // Tells a refused file from a missing one, as both give no text.
    bool failed;
  } cases[] = {
      {"log", 6, "third\n", false},
      {"log", 100, "first\nsecond\nthird\n", false},
      {"missing", 6, std::nullopt, false},
      {"fifo", 6, std::nullopt, true},  // refused at once, never waited on
  };
  for (const Case& c : cases) {
    Result<std::optional<std::string>> read = readRegularFileTail(dir / c.name, c.bytes);
    EXPECT_EQ(read.err != nullptr, c.failed) << c.name;
    EXPECT_EQ(read.value, c.text) << c.name;
  }
}

TEST(FileIo, MakeDirsMakesParentsAndRefusesAFileInTheWay) {
  ScratchDir dir;
  ASSERT_EQ(makeDirs(dir / "a/b/c", 0700), nullptr);
  EXPECT_EQ(modeOf(dir / "a/b/c"), 0700u);
  EXPECT_EQ(makeDirs(dir / "a/b/c", 0700), nullptr) << "an existing folder is fine";
  EXPECT_EQ(makeDirs("", 0700), nullptr);

  writeFile(dir / "file", "");
  // Here mkdir only says that the name exists, and the final folder check refuses it. In the next
  // case mkdir itself fails, because a parent is a file.
  EXPECT_EQ(errorText(makeDirs(dir / "file", 0700)), "mkdir " + (dir / "file") + ": not a directory");
  EXPECT_EQ(errorText(makeDirs(dir / "file/below", 0700)),
            "mkdir " + (dir / "file/below") + ": not a directory");
}

TEST(FileIo, WithoutTrailingSlashes) {
  // The last two inputs pin down the edges: a lone slash is removed as well, and empty text stays
  // empty.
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
