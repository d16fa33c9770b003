/*
 * Checks reading, writing and placing the configuration against real files in scratch folders
 * instead of mocked ones. The file tests write a text or a Config, pass it through loadConfig or
 * saveConfig, and compare the record, the exact bytes, the error text or what is left in the
 * folder. The folder tests need no files: one passes plain paths, the other changes the
 * environment of the whole test process and puts it back at the end.
 */
#include "config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"

namespace {

TEST(Config, SavedBytesAreExact) {
  ScratchDir dir;
  // The values are positional, so reordering the fields of Config would shift them silently. The
  // two fields not given keep their defaults, and configJSON leaves both out: six members are
  // expected.
  Config cfg{"https://pos.example.test", "t<o>k&", 12, "Till \"1\"", "Caf\xc3\xa9 & Co", 2};
  ASSERT_EQ(saveConfig(dir / "config.json", cfg), nullptr);
  EXPECT_EQ(readFile(dir / "config.json"),
            "{\n"
            "  \"server\": \"https://pos.example.test\",\n"
            "  \"token\": \"t\\u003co\\u003ek\\u0026\",\n"
            "  \"station_id\": 12,\n"
            "  \"station_name\": \"Till \\\"1\\\"\",\n"
            "  \"store\": \"Caf\xc3\xa9 \\u0026 Co\",\n"
            "  \"poll_seconds\": 2\n"
            "}");
  Result<Config> back = loadConfig(dir / "config.json");
  ASSERT_TRUE(back.ok()) << errorText(back.err);
  EXPECT_EQ(back.value.token, "t<o>k&");
  EXPECT_EQ(back.value.stationName, "Till \"1\"");
  EXPECT_EQ(back.value.store, "Caf\xc3\xa9 & Co");
}

TEST(Config, SaveReplacesWholeFileWithMode0600AndLeavesNoTemporary) {
  ScratchDir dir;
  std::string path = dir / "config.json";
  // A write in place without truncation would leave a tail of x. The mode is loosened to 0644 as
  // well, so the 0600 below can only come from the save.
  writeFile(path, std::string(5000, 'x'));  // longer than what follows
  ::chmod(path.c_str(), 0644);
  ASSERT_EQ(saveConfig(path, Config{"s", "t", 1, "n", "st", 3}), nullptr);
  EXPECT_EQ(readFile(path), configJSON(Config{"s", "t", 1, "n", "st", 3}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int entries = 0;
  // The iterator skips "." and ".." but lists other dot files, so a leftover temporary file would
  // count as a second entry.
  for (auto& e : std::filesystem::directory_iterator(dir.path)) entries += e.exists();
  EXPECT_EQ(entries, 1);
}

TEST(Config, SaveClearsWhatAnInterruptedSaveLeftBehind) {
  ScratchDir dir;
  writeFile(dir / ".config.json.tmp-k1LLed", R"({"token":"secret"})");
  // The bare prefix with nothing after it counts as a leftover too, while a file with an unrelated
  // name must survive.
  writeFile(dir / ".config.json.tmp-", "");
  writeFile(dir / "notes.txt", "kept");
  ASSERT_EQ(saveConfig(dir / "config.json", Config{"s", "t", 1, "n", "st", 3}), nullptr);
  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(dir.path)) left.push_back(e.path().filename());
  // Directory iteration has no defined order.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"config.json", "notes.txt"}));
}

TEST(Config, UnwritablePlacesAreNamed) {
  ScratchDir dir;
  // A folder sits where the file should go, and below a plain file serves as a parent folder: two
  // different steps of the save fail.
  std::filesystem::create_directory(dir / "config.json");
  writeFile(dir / "file", "");
  struct Case {
    std::string path, err;
  };
  const Case cases[] = {
      {dir / "config.json", "open " + dir / "config.json" + ": is a directory"},
      {dir / "file/config.json", "create temporary file in " + dir / "file" + ": not a directory"},
      {dir / "missing/config.json", "create temporary file in " + dir / "missing" + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    // Both calls must give the same text, since the check promises the error that a save would
    // meet first.
    EXPECT_EQ(errorText(checkConfigWritable(c.path)), c.err);
    EXPECT_EQ(errorText(saveConfig(c.path, Config{})), c.err);
  }
  EXPECT_EQ(checkConfigWritable(dir / "new.json"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir / "new.json"));
  // The two entries are the folder and the plain file made above.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 2);  // nothing left behind
}

TEST(Config, LoadRules) {
  struct Case {
    std::string file;
    int64_t stationID, poll;
    std::string token;
    bool ok;
  };
  // The limits on the poll pause apply even when decoding fails, so the broken texts also expect
  // 2. With the wrong type for station_id, the token "c" is still kept beside the error.
  const Case cases[] = {
      {R"({"token":"a","station_id":3,"poll_seconds":5})", 3, 5, "a", true},
      {R"({"token":"a","station_id":3,"poll_seconds":0})", 3, 2, "a", true},
      {R"({"token":"a","station_id":3,"poll_seconds":-4})", 3, 2, "a", true},
      {R"({"token":"a","station_id":3})", 3, 2, "a", true},
      {R"({"token":"a","station_id":3,"poll_seconds":3600})", 3, 3600, "a", true},
      {R"({"token":"a","station_id":3,"poll_seconds":3601})", 3, 3600, "a", true},
      {R"({"token":"a","station_id":3,"poll_seconds":9300000000})", 3, 3600, "a", true},  // overflowed the pause
      {R"({"token":"a","station_id":3,"poll_seconds":9223372036854775807})", 3, 3600, "a", true},
      {R"({"TOKEN":"b","Station_ID":7,"Poll_Seconds":9,"extra":{"x":1}})", 7, 9, "b", true},
      {R"({"token":null,"station_id":null})", 0, 2, "", true},
      {R"({"token":"c","station_id":"7"})", 0, 2, "c", false},  // wrong type: record and error
      {"not json", 0, 2, "", false},
      {"[1,2]", 0, 2, "", false},
      {"", 0, 2, "", false},
  };
  ScratchDir dir;
  // hold_minutes: 0 holds nothing (it is no missing value), a negative one is
  // the default, and the file keeps what was set.
  for (auto [given, read] : {std::pair<int64_t, int64_t>{0, 0}, {-3, 10}, {45, 45}, {999999, kMaxHoldMinutes}}) {
    // The number is pasted in as bare JSON, so it reaches the parser exactly as given: -3 is read
    // as 10, and 999999 is cut to 24 * 60 = 1440.
    writeFile(dir / "config.json", R"({"token":"a","station_id":3,"hold_minutes":)" + std::to_string(given) + "}");
    Result<Config> r = loadConfig(dir / "config.json");
    EXPECT_EQ(r.value.holdMinutes, read) << given;
    ASSERT_EQ(saveConfig(dir / "config.json", r.value), nullptr);
    // The second load proves the round trip. 10 is not written and returns as the default, whereas
    // 0 differs from the default and so must be written, or it would come back as 10.
    EXPECT_EQ(loadConfig(dir / "config.json").value.holdMinutes, read) << given;
  }
  for (const Case& c : cases) {
    writeFile(dir / "config.json", c.file);
    Result<Config> r = loadConfig(dir / "config.json");
    EXPECT_EQ(r.ok(), c.ok) << c.file << ": " << errorText(r.err);
    EXPECT_EQ(r.value.stationID, c.stationID) << c.file;
    EXPECT_EQ(r.value.pollSeconds, c.poll) << c.file;
    EXPECT_EQ(r.value.token, c.token) << c.file;
  }
}

TEST(Config, MissingFileGivesEmptyRecordAndTheReadError) {
  ScratchDir dir;
  // A failed read returns before parseConfig runs, so this record has not had its limits applied:
  // pollSeconds stays 0 here, not 2.
  Result<Config> r = loadConfig(dir / "nope.json");
  EXPECT_EQ(errorText(r.err), "open " + (dir / "nope.json") + ": no such file or directory");
  EXPECT_EQ(r.value.token, "");
  EXPECT_EQ(r.value.stationID, 0);
  EXPECT_FALSE(configComplete(r.value, r.err));
  // An empty server does not make a configuration incomplete; only the load error, token and
  // station number count.
  EXPECT_TRUE(configComplete(Config{"", "t", 1, "", "", 2}, nullptr));
  EXPECT_FALSE(configComplete(Config{"", "t", 0, "", "", 2}, nullptr));
}

// Both platforms' rules, from the environment alone; unset is nullptr.
TEST(Config, NoFilesBesideAnInstalledProgram) {
  // The last path lies under none of the system roots and matches by its /lib/kassora ending
  // alone.
  for (const char* installed : {"/usr/lib/kassora", "/usr/local/lib/kassora/", "/opt/tillwise", "/usr/bin", "/bin",
                                "/lib64", "/snap/kassora/3", "/home/a/.local/lib/kassora"})
    EXPECT_TRUE(isProgramInstallFolder(installed)) << installed;
  // A root must match as a whole leading folder: /usrdata shares only letters with /usr, and a bin
  // folder further down the path does not count.
  for (const char* own : {"/home/a/.local/share/kassora", "/home/a/kassora", "/tmp/agent", "/usrdata/agent",
                          "/home/a/library", "/srv/binaries", "/home/a/bin"})
    EXPECT_FALSE(isProgramInstallFolder(own)) << own;
}

TEST(Config, PerUserFolderRules) {
  struct Case {
    // A null pointer stands for an unset variable and "" for one set to nothing; the rules must
    // treat both alike.
    const char *home, *xdg, *appdata;
    std::string mac, linux;
  };
  // Trailing slashes in "/h/" and "/data/" must not double in the result, and a relative
  // XDG_DATA_HOME falls back to HOME.
  const std::vector<Case> cases = {
      {"/h", nullptr, nullptr, "/h/Library/Application Support/Kassora", "/h/.local/share/kassora"},
      {"/h/", "/data", "/ad", "/h/Library/Application Support/Kassora", "/data/kassora"},
      {"/h", "rel/data", nullptr, "/h/Library/Application Support/Kassora", "/h/.local/share/kassora"},
      {"/h", "", nullptr, "/h/Library/Application Support/Kassora", "/h/.local/share/kassora"},
      {"", nullptr, "/ad", "/ad/Kassora", ".local/share/kassora"},
      {nullptr, nullptr, nullptr, ".kassora", ".local/share/kassora"},
      {nullptr, "/data/", nullptr, ".kassora", "/data/kassora"},
  };
  std::map<std::string, std::string> saved;
  for (const char* name : {"HOME", "XDG_DATA_HOME", "APPDATA"}) {
    // The value is copied into a string because the pointer from getenv may not survive a later
    // setenv. Variables that were unset get no entry.
    if (const char* v = std::getenv(name)) saved[name] = v;
  }
  auto put = [](const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  };
  for (const Case& c : cases) {
    put("HOME", c.home);
    put("XDG_DATA_HOME", c.xdg);
    put("APPDATA", c.appdata);
    // EXPECT rather than ASSERT matters here: a fatal failure would leave the test before the
    // environment is restored.
    EXPECT_EQ(macDataFolder(), c.mac) << (c.home ? c.home : "(unset)");
    EXPECT_EQ(xdgDataFolder(), c.linux) << (c.xdg ? c.xdg : "(unset)");
  }
  for (const char* name : {"HOME", "XDG_DATA_HOME", "APPDATA"}) {
    // A name without an entry was unset before, so it is unset again rather than set to an empty
    // text.
    put(name, saved.count(name) ? saved[name].c_str() : nullptr);
  }
}

}  // namespace
