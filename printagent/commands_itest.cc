// The agent's pairing, printer and start-at-login actions run as the desktop
// shell and a person at a terminal run them: the real binary against a
// loopback stand-in server, stand-in lpstat/systemctl on PATH, and a real
// pseudo-terminal for the interactive setup.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "child.h"
#include "config.h"
#include "file_io.h"
#include "files.h"
#include "host_platform.h"
#include "scripted_pos.h"
#include "stand_in_commands.h"

namespace {

// Path of the agent binary to run, passed in as a macro when the tests are built.
const std::string kAgent = KASSORA_AGENT_BIN;

// The buffer is zeroed and its last byte kept out of the call, so the result is terminated even
// when a long name is cut without a terminator.
std::string hostName() {
  char buf[256] = {};
  gethostname(buf, sizeof buf - 1);
  return buf;
}

// Passing null makes realpath allocate the result, which has to be freed here. A path that cannot
// be resolved comes back unchanged. Expected unit contents need this form, because the scratch
// folder or the binary may be reached through a link.
std::string realPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  std::string out = real ? real : path;
  free(real);
  return out;
}

// Each test gets its own server, scratch folder and environment. The agent runs as a separate
// process, so settings go through `env` and the test process keeps its own environment. HOME lies
// inside the scratch folder, which keeps start-at-login entries out of the real home.
struct CommandsTest : ::testing::Test {
  ScriptedPos pos;
  ScratchDir dir;
  std::string configPath = dir / "config.json";
  std::map<std::string, std::string> env;

  void SetUp() override {
    std::string bin = dir / "bin";
    mkdir(bin.c_str(), 0755);
    mkdir((dir / "home").c_str(), 0755);
    writeFile(bin + "/lpstat",
              "#!/bin/sh\n"
              "case \"$1\" in\n"
              "  -e) echo 'Kitchen_Epson' ;;\n"
              "  -d) echo 'system default destination: Kitchen_Epson' ;;\n"
              "  *) exit 1 ;;\n"
              "esac\n");
    chmod((bin + "/lpstat").c_str(), 0755);
    // These record their arguments in a log, one line per call, which tests read back to check the
    // order of calls or, by the log's absence, that there were none. The `failures` file lets a
    // test make a call fail.
    writeStandInCommand(bin, "systemctl", dir / "systemctl.log", dir / "failures");
    writeStandInCommand(bin, "launchctl", dir / "launchctl.log", dir / "failures");
    const char* path = std::getenv("PATH");
    // An empty XDG_CONFIG_HOME overrides one inherited from the tester's session, so the unit is
    // expected under HOME/.config.
    env = {{"HOME", dir / "home"}, {"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")}, {"XDG_CONFIG_HOME", ""}};
  }

  // The working directory is the scratch folder, so relative paths in `args` are resolved there.
  ProgramRun agent(const std::vector<std::string>& args, const std::string& input = "") {
    return runProgram(kAgent, args, env, input, dir.path);
  }

  // The password arrives on standard input with a Windows line ending. The login body must hold
  // "secret" without the carriage return, which the first test checks.
  ProgramRun pairAsTheShellDoes(const std::string& station) {
    return agent({"--setup", "--server", pos.url(), "--user", "admin", "--password-stdin", "--station", station,
                  "--config", configPath},
                 "secret\r\n");
  }
};

TEST_F(CommandsTest, PairsWithOptionsAndKeepsTheStationOnASecondSetup) {
  ProgramRun first = pairAsTheShellDoes("Till 1");
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(first.out, "OK: logged in to \"Corner & Co\", station #41 (Till 1). Config: " + configPath +
                           "\nNext: --list-printers, then --add-printer \"<name>\" --auto (or --add-lan IP:9100 --auto)\n");

  // Pairing again with the same server and another station name renames the station in the
  // configuration but keeps its number.
  ProgramRun second = pairAsTheShellDoes("Front till");
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(second.out.rfind("OK: logged in to \"Corner & Co\", station #41 (Front till).", 0), 0u) << second.out;
  // One station request over both setups: the first pairing made it, and the second reused the
  // saved number instead of asking for a new station.
  EXPECT_EQ(pos.requests("print/stations").size(), 1u);
  EXPECT_EQ(pos.requests("auth/login").back().body, R"({"password":"secret","username":"admin"})");
  Config cfg = loadConfig(configPath).value;
  EXPECT_EQ(cfg.stationID, 41);
  EXPECT_EQ(cfg.stationName, "Front till");
}

TEST_F(CommandsTest, FailedPairingIsFatalAndKeepsThePassword) {
  ProgramRun run = agent({"--setup", "--server", pos.url(), "--user", "admin", "--pass", "hunter2", "--station", "T",
                        "--config", configPath});
  EXPECT_EQ(run.status, 1);
  // The text sought begins with a space because something precedes the message on its line. The
  // rejection comes inside an HTTP 200 answer, so the agent has to read the body to notice it.
  EXPECT_NE(run.out.find(" login failed: POST auth/login: HTTP 200: invalid credentials\n"), std::string::npos)
      << run.out;
  // A failed login must not leave a configuration behind, or later commands would take the station
  // for set up.
  EXPECT_NE(access(configPath.c_str(), F_OK), 0);
  // The password was given on the command line, so both output streams and the log file are
  // searched for it.
  std::string everything = run.out + run.err + readFile(dir / "agent.log");
  EXPECT_EQ(everything.find("hunter2"), std::string::npos);
}

TEST_F(CommandsTest, PipedAnswersWithoutATerminal) {
  // Four lines answer the four prompts: URL, user, password and station name. The last is blank
  // and takes the host name offered in brackets. The blanks around the password are trimmed, as
  // the login body shows.
  ProgramRun run = agent({"--setup", "--config", configPath}, pos.url() + "\nadmin\n  secret  \n\n");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // No terminal: echo is left alone and no line feed follows the password.
  EXPECT_EQ(run.out, "Server URL (e.g. " KASSORA_AGENT_EXAMPLE_SERVER "): Username or email: Password: "
                     "Station name (this PC) [" + hostName() + "]: "
                     "OK: logged in to \"Corner & Co\", station #41 (" + hostName() + "). Config: " + configPath +
                         "\nNext: --list-printers, then --add-printer \"<name>\" --auto (or --add-lan IP:9100 --auto)\n");
  EXPECT_EQ(pos.requests("auth/login").back().body, R"({"password":"secret","username":"admin"})");
}

// A session of the agent on a pseudo-terminal, the agent leading the
// terminal's session as in a terminal window.
struct Terminal {
  OwnedFd master;
  // Declared after `master`, so it is destroyed first: an agent still running when a test gives up
  // is ended while its terminal is still open.
  Child agent;
  std::string transcript;
  size_t seen = 0;  // transcript consumed by waitFor

  void start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             const std::string& cwd) {
    // O_NOCTTY keeps the test process from taking this terminal as its own controlling one, and
    // O_CLOEXEC keeps the master end out of the agent. The terminal side can be opened only after
    // grantpt and unlockpt.
    master = OwnedFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(master.valid());
    ASSERT_EQ(grantpt(master.get()), 0);
    ASSERT_EQ(unlockpt(master.get()), 0);
    std::vector<std::string> argv{kAgent}, changes;
    argv.insert(argv.end(), args.begin(), args.end());
    // The map is turned into "KEY=value" strings, which environmentWith applies as changes for the
    // agent.
    for (const auto& [k, v] : env) changes.push_back(k + "=" + v);
    agent = Child(argv, environmentWith(changes), ChildSetup{.cwd = cwd, .terminal = ptsname(master.get())});
    ASSERT_TRUE(agent.running());
  }

  // Reads what is there within `ms`; false at the end of the session.
  bool pump(int ms) {
    pollfd pfd{master.get(), POLLIN, 0};
    // A timeout and a failed poll both count as "still open", so callers need a deadline of their
    // own to be sure of ending.
    if (poll(&pfd, 1, ms) <= 0) return true;
    char buf[1024];
    ssize_t n = read(master.get(), buf, sizeof buf);
    // Once the agent's side is closed, poll reports the hang-up and the read that follows fails on
    // Linux with EIO instead of returning 0. Both results therefore mean the end of the session.
    if (n <= 0) return false;
    transcript.append(buf, static_cast<size_t>(n));
    return true;
  }

  // Searches the transcript from `seen` before reading more, so text that has already arrived is
  // found at once. The mark then moves behind the match, which makes successive calls check the
  // order of the output: a prompt seen earlier cannot satisfy a later wait.
  bool waitFor(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      size_t at = transcript.find(text, seen);
      if (at != std::string::npos) {
        seen = at + text.size();
        return true;
      }
      // A session that has ended can bring no more text, so the wait fails at once and does not
      // sit out the 30 seconds.
      if (!pump(100)) break;
    }
    ADD_FAILURE() << "never saw " << text << " in:\n" << transcript;
    return false;
  }

  bool echoing() {
    // Zeroed so that a failed query reads as "echo off" and not as leftover memory.
    termios t{};
    tcgetattr(master.get(), &t);  // on Linux the master reports the terminal's settings
    return (t.c_lflag & ECHO) != 0;
  }

  // A prompt can become visible before the agent has changed the terminal setting, so the setting
  // is polled until it matches. pump() serves as the pause between checks and keeps the output
  // flowing into the transcript.
  bool waitForEcho(bool on) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (echoing() != on) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pump(20);
    }
    return true;
  }

  // Bytes written to the master end reach the agent as keystrokes: the terminal echoes them if
  // echo is on, delivers them line by line and turns Ctrl-C into a signal.
  void type(const std::string& text) { ASSERT_EQ(write(master.get(), text.data(), text.size()), (ssize_t)text.size()); }

  /// Waits for the end; the exit status, or 128 + the signal that ended it.
  int finish() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Reading on until the end keeps the agent from blocking on a full terminal buffer and makes
    // the transcript complete for the checks that follow.
    while (pump(1000)) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the session did not end; it wrote:\n" << transcript;
        return -1;  // the Child ends it
      }
    }
    // The terminal can close a little before the process has ended, so its status is waited for
    // separately.
    std::optional<int> status = agent.waitStatus(std::chrono::seconds(30));
    if (!status) {
      ADD_FAILURE() << "the agent did not end after its terminal closed; it wrote:\n" << transcript;
      return -1;
    }
    // This follows the shell's convention, so an agent ended by SIGINT (2) gives 130 and can be
    // told from one that exits with a status of its own.
    if (WIFSIGNALED(*status)) return 128 + WTERMSIG(*status);
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }
};

TEST_F(CommandsTest, InteractiveSetupOnATerminalHidesThePassword) {
  // A previous pairing with the same server and store: its station is kept
  // and its name offered as the default.
  ASSERT_EQ(saveConfig(configPath, Config{pos.url(), "old", 9, "Back office", "Corner & Co", 10}), nullptr);

  Terminal term;
  term.start({"--setup", "--config", configPath}, env, dir.path);
  // The saved server address is offered in brackets, and the bare Enter typed below accepts it.
  ASSERT_TRUE(term.waitFor("Server URL (e.g. " KASSORA_AGENT_EXAMPLE_SERVER ") [" + pos.url() + "]: "));
  EXPECT_TRUE(term.echoing());
  term.type("\n");
  ASSERT_TRUE(term.waitFor("Username or email: "));
  term.type("admin\n");
  ASSERT_TRUE(term.waitFor("admin\r\n"));  // echoed by the terminal
  ASSERT_TRUE(term.waitFor("Password: "));
  // Typing before echo is off would let the terminal itself copy the password into the transcript,
  // and the search for it at the end would fail.
  ASSERT_TRUE(term.waitForEcho(false)) << "echo was never switched off";
  // The blanks around the password are trimmed here as they are for piped input. The login body
  // below holds just "secret".
  term.type("  secret \n");
  // The agent's own line feed stands in for the Enter that was not echoed.
  ASSERT_TRUE(term.waitFor("\r\nStation name (this PC) [Back office]: "));
  EXPECT_TRUE(term.echoing()) << "echo was not switched on again";
  term.type("\n");
  ASSERT_TRUE(term.waitFor("OK: logged in to \"Corner & Co\", station #9 (Back office)."));
  EXPECT_EQ(term.finish(), 0) << term.transcript;

  // Checked after finish(), when the transcript holds the whole session.
  EXPECT_EQ(term.transcript.find("secret"), std::string::npos) << term.transcript;
  EXPECT_EQ(pos.requests("auth/login").back().body, R"({"password":"secret","username":"admin"})");
  // The saved station 9 belongs to the same server and store, so no station is requested.
  EXPECT_TRUE(pos.requests("print/stations").empty());
  Config cfg = loadConfig(configPath).value;
  EXPECT_EQ(cfg.stationID, 9);
  EXPECT_EQ(cfg.token, "tok-1");
  // The earlier configuration had 10 here. Pairing again writes 2 and does not carry the old value
  // over, unlike the station.
  EXPECT_EQ(cfg.pollSeconds, 2);
}

TEST_F(CommandsTest, InterruptAtThePasswordPromptLeavesEchoOn) {
  Terminal term;
  term.start({"--setup", "--server", pos.url(), "--user", "admin", "--station", "T", "--config", configPath}, env,
             dir.path);
  ASSERT_TRUE(term.waitFor("Password: "));
  ASSERT_TRUE(term.waitForEcho(false));
  // The terminal turns this byte into SIGINT for its foreground process group. That reaches the
  // agent because it leads the session on this terminal.
  term.type("\x03");  // Ctrl-C
  // 130 means that the signal itself ended the agent: it must restore the terminal and still die
  // of SIGINT, not exit normally with a code.
  EXPECT_EQ(term.finish(), 128 + SIGINT) << term.transcript;
  // The echo setting belongs to the terminal and outlives the process, so a shell in the same
  // window would be left without echo if the agent did not restore it.
  EXPECT_TRUE(term.echoing());
  EXPECT_NE(access(configPath.c_str(), F_OK), 0);
}

TEST_F(CommandsTest, PrinterActionsAsTheShellRunsThem) {
  // Listing works before pairing and exits with 0, while registering a printer in the same state
  // is fatal.
  ProgramRun json = agent({"--list-printers", "--json", "--config", configPath});
  ASSERT_EQ(json.status, 0) << json.out << json.err;
  EXPECT_EQ(json.out, "{\"default\":\"Kitchen_Epson\",\"installed\":[\"Kitchen_Epson\"],\"registered\":[]}\n");

  ProgramRun notSetUp = agent({"--add-lan", "127.0.0.1:9100", "--config", configPath});
  EXPECT_EQ(notSetUp.status, 1);
  EXPECT_NE(notSetUp.out.find(": run with --setup first\n"), std::string::npos) << notSetUp.out;

  ASSERT_EQ(pairAsTheShellDoes("Till 1").status, 0);
  ProgramRun lan = agent({"--add-lan", "127.0.0.1:9100", "--name", "LAN 127.0.0.1:9100", "--auto", "--default",
                        "--paper", "80", "--config", configPath});
  ASSERT_EQ(lan.status, 0) << lan.out << lan.err;
  EXPECT_EQ(lan.out, "OK: printer #7 \"Saved LAN 127.0.0.1:9100\" (lan 127.0.0.1:9100) registered, auto_print=true\n");
  // "--paper=58" here and "--paper 80" above cover both ways of giving an option its value. With
  // neither --auto nor --default, both flags are sent as false.
  ProgramRun queue = agent({"--add-printer", "Kitchen_Epson", "--paper=58", "--config", configPath});
  ASSERT_EQ(queue.status, 0) << queue.out << queue.err;
  EXPECT_EQ(queue.out, "OK: printer #7 \"Saved Kitchen_Epson\" (windows Kitchen_Epson) registered, auto_print=false\n");
  auto added = pos.requests("print/printers");
  // Just the two registrations: the listing and the refused --add-lan from before the pairing sent
  // nothing to this address.
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0].body, R"({"address":"127.0.0.1:9100","auto_print":true,"is_default":true,)"
                           R"("name":"LAN 127.0.0.1:9100","paper_mm":80,"station_id":41,"type":"lan"})");
  EXPECT_EQ(added[1].body, R"({"address":"Kitchen_Epson","auto_print":false,"is_default":false,)"
                           R"("name":"Kitchen_Epson","paper_mm":58,"station_id":41,"type":"windows"})");

  pos.change([](ScriptedPos::Script& s) {
    s.printers = nlohmann::json::parse(R"([{"id": 7, "name": "Counter", "type": "lan", "address": "127.0.0.1:9100",
                                              "station_id": 41, "paper_mm": 80, "auto_print": true, "is_default": true}])");
  });
  // The listing shows the printer as the script above now has it, named "Counter", and not under
  // the name registered earlier.
  json = agent({"--list-printers", "--json", "--config", configPath});
  ASSERT_EQ(json.status, 0) << json.out << json.err;
  EXPECT_EQ(json.out, "{\"default\":\"Kitchen_Epson\",\"installed\":[\"Kitchen_Epson\"],\"registered\":["
                      "{\"id\":7,\"name\":\"Counter\",\"type\":\"lan\",\"address\":\"127.0.0.1:9100\",\"station_id\":41,"
                      "\"paper_mm\":80,\"auto_print\":true,\"is_default\":true}],"
                      "\"station_id\":41,\"station_name\":\"Till 1\",\"store\":\"Corner \\u0026 Co\"}\n");
  ProgramRun text = agent({"--list-printers", "--config", configPath});
  ASSERT_EQ(text.status, 0) << text.out << text.err;
  EXPECT_EQ(text.out, "Installed printers on this PC:\n  - Kitchen_Epson\nRegistered for station #41:\n"
                      "  #7 Counter              lan       127.0.0.1:9100            paper=80mm auto=true default=true\n");

  ProgramRun test = agent({"--test", "--config", configPath});
  ASSERT_EQ(test.status, 0) << test.out << test.err;
  EXPECT_EQ(test.out, "test page queued for #7 Counter\n");
  EXPECT_EQ(pos.requests("print/jobs").back().body, R"({"printer_id":7,"source":"test"})");
  // Stopping auto-print registers the printer again as it was, auto_print false.
  for (const char* which : {"7", "127.0.0.1:9100", "all"}) {
    // Id, address and "all" pick the same single printer here, so the three runs must send the
    // same body. Name, paper and default come from the server's list, since the command line gives
    // none of them.
    ProgramRun stop = agent({"--stop-auto", which, "--config", configPath});
    ASSERT_EQ(stop.status, 0) << which << stop.out << stop.err;
    EXPECT_EQ(pos.requests("print/printers").back().body,
              R"({"address":"127.0.0.1:9100","auto_print":false,"is_default":true,)"
              R"("name":"Counter","paper_mm":80,"station_id":41,"type":"lan"})") << which;
  }
  // Starting it again registers it as it was, auto_print true.
  ProgramRun start = agent({"--start-auto", "7", "--config", configPath});
  ASSERT_EQ(start.status, 0) << start.out << start.err;
  EXPECT_EQ(pos.requests("print/printers").back().body,
            R"({"address":"127.0.0.1:9100","auto_print":true,"is_default":true,)"
            R"("name":"Counter","paper_mm":80,"station_id":41,"type":"lan"})");
  // Registering and listing share one address, and finding a printer first fetches the list with a
  // GET. Counting just the POSTs shows whether something was really registered.
  auto posts = [&] {
    size_t n = 0;
    for (const auto& r : pos.requests("print/printers")) n += r.method == "POST";
    return n;
  };
  size_t registrations = posts();
  ProgramRun unknown = agent({"--stop-auto", "9", "--config", configPath});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.out.find("no printer \"9\" is registered for this station"), std::string::npos) << unknown.out;
  EXPECT_EQ(posts(), registrations) << "nothing registered for an unknown printer";

  // Renaming registers it again under the new name, all else as it was.
  ProgramRun renamed = agent({"--rename", "7", "--name", " Kitchen ", "--config", configPath});
  ASSERT_EQ(renamed.status, 0) << renamed.out << renamed.err;
  // The new name was typed as " Kitchen " and is sent trimmed. The address, paper and both flags
  // are repeated from the server's list, so the rename does not reset them.
  EXPECT_EQ(pos.requests("print/printers").back().body,
            R"({"address":"127.0.0.1:9100","auto_print":true,"is_default":true,)"
            R"("name":"Kitchen","paper_mm":80,"station_id":41,"type":"lan"})");
  registrations = posts();
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{{"--rename", "9", "--name", "X"},
                                                                                    {"--rename", "7"}}) {
    std::vector<std::string> args = bad;
    args.insert(args.end(), {"--config", configPath});
    // An id the station does not have and a rename without a name both exit with 1, and the count
    // below shows that neither registers anything.
    EXPECT_EQ(agent(args).status, 1) << bad[1];
  }
  EXPECT_EQ(posts(), registrations);
}

TEST_F(CommandsTest, NetworkAddressesAreRegisteredAsTheyAreDialled) {
  ASSERT_EQ(pairAsTheShellDoes("Till 1").status, 0);
  // An IPv6 address without a port gets brackets and port 9100, so "::1" becomes "[::1]:9100". The
  // long form is kept as typed and not shortened, and an IPv4 address without a port is registered
  // without one.
  const std::pair<const char*, const char*> forms[] = {
      {"[::1]:9101", "[::1]:9101"}, {"[::1]", "[::1]:9100"}, {"::1", "[::1]:9100"},
      {"0:0:0:0:0:0:0:1", "[0:0:0:0:0:0:0:1]:9100"}, {"192.168.1.50", "192.168.1.50"}};
  for (const auto& [typed, registered] : forms) {
    ProgramRun lan = agent({"--add-lan", typed, "--config", configPath});
    ASSERT_EQ(lan.status, 0) << typed << ": " << lan.out << lan.err;
    auto added = pos.requests("print/printers");
    ASSERT_FALSE(added.empty());
    EXPECT_EQ(nlohmann::json::parse(added.back().body)["address"], registered) << typed;
  }
  size_t before = pos.requests("print/printers").size();
  // In turn: colons that form neither an IPv6 address nor a host and port, an IPv4 address with
  // three parts, a missing colon after the bracket, port 0, and a URL.
  for (const char* bad : {"1:2:3", "192.168.1", "[::1]9100", "192.168.1.50:0", "http://192.168.1.50"}) {
    ProgramRun lan = agent({"--add-lan", bad, "--config", configPath});
    EXPECT_EQ(lan.status, 1) << bad;
    // The message has to quote the argument as typed, so the user sees which value was refused.
    EXPECT_NE(lan.out.find(std::string("--add-lan ") + "\"" + bad + "\": "), std::string::npos) << lan.out;
  }
  EXPECT_EQ(pos.requests("print/printers").size(), before) << "nothing is registered for a bad address";
}

TEST_F(CommandsTest, StartAtLoginThroughALinkWithARelativeConfig) {
  if (platformName() != "Linux") GTEST_SKIP() << "the program uses its systemd user service on Linux only";
  std::string link = dir / "agent-link";
  // The agent is started through this link, yet the unit must name the file behind it, so that it
  // does not depend on the link staying in place.
  ASSERT_EQ(symlink(kAgent.c_str(), link.c_str()), 0);
  mkdir((dir / "data").c_str(), 0755);
  const std::string unitPath = dir / "home/.config/systemd/user/in.orvane.printagent.service";

  // A service does not start in this folder, so the relative path with its ".." has to be written
  // to the unit as an absolute one: <scratch>/data/config.json.
  ProgramRun install = runProgram(link, {"--install-startup", "--config", "data/../data/config.json"}, env, "", dir.path);
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  EXPECT_EQ(install.out, "OK: will start at login: " + unitPath + "\n");
  std::string unit = readFile(unitPath);
  EXPECT_NE(unit.find("ExecStart=\"" + realPath(kAgent) + "\" \"--run\" \"--config\" \"" + realPath(dir.path) +
                      "/data/config.json\"\n"),
            std::string::npos)
      << unit;
  // The order matters: systemd has to reload before it can enable a unit file it has not read yet,
  // and the restart makes a running agent take up the new command line.
  EXPECT_EQ(fileLines(dir / "systemctl.log"),
            (std::vector<std::string>{"--user daemon-reload", "--user enable in.orvane.printagent.service",
                                      "--user restart in.orvane.printagent.service"}));

  // The second round finds nothing to remove and must report the same success, so the command can
  // be repeated.
  for (int round = 0; round < 2; ++round) {
    ProgramRun remove = agent({"--uninstall-startup", "--config", configPath});
    ASSERT_EQ(remove.status, 0) << remove.out << remove.err;
    EXPECT_EQ(remove.out, "OK: start-at-login entry removed\n");
  }
  EXPECT_NE(access(unitPath.c_str(), F_OK), 0);

  writeFile(dir / "failures", "1");
  ProgramRun failed = agent({"--install-startup", "--config", configPath});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.out.find(" systemctl --user daemon-reload: exit status 5: boom\n"), std::string::npos) << failed.out;
}

// The package's own unit runs the installed agent in place: enabled as it
// is, with an older build's unit in the home folder (which ran a copy there
// and would hide it) removed; another configuration gets a unit of its own.
TEST_F(CommandsTest, AnInstalledAgentEnablesThePackagesUnit) {
  if (platformName() != "Linux") GTEST_SKIP() << "the program uses its systemd user service on Linux only";
  // The agent's copy and its unit lie under the prefix as they would under /usr, in lib/kassora
  // and lib/systemd/user. The agent is expected to report this unit, not one below the real /usr.
  const std::string installed = dir / "prefix/lib/kassora/kassora-print-agent";
  const std::string packaged = dir / "prefix/lib/systemd/user/in.orvane.printagent.service";
  std::filesystem::create_directories(dir / "prefix/lib/kassora");
  std::filesystem::create_directories(dir / "prefix/lib/systemd/user");
  std::filesystem::copy_file(kAgent, installed);
  std::string shipped = readFile(KASSORA_PACKAGED_UNIT);
  const std::string usr = "/usr/lib/kassora/kassora-print-agent";
  ASSERT_NE(shipped.find(usr), std::string::npos);
  // The shipped unit names the binary under /usr. It is pointed at the copy, so that the unit
  // really names the program that is being run.
  shipped.replace(shipped.find(usr), usr.size(), installed);
  writeFile(packaged, shipped);
  const std::string homeUnit = dir / "home/.config/systemd/user/in.orvane.printagent.service";
  writeFile(homeUnit, "[Service]\nExecStart=\"" + (dir / "home/.local/share/kassora/kassora-print-agent") + "\" \"--run\"\n");
  // Cleared for the same reason as XDG_CONFIG_HOME: a value from the tester's session could move
  // the data folder away from HOME/.local/share, where the older unit's program lies.
  env["XDG_DATA_HOME"] = "";

  // No --config is given, so the packaged unit fits as it is and no unit is written to the home
  // folder.
  ProgramRun install = runProgram(installed, {"--install-startup"}, env, "", dir.path);
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  EXPECT_EQ(install.out, "OK: will start at login: " + packaged + "\n");
  EXPECT_FALSE(std::filesystem::exists(homeUnit)) << "the older build's unit would hide the package's";
  EXPECT_EQ(fileLines(dir / "systemctl.log"),
            (std::vector<std::string>{"--user daemon-reload", "--user enable in.orvane.printagent.service",
                                      "--user restart in.orvane.printagent.service"}));

  // Another folder: the package's unit does not name it.
  ProgramRun other = runProgram(installed, {"--install-startup", "--config", configPath}, env, "", dir.path);
  // With a configuration of its own the agent writes a unit to the home folder, naming the
  // installed binary and the absolute configuration path. It has the same file name as the
  // package's unit and so takes its place for this user.
  ASSERT_EQ(other.status, 0) << other.out << other.err;
  EXPECT_EQ(other.out, "OK: will start at login: " + homeUnit + "\n");
  EXPECT_NE(readFile(homeUnit).find("ExecStart=\"" + realPath(installed) + "\" \"--run\" \"--config\" \"" +
                                    realPath(dir.path) + "/config.json\"\n"),
            std::string::npos);

  // Removal leaves the package's file alone.
  ASSERT_EQ(runProgram(installed, {"--uninstall-startup"}, env, "", dir.path).status, 0);
  // The unit that the agent wrote is deleted, while the one under the prefix belongs to the
  // package and must survive.
  EXPECT_FALSE(std::filesystem::exists(homeUnit));
  EXPECT_TRUE(std::filesystem::exists(packaged));
}

TEST_F(CommandsTest, ServiceOptionsAreRefused) {
  // The refusal names the platform and the option to use instead, so the expected text is built
  // from platformName() and holds on Linux and macOS alike.
  const std::pair<std::string, std::string> cases[] = {
      {"--install-service", "--install-service is Windows-only (on " + platformName() + " use --install-startup)\n"},
      {"--uninstall-service",
       "--uninstall-service is Windows-only (on " + platformName() + " use --uninstall-startup)\n"},
  };
  for (const auto& [option, message] : cases) {
    ProgramRun run = agent({option, "--config", configPath});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(message), std::string::npos) << run.out;
  }
  // A refused option must leave no trace: no settings folder of either platform in the home
  // folder, and no log, which would exist if systemctl or launchctl had been called.
  EXPECT_NE(access((dir / "home/.config").c_str(), F_OK), 0);
  EXPECT_NE(access((dir / "home/Library").c_str(), F_OK), 0);
  EXPECT_NE(access((dir / "systemctl.log").c_str(), F_OK), 0);
  EXPECT_NE(access((dir / "launchctl.log").c_str(), F_OK), 0);
}

}  // namespace
