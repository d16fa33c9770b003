/*
 * Tests pairing from end to end and the line reader beneath its prompts. The setup tests run
 * against a scripted server that records its requests, then compare those requests, the saved
 * configuration and the printed text, including which of them must not exist after a failure. The
 * prompt tests need no server: they feed input through a pipe, so that end of input and reading
 * ahead behave as they do on standard input.
 */
#include "setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "config.h"
#include "file_io.h"
#include "files.h"
#include "scripted_pos.h"

namespace {

struct SetupTest : ::testing::Test {
  ScriptedPos pos;
  ScratchDir dir;
  std::string configPath = dir / "config.json";

  // The user name is fixed and the callers give all other values, so setup never prompts or reads
  // standard input. Whatever it prints is captured and handed back through `out` when asked for.
  Error runSetup(const std::string& server, const std::string& password, const std::string& station,
                 std::string* out = nullptr) {
    testing::internal::CaptureStdout();
    Error err = setup(configPath, server, "admin", password, station);
    std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return err;
  }
};

TEST_F(SetupTest, PairsWithAllValuesGiven) {
  std::string out;
  // The two trailing slashes must be gone in the saved server below.
  ASSERT_EQ(runSetup(pos.url() + "//", "secret", "Till 1", &out), nullptr);

  auto login = pos.requests("auth/login");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].body, R"({"password":"secret","username":"admin"})");
  // The login goes out before there is a token. The token from its answer is then set on the same
  // API object, which is why the station request carries "Bearer tok-1".
  EXPECT_EQ(login[0].authorization, "");
  auto stations = pos.requests("print/stations");
  ASSERT_EQ(stations.size(), 1u);
  EXPECT_EQ(stations[0].body, R"({"name":"Till 1","platform":"windows"})");
  EXPECT_EQ(stations[0].authorization, "Bearer tok-1");

  Result<Config> cfg = loadConfig(configPath);
  ASSERT_EQ(cfg.err, nullptr);
  EXPECT_EQ(cfg.value.server, pos.url());
  EXPECT_EQ(cfg.value.token, "tok-1");
  EXPECT_EQ(cfg.value.stationID, 41);
  EXPECT_EQ(cfg.value.stationName, "Till 1");
  EXPECT_EQ(cfg.value.store, "Corner & Co");
  EXPECT_EQ(cfg.value.pollSeconds, 2);

  EXPECT_EQ(out, "OK: logged in to \"Corner & Co\", station #41 (Till 1). Config: " + configPath +
                     "\n"
                     "Next: --list-printers, then --add-printer \"<name>\" --auto (or --add-lan IP:9100 --auto)\n");
}

// Whether a second setup keeps the station of the previous configuration.
TEST_F(SetupTest, KeepsTheStationOnlyForTheSameServerAndStore) {
  struct Case {
    const char* what;
    std::string prevServer;
    std::string typedServer;
    std::string prevStore;
    int64_t prevStation;
    bool kept;
  };
  const std::string url = pos.url();
  // In the second row the typed text is compared before its slash is removed. It differs from the
  // saved server, so a new station is registered although the address saved in the end is the
  // same.
  const Case cases[] = {
      {"same server and store", url, url, "Corner & Co", 9, true},
      {"typed with a trailing slash", url, url + "/", "Corner & Co", 9, false},
      {"another store", url, url, "Other Shop", 9, false},
      {"no previous station", url, url, "Corner & Co", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The poll interval of 10 and the old token must both be replaced, while the hold time set
    // below must be carried over.
    Config prev{c.prevServer, "old-token", c.prevStation, "Old name", c.prevStore, 10};
    prev.holdMinutes = 0;  // the shop's own setting
    ASSERT_EQ(saveConfig(configPath, prev), nullptr);
    // One server serves all the rows and keeps every request, so only the difference counts for
    // this row.
    size_t registeredBefore = pos.requests("print/stations").size();

    ASSERT_EQ(runSetup(c.typedServer, "secret", "New name"), nullptr);

    Config now = loadConfig(configPath).value;
    size_t registered = pos.requests("print/stations").size() - registeredBefore;
    EXPECT_EQ(registered, c.kept ? 0u : 1u);
    if (c.kept) EXPECT_EQ(now.stationID, 9);
    else EXPECT_NE(now.stationID, 9);
    // The new name is saved even when the station is kept and no station request is sent.
    EXPECT_EQ(now.stationName, "New name");
    EXPECT_EQ(now.server, url);
    EXPECT_EQ(now.token, "tok-1");
    EXPECT_EQ(now.pollSeconds, 2);
    EXPECT_EQ(now.holdMinutes, 0) << "the shop's hold setting was dropped";
  }
}

// A failed step, or a success answer that lacks what the step needs, ends
// the setup before anything is written or confirmed.
TEST_F(SetupTest, FailuresLeaveThePreviousFileUntouched) {
  struct Case {
    const char* what;
    std::function<void(ScriptedPos::Script&)> breakServer;
    std::string password;
    std::string err;
  };
  // The refusals arrive with HTTP 200, so the status alone does not show success; the body of the
  // answer decides.
  const Case cases[] = {
      {"wrong password", [](ScriptedPos::Script&) {}, "wrong", "login failed: POST auth/login: HTTP 200: invalid credentials"},
      {"login without a token", [](ScriptedPos::Script& s) { s.token = ""; }, "secret",
       "login failed: POST auth/login: the answer holds no token"},
      {"station refused", [](ScriptedPos::Script& s) { s.refuseStations = true; }, "secret",
       "register station: POST print/stations: HTTP 200: station limit reached"},
      {"station without a number", [](ScriptedPos::Script& s) { s.stationWithoutId = true; }, "secret",
       "register station: POST print/stations: the answer holds no station id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh server for each row keeps one row's breakage out of the next.
    ScriptedPos server;
    server.change(c.breakServer);
    // The old store differs from the one the login returns, so the old station cannot be kept and
    // the last two rows do reach the registration.
    ASSERT_EQ(saveConfig(configPath, Config{server.url(), "old-token", 9, "Till", "Old Shop", 5}), nullptr);
    const std::string before = readFile(configPath);
    std::string out;
    EXPECT_EQ(errorText(runSetup(server.url(), c.password, "Till", &out)), c.err);
    EXPECT_EQ(out, "");
    EXPECT_EQ(readFile(configPath), before);
  }
}

TEST_F(SetupTest, AnUnwritableConfigurationFailsBeforeTheServerIsAsked) {
  // A directory in the file's place cannot be opened for writing even by root, whom permission
  // bits would not stop.
  std::filesystem::create_directory(configPath);
  Error err = runSetup(pos.url(), "secret", "Till");
  EXPECT_EQ(errorText(err), "open " + configPath + ": is a directory");
  EXPECT_TRUE(pos.requests().empty());
}

TEST_F(SetupTest, UnreachableServerFailsTheLogin) {
  ScratchDir none;
  std::string out;
  // Port 1 on the loopback address normally has no listener, so the connection is refused without
  // using the network. Only the start of the message is checked below, because the rest depends on
  // the system.
  Error err = runSetup("http://127.0.0.1:1", "secret", "Till", &out);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(errorText(err).rfind("login failed: ", 0), 0u) << errorText(err);
  EXPECT_EQ(out, "");
  EXPECT_NE(access(configPath.c_str(), F_OK), 0);
}

// Feeds `input` through a pipe to a reader, as standard input would.
struct PipedInput {
  // Owns the descriptor. The reader holds just its number, so it can read only as long as this
  // object lives.
  OwnedFd readEnd;
  LineReader reader;
  explicit PipedInput(const std::string& input) {
    int fds[2] = {-1, -1};
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    readEnd = OwnedFd(fds[0]);
    // Closes when the constructor returns, which gives the reader an end of input after the last
    // byte. With it left open, a last line without a line feed would block forever.
    OwnedFd writeEnd(fds[1]);
    // Nothing reads yet at this point, so the input has to fit into the pipe's buffer or this
    // write would block.
    EXPECT_EQ(write(writeEnd.get(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
    reader.fd = readEnd.get();
  }
};

TEST(PromptTest, AnswersDefaultsAndLabels) {
  struct Case {
    std::string input;
    std::string def;
    std::string shown;
    std::string answer;
  };
  // Trimming comes before the test for an empty answer, so a line of blanks also takes the
  // default. Text cut off by the end of input still counts as an answer.
  const Case cases[] = {
      {"  typed \r\n", "", "Label: ", "typed"},
      {"\n", "prev", "Label [prev]: ", "prev"},
      {"   \n", "prev", "Label [prev]: ", "prev"},
      {"last line without feed", "prev", "Label [prev]: ", "last line without feed"},
      {"", "", "Label: ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    PipedInput in(c.input);
    testing::internal::CaptureStdout();
    std::string answer = prompt(in.reader, "Label", c.def);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown);
    EXPECT_EQ(answer, c.answer);
  }
}

// The first read takes all three lines at once and the later prompts are served from `buffered`. A
// new reader for each prompt would find the pipe empty.
TEST(PromptTest, OneReaderServesSeveralPromptsFromOneRead) {
  PipedInput in("http://a\nadmin\n  pass word  \n");
  // stty works on standard input, so the pipe must be standard input here.
  OwnedFd savedStdin(dup(0));
  ASSERT_EQ(dup2(in.readEnd.get(), 0), 0);
  in.reader.fd = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(prompt(in.reader, "Server", ""), "http://a");
  EXPECT_EQ(prompt(in.reader, "User", ""), "admin");
  // Not a terminal: echo stays untouched and no extra line feed is written.
  EXPECT_EQ(readPassword(in.reader), "pass word");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Server: User: Password: ");
  // Puts the real standard input back for the tests that follow in this process.
  dup2(savedStdin.get(), 0);
}

}  // namespace
