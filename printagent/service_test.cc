#include "service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "child.h"
#include "config.h"
#include "files.h"
#include "host_platform.h"
#include "process.h"
#include "stand_in_commands.h"

namespace {

// Replacing one kind of character after another, with "&" last, would turn "<" into "&lt;" and
// then into "&amp;lt;". The second row would catch that.
TEST(XmlEscapeTest, EscapesInOnePass) {
  const std::pair<std::string, std::string> cases[] = {
      {"/plain/path", "/plain/path"},
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"&lt;", "&amp;lt;"},  // an entity already written is escaped again, not kept
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(xmlEscape(in), out) << in;
}

TEST(AbsolutePathTest, JoinsTheWorkingDirectoryAndCleans) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The root folder is the one working directory that ends in a slash. It becomes empty here so
  // that the expected path is "/config.json" and not "//config.json".
  const std::string here = std::string(cwd) == "/" ? "" : cwd;
  // A relative path is joined to the working directory, then "." and doubled or trailing slashes
  // go and ".." cancels the part before it. Above the root ".." has nothing to cancel, so "/../.."
  // stays "/".
  const std::pair<std::string, std::string> cases[] = {
      {"config.json", here + "/config.json"},
      {"./a/../b/config.json", here + "/b/config.json"},
      {"/x//y/./z/", "/x/y/z"},
      {"/../..", "/"},
  };
  for (const auto& [in, out] : cases) {
    Result<std::string> abs = absolutePath(in);
    ASSERT_EQ(abs.err, nullptr);
    EXPECT_EQ(abs.value, out) << in;
  }
}

// The whole text is compared, so a changed tab or key order fails too. The program path holds "&"
// and the configuration path "<" and ">", which shows that both are escaped on their way into the
// array.
TEST(LaunchAgentTest, PropertyListByteForByte) {
  EXPECT_EQ(launchAgentPlist({"/Apps/K & K/agent", "/Users/a/<cfg>.json"}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>Label</key>\n"
            "\t<string>in.orvane.printagent</string>\n"
            "\t<key>ProgramArguments</key>\n"
            "\t<array>\n"
            "\t\t<string>/Apps/K &amp; K/agent</string>\n"
            "\t\t<string>--run</string>\n"
            "\t\t<string>--config</string>\n"
            "\t\t<string>/Users/a/&lt;cfg&gt;.json</string>\n"
            "\t</array>\n"
            "\t<key>RunAtLoad</key>\n"
            "\t<true/>\n"
            "\t<key>KeepAlive</key>\n"
            "\t<dict>\n"
            "\t\t<key>SuccessfulExit</key>\n"
            "\t\t<false/>\n"
            "\t</dict>\n"
            "\t<key>ThrottleInterval</key>\n"
            "\t<integer>30</integer>\n"
            "\t<key>ProcessType</key>\n"
            "\t<string>Background</string>\n"
            "\t<key>StandardOutPath</key>\n"
            "\t<string>/dev/null</string>\n"
            "\t<key>StandardErrorPath</key>\n"
            "\t<string>/dev/null</string>\n"
            "</dict>\n"
            "</plist>\n");
}

// systemd expands "%" and "$" in arguments, so each is doubled: "100%" must be written "100%%" to
// arrive as "100%". The byte 0x01 has no short escape and takes the hexadecimal branch, while the
// line feed becomes a backslash and "n".
TEST(SystemdUnitTest, QuotesArgumentsSoTheyArriveUnchanged) {
  const std::pair<std::string, std::string> cases[] = {
      {"--run", "\"--run\""},
      {"/a b/c.json", "\"/a b/c.json\""},
      {"100%", "\"100%%\""},
      {"$HOME", "\"$$HOME\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"two\nlines\x01", "\"two\\nlines\\x01\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(systemdQuote(in), out) << in;
}

TEST(SystemdUnitTest, UnitFile) {
  // The program path carries both signs on purpose. In the first word of ExecStart= only "%" is
  // doubled and "$" stays single, unlike in the arguments after it.
  Result<std::string> unit = systemdUnit({"/opt/k 1/agent%$", "/home/u/a b/config.json"});
  ASSERT_EQ(unit.err, nullptr);
  EXPECT_EQ(unit.value,
            "[Unit]\n"
            "Description=Kassora Print Agent\n"
            "StartLimitIntervalSec=0\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "ExecStart=\"/opt/k 1/agent%%$\" \"--run\" \"--config\" \"/home/u/a b/config.json\"\n"
            "Restart=on-failure\n"
            "RestartSec=30\n"
            "StandardOutput=null\n"
            "StandardError=null\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n");

  // One path for each refused kind: apostrophe, double quote, backslash and control character.
  // systemdExecutable stops at the first such character, and systemdUnit passes its error on, with
  // the path in it unescaped.
  for (const char* refused : {"/opt/it's/agent", "/opt/\"q\"/agent", "/opt/back\\slash/agent", "/opt/a\nb"}) {
    Result<std::string> bad = systemdUnit({refused, "/c.json"});
    ASSERT_NE(bad.err, nullptr) << refused;
    EXPECT_EQ(errorText(bad.err), std::string("cannot start ") + refused +
                                      " from a systemd unit: its path holds a quote, backslash or control character");
  }
}

// systemd's own parser reads the unit we write, including a program path with
// characters that need care; it checks that the parsed path is executable.
TEST(SystemdUnitTest, SystemdAcceptsTheUnit) {
  Result<std::string> analyze = lookPath("systemd-analyze");
  if (analyze.value.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
  ScratchDir dir;
  // The space, "%", "$" and "&" are all allowed in a program path, but the first three only work
  // if the quoting is right. The same folder also appears in the configuration argument, where "$"
  // must be doubled.
  std::string folder = dir / "Kassora 100% $HOME & co";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::string program = folder + "/agent";
  // The program must exist and have its execute bit set, or verify would fail for a reason that
  // has nothing to do with the quoting.
  writeFile(program, "#!/bin/sh\n");
  chmod(program.c_str(), 0755);
  std::string unitPath = dir / "in.orvane.printagent.service";
  // Quotes and a backslash are refused in the program path but allowed in an argument, so here
  // they go into the configuration's file name.
  writeFile(unitPath, systemdUnit({program, folder + "/config \"x\" \\y.json"}).value);

  ProgramRun run = runProgram(analyze.value, {"verify", unitPath});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // Parse warnings (unknown escapes, bad specifiers) name the file and line.
  EXPECT_EQ(run.err.find(unitPath + ":"), std::string::npos) << run.err;
}

// The expected text is built with platformName(), so the test holds on whichever platform it runs.
// Each refusal points to the start-up option for the same action, install or uninstall.
TEST(RefusalTest, ServiceOptionsNameThisPlatform) {
  EXPECT_EQ(errorText(installService()),
            "--install-service is Windows-only (on " + platformName() + " use --install-startup)");
  EXPECT_EQ(errorText(uninstallService()),
            "--uninstall-service is Windows-only (on " + platformName() + " use --uninstall-startup)");
}

// The results are handed straight to systemdStartupState, so no systemctl runs and the outcome
// does not depend on the machine.
TEST(SystemdStateTest, IsEnabledAnswersAndWhenItCannotBeAsked) {
  struct Case {
    Result<std::string> run;
    bool on;
    std::string unknown;
  };
  // The same error goes with "disabled" and with an unreachable bus, so the exit status cannot
  // tell "off" from "could not ask". Only the output text decides.
  const Error status1 = makeError("exit status 1");
  const Case cases[] = {
      {{"enabled", nullptr}, true, ""},
      {{"enabled-runtime", nullptr}, true, ""},
      {{"disabled", status1}, false, ""},
      {{"masked", status1}, false, ""},
      {{"Failed to get unit file state for in.orvane.printagent.service: No such file or directory", status1}, false, ""},
      // The unit written, the service manager out of reach: not a "yes".
      {{"Failed to connect to bus: No medium found", status1}, false,
       "cannot ask the service manager (systemctl --user is-enabled: exit status 1: Failed to connect to bus: No "
       "medium found)"},
      {{"", makeError("exec: \"systemctl\": executable file not found in $PATH")}, false,
       "cannot ask the service manager (systemctl --user is-enabled: exec: \"systemctl\": executable file not found "
       "in $PATH)"},
  };
  for (const Case& c : cases) {
    // With output and an error, `unknown` joins them as "exit status 1: Failed to connect...".
    // With empty output the error text stands alone, without a trailing colon.
    StartupState state = systemdStartupState(c.run);
    EXPECT_EQ(state.on, c.on) << c.run.value;
    EXPECT_EQ(state.unknown, c.unknown) << c.run.value;
  }
}

TEST(PackagedUnitTest, OnlyTheUnitThatRunsThisProgramWithTheHomeConfiguration) {
  const StartupCommand cmd{"/usr/lib/kassora/kassora-print-agent", "/home/a/.local/share/kassora/config.json"};
  // Taking the folder name twice drops the file name and then "kassora", leaving /usr/lib, to
  // which the systemd user folder is added.
  EXPECT_EQ(packagedUnitPath(cmd.program), "/usr/lib/systemd/user/in.orvane.printagent.service");
  // "%h" has a single percent sign because systemd itself must expand it. Passing it through
  // systemdQuote would give "%%h", which no longer names the home folder.
  const std::string line = "ExecStart=\"/usr/lib/kassora/kassora-print-agent\" \"--run\" \"--config\" "
                           "\"%h/.local/share/kassora/config.json\"\n";
  struct Case {
    std::string unit;
    StartupCommand cmd;
    std::string home;
    bool runs;
  };
  // The first row matches; the others change one thing each: the program, the configuration, the
  // home folder, an empty home, a commented-out line and an empty unit. The "#" row holds the
  // wanted text as a substring, so it passes only while whole lines are compared.
  const Case cases[] = {
      {"[Service]\n" + line + "Restart=on-failure\n", cmd, "/home/a", true},
      {"[Service]\n" + line, {"/opt/kassora/kassora-print-agent", cmd.config}, "/home/a", false},
      {"[Service]\n" + line, {cmd.program, "/srv/shop/config.json"}, "/home/a", false},
      {"[Service]\n" + line, cmd, "/home/b", false},
      {"[Service]\n" + line, cmd, "", false},
      {"[Service]\n#" + line, cmd, "/home/a", false},
      {"", cmd, "/home/a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(packagedUnitRuns(c.unit, c.cmd, c.home), c.runs) << c.unit << c.cmd.program;
}

// A private HOME and stand-in launchctl and systemctl first on PATH.
struct StartupTest : ::testing::Test {
  // Must stay the first member: the paths below are built from it, and members are initialised in
  // the order they are declared.
  ScratchDir dir;
  std::string home = dir / "home";
  std::string log = dir / "calls.log";
  // A test writes a number here to say how many of the matching calls are to fail before the
  // command succeeds again.
  std::string failures = dir / "failures";
  // An empty value stands for a variable that was not set, and TearDown unsets it.
  std::map<std::string, std::string> saved;
  std::string program;

  void SetUp() override {
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "bin").c_str(), 0755), 0);
    for (const char* name : {"HOME", "PATH", "XDG_CONFIG_HOME"}) {
      const char* v = std::getenv(name);
      saved[name] = v ? v : "";
    }
    setenv("HOME", home.c_str(), 1);
    // The scratch folder comes first so that its commands win, and the old PATH follows so that
    // other programs are still found.
    setenv("PATH", (dir / "bin" + ":" + saved["PATH"]).c_str(), 1);
    // A value inherited from the session would send the unit into the real user's folder. Without
    // it systemdUnitPath falls back to .config below the scratch HOME.
    unsetenv("XDG_CONFIG_HOME");
    // The installed entry names the program by its resolved path, so the expected one is resolved
    // too. Given a null buffer, realpath allocates the result, which has to be freed.
    char* real = realpath(programPath().value.c_str(), nullptr);
    program = real;
    free(real);
  }
  // The environment belongs to the whole process, so without this later tests would see a scratch
  // folder that no longer concerns them.
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value.empty()) unsetenv(name.c_str());
      else setenv(name.c_str(), value.c_str(), 1);
    }
  }

  std::string domain() { return "gui/" + std::to_string(getuid()); }
  mode_t fileMode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  }
};

TEST_F(StartupTest, LaunchdInstallTwiceThenRemove) {
  writeStandInCommand(dir / "bin", "launchctl", log, failures);
  const std::string plist = home + "/Library/LaunchAgents/in.orvane.printagent.plist";
  Result<std::string> cwd = absolutePath(".");

  // The second round is a reinstall and must succeed over the existing entry. Bootout is also
  // called in the first round, with nothing to remove, so both rounds log the same pair.
  for (int round = 0; round < 2; ++round) {
    // The folder "cfg&dir" is never created: the path is cleaned as text, giving config.json in
    // the working directory.
    Result<std::string> installed = installStartupLaunchd("cfg&dir/../config.json");
    ASSERT_EQ(installed.err, nullptr) << errorText(installed.err);
    EXPECT_EQ(installed.value, plist);
  }
  EXPECT_EQ(readFile(plist), launchAgentPlist({program, cwd.value + "/config.json"}));
  EXPECT_EQ(fileMode(plist), 0644u);
  const std::string bootout = "bootout " + domain() + "/in.orvane.printagent";
  const std::string bootstrap = "bootstrap " + domain() + " " + plist;
  EXPECT_EQ(fileLines(log), (std::vector<std::string>{bootout, bootstrap, bootout, bootstrap}));

  ASSERT_EQ(uninstallStartupLaunchd(), nullptr);
  EXPECT_NE(access(plist.c_str(), F_OK), 0);
  EXPECT_EQ(fileLines(log).back(), bootout);
  // Never installed (any more) is still a success.
  EXPECT_EQ(uninstallStartupLaunchd(), nullptr);
}

TEST_F(StartupTest, LaunchdBootstrapIsTriedTenTimes) {
  // Only bootstrap calls match the pattern, so the bootout before them succeeds and uses up none
  // of the failures.
  writeStandInCommand(dir / "bin", "launchctl", log, failures, "bootstrap*");
  writeFile(failures, "9");
  Result<std::string> installed = installStartupLaunchd(dir / "config.json");
  ASSERT_EQ(installed.err, nullptr) << errorText(installed.err);
  // Nine failures and a success on the tenth try make ten bootstraps, after one bootout.
  EXPECT_EQ(fileLines(log).size(), 1u + 10u);

  // Now the tenth try fails as well and its error is returned. The log is not cleared in between,
  // so the 11 earlier lines are followed by one bootout and ten bootstraps.
  writeFile(failures, "10");
  installed = installStartupLaunchd(dir / "config.json");
  ASSERT_NE(installed.err, nullptr);
  EXPECT_EQ(errorText(installed.err), "launchctl bootstrap: exit status 5: boom");
  EXPECT_EQ(fileLines(log).size(), 11u + 1u + 10u);
  EXPECT_EQ(access(launchAgentPath().c_str(), F_OK), 0) << "the written entry stays";
}

TEST_F(StartupTest, SystemdInstallTwiceThenRemove) {
  writeStandInCommand(dir / "bin", "systemctl", log, failures);
  const std::string xdg = dir / "xdg config";
  setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  const std::string unitPath = xdg + "/systemd/user/in.orvane.printagent.service";
  EXPECT_EQ(systemdUnitPath(), unitPath);

  for (int round = 0; round < 2; ++round) {
    // This configuration is not the one below HOME that a packaged unit names, so packagedUnitRuns
    // is false and the unit is written to the user's folder.
    Result<std::string> installed = installStartupSystemd(dir / "a b/config.json");
    ASSERT_EQ(installed.err, nullptr) << errorText(installed.err);
    EXPECT_EQ(installed.value, unitPath);
  }
  EXPECT_EQ(readFile(unitPath), systemdUnit({program, dir / "a b/config.json"}).value);
  EXPECT_EQ(fileMode(unitPath), 0644u);
  // The reload comes first so that systemd knows the new file before it is enabled. Restart
  // replaces an agent that is already running with old arguments.
  const std::vector<std::string> install = {"--user daemon-reload", "--user enable in.orvane.printagent.service",
                                            "--user restart in.orvane.printagent.service"};
  std::vector<std::string> expected = install;
  expected.insert(expected.end(), install.begin(), install.end());
  EXPECT_EQ(fileLines(log), expected);

  ASSERT_EQ(uninstallStartupSystemd(), nullptr);
  EXPECT_NE(access(unitPath.c_str(), F_OK), 0);
  expected.push_back("--user disable --now in.orvane.printagent.service");
  expected.push_back("--user daemon-reload");
  EXPECT_EQ(fileLines(log), expected);
}

TEST_F(StartupTest, SystemdFailuresAreReportedAndRemovalToleratesThem) {
  writeStandInCommand(dir / "bin", "systemctl", log, failures, "*enable*");
  EXPECT_EQ(systemdUnitPath(), home + "/.config/systemd/user/in.orvane.printagent.service");

  // The reload does not match the pattern and passes, then enable fails and ends the install
  // before restart. The unit was written before any systemctl call, so it is still there.
  writeFile(failures, "1");
  Result<std::string> installed = installStartupSystemd(dir / "config.json");
  ASSERT_NE(installed.err, nullptr);
  EXPECT_EQ(errorText(installed.err), "systemctl --user enable: exit status 5: boom");
  EXPECT_EQ(access(systemdUnitPath().c_str(), F_OK), 0) << "the written unit stays";

  // Disabling what is not enabled fails; removal goes on regardless.
  writeFile(failures, "1");
  EXPECT_EQ(uninstallStartupSystemd(), nullptr);
  EXPECT_NE(access(systemdUnitPath().c_str(), F_OK), 0);
  // The file is already gone by now, and removing it again must still count as success.
  EXPECT_EQ(uninstallStartupSystemd(), nullptr);
}

}  // namespace
