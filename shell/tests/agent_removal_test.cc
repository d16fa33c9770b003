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
    char tmpl[] = "/tmp/kassora-removal-XXXXXX";
    home_ = mkdtemp(tmpl);
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    data_ = agent_data_folder();
  }
  void TearDown() override {
    setenv("HOME", old_home_.c_str(), 1);
    fs::remove_all(home_);
  }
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
  EXPECT_EQ(readFile(home_ / "uninstall"), "--config " + (data_ / "config.json").string() + " --uninstall-startup\n");
  for (const char* gone : {"kassora-print-agent", "config.json", "agent.log", ".config.json.tmp-Zq81xA"}) {
    EXPECT_FALSE(fs::exists(data_ / gone)) << gone;
  }
  EXPECT_FALSE(fs::exists(startup_entry_path()));
  EXPECT_EQ(readFile(data_ / "removed"), "1");

  // Again, with nothing left: still a success.
  EXPECT_EQ(removal_notice(remove_agent_files(agent_paths("", ""))), kRemoved);
}

TEST_F(AgentRemovalTest, NothingInstalledStillWritesTheMarker) {
  EXPECT_EQ(removal_notice(remove_agent_files(agent_paths("", ""))), kRemoved);
  EXPECT_EQ(readFile(data_ / "removed"), "1");
}

TEST_F(AgentRemovalTest, AFileThatCannotBeDeletedStopsBeforeTheMarker) {
  writeFile(data_ / "kassora-print-agent", "#!/bin/sh\n", 0755);
  fs::create_directories(data_ / "config.json" / "in-the-way");  // unlink fails: not a plain file
  writeFile(data_ / "agent.log", "log");

  std::string message = removal_notice(remove_agent_files(agent_paths("", "")));
  EXPECT_EQ(message.rfind("Could not remove the print agent: " + (data_ / "config.json").string() + ": ", 0), 0u)
      << message;
  EXPECT_FALSE(fs::exists(data_ / "kassora-print-agent"));
  EXPECT_TRUE(fs::exists(data_ / "agent.log"));
  EXPECT_FALSE(fs::exists(data_ / "removed"));
}

TEST_F(AgentRemovalTest, MarkerThatCannotBeWritten) {
  fs::create_directories(data_ / "removed");
  std::string message = removal_notice(remove_agent_files(agent_paths("", "")));
  EXPECT_EQ(message.rfind("Could not remove the print agent: ", 0), 0u);
  EXPECT_EQ(message.find(data_.string()), std::string::npos) << "the system error alone: " << message;
}

}  // namespace
