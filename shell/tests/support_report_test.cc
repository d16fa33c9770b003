/*
 * Checks the support archive from its text helpers up to the packed file. The main test lays out a
 * data folder with a token in the settings, the log and the agent's answers, then gathers the
 * files, writes the archive twice and unpacks the first one with tar. It searches all unpacked
 * text for the secrets and then compares single files. The order matters: both archives are
 * written from one gathered list, so the second write meets the first one's name.
 */
#include "support_report.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "child.h"
#include "files.h"

namespace {

TEST(SupportReport, SecretsAreRemovedEverywhere) {
  // Keys match in either case and at any depth shown here, but the number under "pass" is not
  // taken as a secret.
  EXPECT_EQ(config_secrets(R"({"Token":"tok-1234","station_id":4,"nested":{"password":"hunter22"},"pass":7})"),
            (std::vector<std::string>{"tok-1234", "hunter22"}));
  EXPECT_TRUE(config_secrets("not json").empty());
  // The Bearer value is not in the list and still goes as a whole. Two secrets side by side leave
  // two marks.
  EXPECT_EQ(remove_secrets("a tok-1234 b tok-1234tok-1234 Authorization: Bearer xyz.abc\n", {"tok-1234", "ab"}),
            "a [removed] b [removed][removed] Authorization: Bearer [removed]\n");
  EXPECT_EQ(last_lines("1\n2\n3\n", 2), "2\n3\n");
  EXPECT_EQ(last_lines("1\n2\n3", 5), "1\n2\n3");
  EXPECT_EQ(last_lines("", 5), "");
}

// The agent is a script that echoes the token in every answer, as a faulty
// agent might: none of it may reach the archive.
TEST(SupportReport, ArchiveHoldsTheFilesAndNoSecretUnderAUniqueName) {
  ScratchDir dir;
  const std::string token = "tok-SECRET-4242";
  std::string data = dir / "data";
  std::string downloads = dir / "Downloads";
  mkdir(data.c_str(), 0755);
  mkdir(downloads.c_str(), 0755);
  // The facts below name only the bridge key, so the token in the agent's bare answers has to be
  // learnt from this file.
  writeFile(data + "/config.json", R"({"server":"http://127.0.0.1:1","token":")" + token + R"(","station_id":3})");
  writeFile(data + "/status.json", R"({"printers":[],"updated":"2026-12-15T11:30:00Z"})");
  std::string log;
  for (int i = 1; i <= 3100; i++) log += "line " + std::to_string(i) + "\n";
  log += "GET print/jobs Authorization: Bearer " + token + "\n";
  writeFile(data + "/agent.log", log);
  writeFile(data + "/jobs.journal",
            "{\"at\":1,\"error\":\"\",\"job\":7,\"step\":\"started\"}\n{\"at\":2,\"error\":\"\",\"job\":7,\"step\":\"printed\"}\n");
  // Echoing its arguments as well lets the status.txt check below prove which command line the
  // agent was run with.
  writeFile(data + "/kassora-print-agent", "#!/bin/sh\necho \"agent $* " + token + "\"\n", 0755);
  AgentPaths paths{data + "/kassora-print-agent", data + "/config.json", "http://127.0.0.1:1", ""};

  SupportFacts facts{"WebKitGTK 2.44.0\n", {"warning: bridge key key-abcdef in a message"}, {"key-abcdef"}};
  std::vector<SupportFile> files = gather_support_files(paths, facts);
  Result<std::string> first = write_support_report(files, downloads);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value(), downloads + "/kassora-support-report.tar.gz");
  Result<std::string> second = write_support_report(files, downloads);
  ASSERT_TRUE(second.ok()) << second.error();
  // The downloads' rule numbers before the last dot.
  EXPECT_EQ(second.value(), downloads + "/kassora-support-report.tar (1).gz");

  std::string out = dir / "out";
  mkdir(out.c_str(), 0755);
  ASSERT_EQ(runToEnd({"tar", "-xzf", first.value(), "-C", out}), 0);
  std::string inner = out + "/kassora-support-report";
  std::vector<std::string> names;
  std::string everything;
  for (const auto& entry : std::filesystem::directory_iterator(inner)) {
    names.push_back(entry.path().filename().string());
    everything += readFile(entry.path().string());
  }
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"agent-log.txt", "cups.txt", "journal.txt", "printers.txt",
                                             "shell-warnings.txt", "status-json.txt", "status.json", "status.txt",
                                             "versions.txt"}));
  EXPECT_EQ(everything.find(token), std::string::npos);
  EXPECT_EQ(everything.find("key-abcdef"), std::string::npos);
  EXPECT_EQ(readFile(inner + "/status.txt"), "agent --config " + paths.config + " --status [removed]\n");
  std::string agentLog = readFile(inner + "/agent-log.txt");
  // 3100 numbered lines and the Bearer line make 3101, so the last 3000 begin at 3101 - 3000 + 1 =
  // 102. With position 0, rfind can match only at the very start.
  EXPECT_EQ(agentLog.rfind("line 102\n", 0), 0u);  // the last 3000 lines
  EXPECT_NE(agentLog.find("Authorization: Bearer [removed]\n"), std::string::npos);
  std::string versions = readFile(inner + "/versions.txt");
  EXPECT_NE(versions.find("WebKitGTK 2.44.0\n"), std::string::npos) << versions;
  EXPECT_NE(versions.find("OS: "), std::string::npos);
  // The journal is summed up as a count for each step, with printed ahead of started although the
  // file has them the other way round.
  EXPECT_NE(readFile(inner + "/journal.txt").find("  printed: 1\n  started: 1\n"), std::string::npos);
  EXPECT_EQ(readFile(inner + "/status.json"), R"({"printers":[],"updated":"2026-12-15T11:30:00Z"})");
}

}  // namespace
