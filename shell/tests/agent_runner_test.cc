/*
 * Tests the shell's handling of its printer agent: finding and copying the program, running it,
 * recognising and stopping its processes, registering it at login, and turning its output into
 * answers. The fixture points HOME at a scratch folder, so the data folder, configuration and
 * markers a test touches are its own. Shell scripts stand in for the agent where its output
 * matters, and copies of sleep where a living process does. Tests use either paths(), which runs a
 * working copy, or installed(), which runs the resource program in place.
 */
#include "agent_paths.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "agent_process.h"
#include "agent_status.h"
#include "bridge_commands.h"
#include "platform.h"

#include "child.h"
#include "files.h"
#include "wait.h"

namespace fs = std::filesystem;

namespace {

// Waits up to the grace period for the child; true when a signal ended it
// (pkill), false when it is still running then (it is then stopped here). The
// child is looked at once even with no grace: "has it been ended already?".
bool ended_by_signal(Child& child, int grace_ms = 5000) {
  // A child that is expected to survive uses up the whole grace period, so such checks pass a
  // shorter one than the default.
  std::optional<int> status = child.waitStatus(std::chrono::milliseconds(grace_ms));
  // A child that exited by itself has a status too, but gives false here: only death by a signal
  // counts.
  return status && WIFSIGNALED(*status);
}

// Gives a test its own home and resource folder and builds the two path layouts from them. The
// environment is process-wide, so a test that sets further variables, such as COMPUTERNAME, must
// clear them itself.
class AgentRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = scratch_.path;
    // Each test has a resource folder of its own for the agent program it needs.
    resources_ = home_ / "resources";
    fs::create_directories(resources_);
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("HOME", home_.c_str(), 1);
    // An absolute XDG_DATA_HOME would win over HOME and lead the tests out of the scratch folder.
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");  // the start-at-login entry goes under this HOME
  }
  void TearDown() override {
    setenv("HOME", old_home_.c_str(), 1);
    setenv("PATH", old_path_.c_str(), 1);
  }
  fs::path resource_agent() const { return resources_ / "kassora-print-agent"; }
  // The working copy in the data folder, as on macOS.
  AgentPaths paths() const {
    fs::path data = home_ / ".local/share/kassora";
    std::string copy = (data / "kassora-print-agent").string();
    // The program to run and the working copy are the same path here; in installed() they differ,
    // the program being the one in the resource folder.
    return AgentPaths{copy, (data / "config.json").string(), "http://127.0.0.1:1", resources_.string(), copy};
  }
  // The installed agent run in place, as on Linux.
  AgentPaths installed() const { return agent_paths_for(Platform::Linux, "http://127.0.0.1:1", resources_.string()); }
  // A stand-in agent: a shell script that runs `body`.
  void put_script_agent(const std::string& body) {
    // A test may call this again between runs: the changed bytes make the next run through paths()
    // refresh the working copy, so the new script is the one that answers.
    writeFile(resource_agent(), "#!/bin/sh\n" + body + "\n", 0755);
  }

  ScratchDir scratch_;
  fs::path home_, resources_;
  std::string old_home_, old_path_;
};

// The message is the last line that is not blank, trimmed, less a leading timestamp. Trimming
// comes first, and the stamp is cut by length: a line must be longer than 20 bytes, and then
// exactly 20 go, whatever the twentieth is.
TEST(AgentErrorMessage, LastLineRule) {
  struct Case {
    std::string output, message;
  };
  const std::vector<Case> cases = {
      {"", "Unknown error"},
      {"\n \r\n\t\n", "Unknown error"},
      {"2024/01/31 18:05:09 login failed: unauthorized\n", "login failed: unauthorized"},
      {"first\n2024/01/31 18:05:09 last one\r\n\n  \n", "last one"},
      {"2024/01/31 18:05:09 x", "x"},
      {"2024/01/31 18:05:09 ", "2024/01/31 18:05:09"},  // trimmed to 19 bytes: kept whole
      {"2024/01/31 18:05:0912", "2"},                   // 21 bytes with the pattern: 20 cut
      {"2024/01/31 18:05:09X", "2024/01/31 18:05:09X"},  // exactly 20 bytes: kept
      {"2024-01-31 18:05:09 not a stamp", "2024-01-31 18:05:09 not a stamp"},
      {"   plain failure   ", "plain failure"},
      {"out line\nerr line", "err line"},
  };
  for (const Case& c : cases) EXPECT_EQ(agent_error_message(c.output), c.message) << c.output;
}

// Paired means a non-empty string token and a non-zero integer station_id that fits a signed
// 64-bit number: 9223372036854775807 is the largest, and one more fails. A fraction is refused
// even when it is whole, as in 7.0, and key names are case-sensitive. Text that is not a JSON
// object reads as unpaired rather than as an error.
TEST(ConfigText, ConfiguredRule) {
  struct Case {
    std::string json;
    bool configured;
  };
  const std::vector<Case> cases = {
      {R"({"token":"t","station_id":7})", true},
      {R"({"token":"t","station_id":-3})", true},
      {R"({"token":"t","station_id":9223372036854775807})", true},
      {R"({"token":"t","station_id":9223372036854775808})", false},
      {R"({"token":"t","station_id":0})", false},
      {R"({"token":"t","station_id":7.5})", false},
      {R"({"token":"t","station_id":7.0})", false},
      {R"({"token":"t","station_id":"7"})", false},
      {R"({"token":"t","station_id":null})", false},
      {R"({"token":"t"})", false},
      {R"({"token":"","station_id":7})", false},
      {R"({"token":5,"station_id":7})", false},
      {R"({"station_id":7})", false},
      {R"({"Token":"t","Station_ID":7})", false},
      {R"([1,2])", false},
      {"not json", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(read_config_text(c.json).paired, c.configured) << c.json;

  // The names are read even when the token leaves the agent unpaired; a value of the wrong type
  // becomes an empty string.
  ConfigFacts facts = read_config_text(R"({"store":"Demo Store","station_name":"Till 2","token":""})");
  EXPECT_EQ(facts.store, "Demo Store");
  EXPECT_EQ(facts.station, "Till 2");
  facts = read_config_text(R"({"store":5,"station_name":null})");
  EXPECT_EQ(facts.store, "");
  EXPECT_EQ(facts.station, "");
}

TEST_F(AgentRunnerTest, NoAgentAnywhere) {
  // With no program to copy, the copy step succeeds and reports no change; the missing agent
  // becomes an error when it is to be run.
  CopyResult copy = install_agent_copy(paths());
  EXPECT_TRUE(copy.ok());
  EXPECT_FALSE(copy.value());
  Result<std::string> run = run_agent(paths(), {"--version"}, std::nullopt);
  EXPECT_FALSE(run.ok());
  EXPECT_EQ(run.error(), "Printer agent not found (" + paths().agent + ")");
  AgentStatus status = read_agent_status(paths());
  EXPECT_FALSE(status.agent_found);
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.server, "http://127.0.0.1:1");
}

TEST_F(AgentRunnerTest, CopyReplacesChangedProgramAndStopsItsProcesses) {
  // The "agent" is a copy of sleep, so its processes look like the real one's:
  // the working copy's path first on the command line.
  writeFile(resource_agent(), readFile("/bin/sleep"), 0755);
  fs::path working = paths().agent;
  // Bytes after the end of an executable's image do not stop it from running, so this is a working
  // sleep that still differs from the resource program.
  writeFile(working, readFile("/bin/sleep") + "older", 0755);
  // Starts the folder wider than it should be, so the 0700 expected below shows that installing
  // the copy narrows it.
  fs::permissions(working.parent_path(), fs::perms(0755));
  Child old_agent({working.string(), "300"});
  // The process must be visible first; otherwise the stop could come before there is anything to
  // find.
  EXPECT_TRUE(waitUntil([&] { return is_agent_running(working.string()); }));

  CopyResult copy = install_agent_copy(paths());
  ASSERT_TRUE(copy.ok()) << copy.error();
  EXPECT_TRUE(copy.value());
  EXPECT_TRUE(ended_by_signal(old_agent));
  // The whole content is compared, so the added "older" tail must be gone as well.
  EXPECT_EQ(readFile(working), readFile(resource_agent()));
  EXPECT_EQ(fs::status(working).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(working.parent_path()).permissions() & fs::perms::all, fs::perms(0700));
  EXPECT_FALSE(fs::exists(working.parent_path() / ".kassora-print-agent.new"));

  // Equal bytes: nothing written, nothing killed.
  Child current({working.string(), "300"});
  ASSERT_TRUE(fs::exists(working));
  EXPECT_TRUE(waitUntil([&] { return is_agent_running(working.string()); }));
  copy = install_agent_copy(paths());
  EXPECT_TRUE(copy.ok());
  EXPECT_FALSE(copy.value());
  EXPECT_FALSE(ended_by_signal(current, 1000));  // still alive, then ended here
  // ended_by_signal has just stopped the survivor, so the process check must turn false again.
  EXPECT_FALSE(is_agent_running(working.string()));
}

// Linux: the installed agent runs where it is (a noexec home folder cannot
// stop it), and an agent still running the copy an older build left in the
// data folder is stopped and its copy removed.
TEST_F(AgentRunnerTest, InstalledAgentRunsInPlaceAndRetiresAnOldCopy) {
  // The script prints the path it was started by and its arguments, so the expected text shows
  // both which program ran and that --config comes before the caller's options.
  put_script_agent("echo \"ran $0 $*\"");
  fs::path old_copy = installed().copy;
  writeFile(old_copy, readFile("/bin/sleep"), 0755);
  Child old_agent({old_copy.string(), "300"});
  EXPECT_TRUE(waitUntil([&] { return is_agent_running(old_copy.string()); }));

  // Running the installed agent is enough to retire the old copy; no separate call comes before
  // it.
  Result<std::string> run = run_agent(installed(), {"--version"}, std::nullopt);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run.value(), "ran " + resource_agent().string() + " --config " + installed().config + " --version\n");
  EXPECT_TRUE(ended_by_signal(old_agent));
  EXPECT_FALSE(fs::exists(old_copy));
  EXPECT_TRUE(fs::is_empty(old_copy.parent_path())) << "no working copy is made";

  // Nothing left to retire: nothing changes.
  CopyResult again = prepare_agent(installed());
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value());
}

// The installed agent is every user's and every folder's program: only this
// folder's agent counts as running, and only it is stopped.
TEST_F(AgentRunnerTest, InstalledAgentProcessesAreTheFoldersOwn) {
  const std::string agent = resource_agent().string();
  // The outer bash replaces itself with a second one whose argv[0] is the agent's path, passed in
  // as $0, and whose trailing arguments are --run --config CONFIG. The ":" after sleep keeps that
  // bash alive: with sleep as the last command, bash could turn into it and lose the command line
  // the test looks for.
  auto pretend = [&](const std::string& config) {
    // A process whose command line reads "AGENT ... --config CONFIG".
    return std::make_unique<Child>(std::vector<std::string>{
        "/bin/bash", "-c", "exec -a \"$0\" /bin/bash -c 'sleep 300; :' \"$@\"", agent, "--run", "--config", config});
  };
  // Both processes have the same program path and differ only in the configuration path, so that
  // alone must tell them apart.
  auto mine = pretend(installed().config);
  auto other = pretend((home_ / "other/config.json").string());
  EXPECT_TRUE(waitUntil([&] { return is_agent_running(agent, installed().config); }));
  EXPECT_TRUE(is_agent_running(agent, (home_ / "other/config.json").string()));
  // A running command line that is merely the beginning of the one asked for is no match.
  EXPECT_FALSE(is_agent_running(agent, installed().config + ".old"));
  stop_agent(agent, installed().config);
  EXPECT_TRUE(ended_by_signal(*mine));
  EXPECT_FALSE(ended_by_signal(*other, 500)) << "another folder's agent was stopped";
}

TEST_F(AgentRunnerTest, InstalledStartupEntry) {
  AgentPaths p = installed();
  // With no unit in either place there is nothing to start the agent at login.
  EXPECT_FALSE(xdg_startup_entry_runs(p));
  // The package's unit beside the program folder.
  writeFile(resources_.parent_path() / "systemd/user/in.orvane.printagent.service", "[Service]\n");
  EXPECT_TRUE(xdg_startup_entry_runs(p));
  // An older build's unit in the user's folder runs a copy: it hides the package's.
  writeFile(xdg_startup_entry_path(), "[Service]\nExecStart=\"" + p.copy + "\" \"--run\"\n");
  EXPECT_FALSE(xdg_startup_entry_runs(p));
  // The user's unit still hides the package's, but now names the installed program, so login
  // starts the right agent again.
  writeFile(xdg_startup_entry_path(), "[Service]\nExecStart=\"" + p.agent + "\" \"--run\" \"--config\" \"x\"\n");
  EXPECT_TRUE(xdg_startup_entry_runs(p));
}

TEST_F(AgentRunnerTest, CopyComparesEveryByte) {
  // Larger than one comparison block, differing only near the end.
  std::string program(200 * 1024, 'x');
  // Both programs are 204800 bytes long and differ at index 204797 alone, so neither the size nor
  // the first blocks can reveal the change.
  writeFile(resource_agent(), program, 0755);
  std::string older = program;
  older[older.size() - 3] = 'y';
  writeFile(paths().agent, older, 0755);
  CopyResult copy = install_agent_copy(paths());
  ASSERT_TRUE(copy.ok()) << copy.error();
  EXPECT_TRUE(copy.value());
  EXPECT_EQ(readFile(paths().agent), program);
  copy = install_agent_copy(paths());
  EXPECT_TRUE(copy.ok());
  EXPECT_FALSE(copy.value());
}

// Four threads install the same 4 MiB program into the same place. One must write it and the other
// three must find equal bytes, so the changes add up to 1.
TEST_F(AgentRunnerTest, ConcurrentCopiesDoNotCollide) {
  writeFile(resource_agent(), std::string(4 << 20, 'x'), 0755);
  // Sized before the threads start and not resized later, as each thread keeps a reference to its
  // own element.
  std::vector<std::optional<CopyResult>> results(4);
  std::vector<std::unique_ptr<TestThread>> threads;
  for (auto& r : results) {
    threads.push_back(std::make_unique<TestThread>("a copy", [&r, this] { r = install_agent_copy(paths()); }));
  }
  // Joining comes before any result is read; until then a thread may still be writing its element.
  for (auto& t : threads) t->finish();
  int changed = 0;
  for (const std::optional<CopyResult>& r : results) {
    ASSERT_TRUE(r && r->ok()) << (r ? r->error() : "no answer");
    changed += r->value();
  }
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(readFile(paths().agent), readFile(resource_agent()));
}

TEST_F(AgentRunnerTest, CopyErrorsNamePathAndCause) {
  writeFile(resource_agent(), "agent", 0755);
  // A regular file named .local makes it impossible to create the data folder below it.
  writeFile(home_ / ".local", "a file where the folder should be");
  CopyResult copy = install_agent_copy(paths());
  EXPECT_FALSE(copy.ok());
  // Finding the text at position 0 is a starts-with test: the folder is fixed, while the cause
  // after it comes from the system.
  EXPECT_EQ(copy.error().rfind((home_ / ".local/share/kassora").string() + ": ", 0), 0u) << copy.error();
  // A bare file name names no folder, and the copy path is left out; this is refused with a fixed
  // text instead of a path and cause.
  EXPECT_EQ(install_agent_copy(AgentPaths{"kassora-print-agent", "", "", resources_.string()}).error(), "bad agent path");
}

// The input reaches the agent on standard input and does not show among its arguments. IFS= and -r
// make the script's read keep spaces and backslashes, so " secret pw " must arrive with both outer
// spaces. The result holds standard output followed by standard error.
TEST_F(AgentRunnerTest, RunPassesConfigOptionsAndInput) {
  put_script_agent(
      "IFS= read -r line\n"
      "echo \"args:$*\"\n"
      "echo \"stdin:[$line]\"\n"
      "echo to-stderr >&2\n");
  Result<std::string> run = run_agent(paths(), {"--setup", "--user", "demo"}, std::string(" secret pw "));
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run.value(), "args:--config " + paths().config + " --setup --user demo\nstdin:[ secret pw ]\nto-stderr\n");

  // cat returns only at end of input, so a run without input must supply an empty one or it would
  // hang here.
  put_script_agent("echo \"stdin:[$(cat)]\"");
  run = run_agent(paths(), {}, std::nullopt);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run.value(), "stdin:[]\n");  // the null device, not the shell's input
}

// Any non-zero exit or a death by signal is a failure, and its text is the last non-blank line of
// the combined output. Bytes that are not UTF-8 are replaced: the single byte 377 octal becomes
// the three bytes EF BF BD.
TEST_F(AgentRunnerTest, FailedRunsYieldTheLastLine) {
  struct Case {
    std::string body, error;
  };
  const std::vector<Case> cases = {
      {"echo '2024/01/31 18:05:09 starting'\necho '2024/01/31 18:05:10 login failed: unauthorized'\nexit 1",
       "login failed: unauthorized"},
      {"echo out-line\necho err-line >&2\necho >&2\nexit 3", "err-line"},
      {"exit 1", "Unknown error"},
      {"echo 'before the signal'\nkill -9 $$", "before the signal"},
      {"printf 'bad \\377 byte'; exit 1", "bad \xEF\xBF\xBD byte"},
      // A child that exits without reading its input must not take the shell down.
      {"exec >&-; exit 2", "Unknown error"},
  };
  for (const Case& c : cases) {
    put_script_agent(c.body);
    // None of the scripts reads this 1 MiB of input, more than a pipe usually holds, so the write
    // breaks off when the child ends. The child's own last line must be reported all the same, not
    // the failed write.
    Result<std::string> run = run_agent(paths(), {}, std::string(1 << 20, 'p'));
    EXPECT_FALSE(run.ok());
    EXPECT_EQ(run.error(), c.error) << c.body;
  }
}

// The folder names hold characters that are special in a regular expression. Unescaped, the dot of
// v1.2 would also match v1x2, and without an end to the path kassora-print-agent would match
// kassora-print-agentX.
TEST_F(AgentRunnerTest, ProcessPatternMatchesThePathLiterally) {
  fs::path odd = home_ / "a+b (1)[x]" / "kassora-print-agent";
  fs::path similar = home_ / "a+b (1)[x]" / "kassora-print-agentX";
  fs::path dotted = home_ / "v1.2" / "kassora-print-agent";
  fs::path undotted = home_ / "v1x2" / "kassora-print-agent";
  // dotted is not written: it is only asked about, and no process may be found for it.
  for (const fs::path& p : {odd, similar, undotted}) writeFile(p, readFile("/bin/sleep"), 0755);
  Child a({similar.string(), "300"});
  Child b({undotted.string(), "300"});
  // Both lookalikes must be running before the two negative checks, which would otherwise pass
  // with nothing to confuse.
  EXPECT_TRUE(waitUntil([&] { return is_agent_running(similar.string()) && is_agent_running(undotted.string()); }));
  EXPECT_FALSE(is_agent_running(odd.string()));
  EXPECT_FALSE(is_agent_running(dotted.string()));
  EXPECT_TRUE(is_agent_running(undotted.string()));
  Child c({odd.string(), "300", "1"});
  EXPECT_TRUE(waitUntil([&] { return is_agent_running(odd.string()); }));
  stop_agent(odd.string());
  EXPECT_TRUE(ended_by_signal(c));
  // Unlike the stop above, this one has no process of its own; a loose pattern would hit undotted.
  stop_agent(dotted.string());
  EXPECT_FALSE(ended_by_signal(a, 1000));  // both left alone, then ended here
  // No grace is needed: the second spent on the first child was time enough for a stray signal to
  // arrive.
  EXPECT_FALSE(ended_by_signal(b, 0)) << "ended by the stop of another path";
}

// The order is COMPUTERNAME, HOSTNAME, then the hostname program. An empty variable is passed
// over. A variable's value is used as it stands, with its spaces, while the program's output is
// trimmed.
TEST_F(AgentRunnerTest, PcNameOrder) {
  fs::path bin = home_ / "bin";
  // This folder does not exist yet, so hostname cannot be found. The scripts put there later still
  // run, as they name /bin/sh in full and use only shell builtins.
  setenv("PATH", bin.string().c_str(), 1);
  unsetenv("COMPUTERNAME");
  unsetenv("HOSTNAME");
  EXPECT_EQ(suggested_pc_name(), "Counter PC");  // no hostname program at all
  writeFile(bin / "hostname", "#!/bin/sh\nprintf '  \\n'\nexit 1\n", 0755);
  // A program that ran but printed only blanks gives an empty name; the fallback is for one that
  // could not be started.
  EXPECT_EQ(suggested_pc_name(), "");
  writeFile(bin / "hostname", "#!/bin/sh\necho '  till-pc '\n", 0755);
  EXPECT_EQ(suggested_pc_name(), "till-pc");
  setenv("HOSTNAME", " host env ", 1);
  setenv("COMPUTERNAME", "", 1);
  EXPECT_EQ(suggested_pc_name(), " host env ");
  setenv("COMPUTERNAME", "WIN-PC", 1);
  EXPECT_EQ(suggested_pc_name(), "WIN-PC");
  unsetenv("COMPUTERNAME");
  unsetenv("HOSTNAME");
}

// The removed marker records that the agent was taken away, so an explicit restart must delete it
// or the next startup check would do nothing.
TEST_F(AgentRunnerTest, RestartClearsMarkerAndInstallsStartup) {
  fs::path log = home_ / "calls";
  put_script_agent("echo \"$*\" >> '" + log.string() + "'\necho 'OK: will start at login: x'");
  writeFile(removed_marker_path(), "1");
  Result<Done> r = restart_agent(paths());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(fs::exists(removed_marker_path()));
  // The script appends a line per run, so equality also shows that the agent was called exactly
  // once.
  EXPECT_EQ(readFile(log), "--config " + paths().config + " --install-startup\n");

  put_script_agent("echo '2024/01/31 18:05:09 launchctl bootstrap: exit status 5: denied'; exit 1");
  r = restart_agent(paths());
  EXPECT_FALSE(r.ok());
  // Only the timestamp is cut; the colons inside the message stay.
  EXPECT_EQ(r.error(), "launchctl bootstrap: exit status 5: denied");
}

// The stages build on each other: the copy made in the second is the unchanged one of the third,
// and the log keeps growing through both.
TEST_F(AgentRunnerTest, StartupCheck) {
  fs::path log = home_ / "calls";
  put_script_agent("echo \"$*\" >> '" + log.string() + "'");

  // Removed: nothing is copied or run.
  writeFile(removed_marker_path(), "1");
  agent_startup_check(paths());
  EXPECT_FALSE(fs::exists(paths().agent));
  EXPECT_FALSE(fs::exists(log));

  // A fresh copy is always re-registered.
  fs::remove(removed_marker_path());
  // No start-up entry exists at this point; the new copy alone is reason enough to register.
  agent_startup_check(paths());
  EXPECT_TRUE(fs::exists(paths().agent));
  EXPECT_EQ(readFile(log), "--config " + paths().config + " --install-startup\n");

  // Unchanged copy and a start-up entry, but no agent running: restarted.
  writeFile(startup_entry_path(), "[Service]\n");
  agent_startup_check(paths());
  // The script ends at once, so no agent process is found and a second identical line is added to
  // the first.
  EXPECT_EQ(readFile(log), "--config " + paths().config + " --install-startup\n" + "--config " +
                                paths().config + " --install-startup\n");
}

TEST_F(AgentRunnerTest, StatusFromConfigAndProgram) {
  // The content cannot run as a program, yet the agent counts as found: the status looks for the
  // file and does not start it.
  writeFile(resource_agent(), "agent", 0755);
  writeFile(paths().config, R"({"server":"x","token":"tok","station_id":4,"station_name":"Till 4","store":"Demo Store"})");
  // Fixes the reported name, which would otherwise depend on the machine.
  setenv("COMPUTERNAME", "PC-9", 1);
  AgentStatus s = read_agent_status(paths());
  unsetenv("COMPUTERNAME");
  EXPECT_TRUE(s.agent_found);  // the resource copy counts before any working copy exists
  EXPECT_TRUE(s.configured);
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.store, "Demo Store");
  EXPECT_EQ(s.station, "Till 4");
  EXPECT_EQ(s.pc_name, "PC-9");
}

TEST_F(AgentRunnerTest, PathsFollowTheEnvironment) {
  // Linux's folder follows XDG_DATA_HOME when it is absolute; macOS's HOME, else APPDATA.
  struct Case {
    const char *home, *data_home;
    std::string linux, mac;
  };
  const std::vector<Case> cases = {
      {"/h", nullptr, "/h/.local/share/kassora", "/h/Library/Application Support/Kassora"},
      {"/h", "/d", "/d/kassora", "/h/Library/Application Support/Kassora"},
      {"/h", "relative", "/h/.local/share/kassora", "/h/Library/Application Support/Kassora"},
      {"", nullptr, ".local/share/kassora", ".kassora"},
      {nullptr, nullptr, ".local/share/kassora", ".kassora"},
  };
  for (const Case& c : cases) {
    // A null pointer stands for an unset variable and "" for an empty one; for HOME both must give
    // the same folders.
    c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
    c.data_home ? setenv("XDG_DATA_HOME", c.data_home, 1) : unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(xdg_agent_data_folder(), c.linux) << (c.home ? c.home : "(unset)");
    EXPECT_EQ(mac_agent_data_folder(), c.mac) << (c.home ? c.home : "(unset)");
  }
  // The last case leaves HOME unset, so the fixture's environment is put back before the paths
  // below are worked out from it.
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", home_.c_str(), 1);
  AgentPaths p = agent_paths("http://127.0.0.1:1", resources_.string());
  EXPECT_EQ(p.resources, resources_.string());
  EXPECT_EQ(p.copy, agent_data_folder() + "/kassora-print-agent");
  EXPECT_EQ(p.config, agent_data_folder() + "/config.json");
  // macOS runs the working copy; Linux the installed agent beside the shell.
  AgentPaths mac = agent_paths_for(Platform::MacOS, "", resources_.string());
  EXPECT_EQ(mac.agent, mac_agent_data_folder() + "/kassora-print-agent");
  EXPECT_TRUE(uses_working_copy(mac));
  AgentPaths linux_paths = agent_paths_for(Platform::Linux, "", resources_.string());
  EXPECT_EQ(linux_paths.agent, resource_agent().string());
  EXPECT_EQ(linux_paths.copy, xdg_agent_data_folder() + "/kassora-print-agent");
  EXPECT_FALSE(uses_working_copy(linux_paths));
  EXPECT_EQ(removed_marker_path(), agent_data_folder() + "/removed");
#ifndef __APPLE__
  EXPECT_EQ(agent_data_folder(), (home_ / ".local/share/kassora").string());
#endif
}


// The commands shape the agent's output; a scripted agent stands in for it.
TEST_F(AgentRunnerTest, CommandsShapeTheAgentOutput) {
  // The answer sits between two log lines, so the command has to pick out the JSON line instead of
  // parsing the whole output.
  put_script_agent("echo '2024/01/31 18:05:09 listing'\necho '{\"installed\":[\"Q1\"],\"default\":\"Q1\",\"registered\":[]}'\n"
                   "echo '2024/01/31 18:05:10 done'");
  CommandOutcome list = printer_list(paths());
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(list.value(), R"({"installed":["Q1"],"default":"Q1","registered":[]})");  // member order kept

  put_script_agent("echo '2024/01/31 18:05:09 only a log line'");
  // A successful run without any JSON line is an empty object, not an error; a line that starts as
  // JSON but is cut off, as in the next case, is one.
  EXPECT_EQ(printer_list(paths()).value(), "{}");

  put_script_agent("echo '{\"installed\":[\"Q1\"'");
  list = printer_list(paths());
  EXPECT_FALSE(list.ok());
  EXPECT_EQ(list.error().rfind("Unexpected agent output: ", 0), 0u) << list.error();

  // The script reads its input to the end and exits with 0. That success decides the result:
  // without an OK line in the output, the answer is a plain "OK".
  put_script_agent("cat > /dev/null\necho \"args:$*\"\necho 'no confirmation'");
  CommandOutcome pair = printer_pair(paths(), " demo ", " pw ", " Till 9 ");
  ASSERT_TRUE(pair.ok()) << pair.error();
  EXPECT_EQ(pair.value(), "\"OK\"");

  put_script_agent("echo 'log'\necho 'OK: printer #4 \"LAN 10.0.0.5\" (lan 10.0.0.5) registered, auto_print=true'");
  // The OK line is found after the log line. Command values are JSON text, so the message comes
  // back in quotes with its inner quotes escaped.
  EXPECT_EQ(printer_add(paths(), "lan", "10.0.0.5", 80).value(), R"("OK: printer #4 \"LAN 10.0.0.5\" (lan 10.0.0.5) registered, auto_print=true")");
  // The script would still answer OK, so this error comes from the paper width check and not from
  // the agent.
  EXPECT_EQ(printer_add(paths(), "lan", "10.0.0.5", 57).error(), "Paper must be 80 or 58 mm.");

  put_script_agent("printf '\\n  no printers registered for this station  \\n\\n'");
  // Output without an OK line is passed on trimmed, and no output at all becomes an empty JSON
  // string.
  EXPECT_EQ(printer_test(paths()).value(), R"("no printers registered for this station")");
  put_script_agent("true");
  EXPECT_EQ(printer_test(paths()).value(), R"("")");

  CommandOutcome status = printer_status(paths());
  ASSERT_TRUE(status.ok());
  // Only the beginning is compared, as later members such as the computer's name vary by machine.
  // The scripted program counts as found, and without a configuration file the rest is false or
  // empty.
  EXPECT_EQ(status.value().rfind(R"({"agent_found":true,"configured":false,"running":false,"store":"","station":"",)", 0), 0u)
      << status.value();
}

}  // namespace
