/*
 * Runs the agent's removal and the switching off of auto-print in a scratch home folder. Small
 * shell scripts take the agent's place, and two of the tests have them record their arguments,
 * which shows whether and how the agent was called. The other checks compare the notice for the
 * user with the files left behind, including the "removed" marker that closes a successful
 * removal.
 */
#include "agent_removal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform.h"
#include "files.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kRemoved = "Print agent removed. It will not start at login. Printer > Printer setup installs it again."
            " / Print agent hata diya gaya. Ye login par start nahi hoga. Printer > Printer setup se dobara install hota hai.";

class AgentRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = scratch_.path;
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home_.c_str(), 1);
    // These variables take precedence over HOME in the XDG rules, so they must be cleared before
    // the data folder is looked up, or the tests could work on the user's real files.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    data_ = agent_data_folder();
  }
  void TearDown() override {
    setenv("HOME", old_home_.c_str(), 1);
  }
  ScratchDir scratch_;
  fs::path home_, data_;
  std::string old_home_;
};

TEST_F(AgentRemovalTest, RemovesEverythingAndLeavesTheMarker) {
  // The working copy is asked to unregister itself, with its config path.
  writeFile(data_ / "kassora-print-agent", "#!/bin/sh\necho \"$*\" > '" + (home_ / "uninstall").string() + "'\n",
            0755);
  writeFile(data_ / "config.json", R"({"token":"t","station_id":1})");
  writeFile(data_ / "agent.log", "log");
  writeFile(data_ / ".config.json.tmp-Zq81xA", R"({"token":"t")");  // a save killed mid-way
  writeFile(startup_entry_path(), "[Service]\n");

  EXPECT_EQ(removal_notice(remove_agent_files(agent_paths("", ""))), kRemoved);
  // The script wrote this file, so the agent was run before it was deleted, and with exactly these
  // arguments.
  EXPECT_EQ(readFile(home_ / "uninstall"), "--config " + (data_ / "config.json").string() + " --uninstall-startup\n");
  for (const char* gone : {"kassora-print-agent", "config.json", "agent.log", ".config.json.tmp-Zq81xA"}) {
    EXPECT_FALSE(fs::exists(data_ / gone)) << gone;
  }
  EXPECT_FALSE(fs::exists(startup_entry_path()));
  // The marker stays in the data folder after the agent's own files are gone.
  EXPECT_EQ(readFile(data_ / "removed"), "1");

  // Again, with nothing left: still a success.
  EXPECT_EQ(removal_notice(remove_agent_files(agent_paths("", ""))), kRemoved);
}

// Before the pairing goes, the server is told to stop auto-printing on the station's printers.
TEST_F(AgentRemovalTest, AutoPrintIsSwitchedOffWhilePaired) {
  const std::string calls = (home_ / "calls").string();
  struct Case {
    const char* config;
    const char* agent_says;
    int exit_code;
    std::string notice;
    // Whether the agent must be called at all.
    bool runs;
  };
  // In order: two printers confirmed, so the notice counts 2; a clean exit with no output; exit
  // code 1, which sends the user to the store admin; and an empty token, which counts as unpaired,
  // so the agent is not run.
  const Case cases[] = {
      {R"({"token":"t","station_id":1})", "OK: printer #1 \"A\" (lan 10.0.0.1:9100) registered, auto_print=false\n"
                                          "OK: printer #2 \"B\" (usb K) registered, auto_print=false", 0,
       "Auto-print switched off on the server for 2 printers. / Server par 2 printer ka auto-print band kar diya.",
       true},
      {R"({"token":"t","station_id":1})", "", 0, "", true},
      {R"({"token":"t","station_id":1})", "login again", 1,
       "Auto-print could not be switched off on the server; ask the store admin", true},
      {R"({"token":"","station_id":1})", "", 0, "", false},
  };
  for (const Case& c : cases) {
    // The script appends to this file, so the previous case's call has to go first.
    fs::remove(calls);
    writeFile(data_ / "kassora-print-agent",
              "#!/bin/sh\necho \"$*\" >> '" + calls + "'\nprintf '%s\\n' '" + c.agent_says + "'\nexit " +
                  std::to_string(c.exit_code) + "\n",
              0755);
    writeFile(data_ / "config.json", c.config);
    std::string notice = auto_print_notice(stop_station_auto_print(agent_paths("", "")));
    // Searching backwards from position 0 makes this a prefix test: the notice may go on after the
    // expected text, and an empty expectation accepts whatever comes.
    EXPECT_EQ(notice.rfind(c.notice, 0), 0u) << c.config << " " << c.agent_says << ": " << notice;
    // An unpaired case expects empty text here, as no script ran to write the file.
    EXPECT_EQ(readFile(calls), c.runs ? "--config " + (data_ / "config.json").string() + " --stop-auto all\n" : "")
        << c.agent_says;
  }
}

TEST_F(AgentRemovalTest, NothingInstalledStillWritesTheMarker) {
  // An absent agent is no error: there is nothing to unregister or delete, and the marker is still
  // written.
  EXPECT_EQ(removal_notice(remove_agent_files(agent_paths("", ""))), kRemoved);
  EXPECT_EQ(readFile(data_ / "removed"), "1");
}

TEST_F(AgentRemovalTest, AFileThatCannotBeDeletedStopsBeforeTheMarker) {
  writeFile(data_ / "kassora-print-agent", "#!/bin/sh\n", 0755);
  fs::create_directories(data_ / "config.json" / "in-the-way");  // unlink fails: not a plain file
  writeFile(data_ / "agent.log", "log");

  std::string message = removal_notice(remove_agent_files(agent_paths("", "")));
  // The notice names the path that failed; the system's error text follows it and is left
  // unchecked.
  EXPECT_EQ(message.rfind("Could not remove the print agent: " + (data_ / "config.json").string() + ": ", 0), 0u)
      << message;
  // What is gone and what is left shows the order: the program goes before config.json, while the
  // log and the marker come after it and are not reached.
  EXPECT_FALSE(fs::exists(data_ / "kassora-print-agent"));
  EXPECT_TRUE(fs::exists(data_ / "agent.log"));
  EXPECT_FALSE(fs::exists(data_ / "removed"));
}

TEST_F(AgentRemovalTest, MarkerThatCannotBeWritten) {
  // A folder in the marker's place makes writing the file fail, while there is nothing else to
  // delete.
  fs::create_directories(data_ / "removed");
  std::string message = removal_notice(remove_agent_files(agent_paths("", "")));
  EXPECT_EQ(message.rfind("Could not remove the print agent: ", 0), 0u);
  EXPECT_EQ(message.find(data_.string()), std::string::npos) << "the system error alone: " << message;
}

}  // namespace
