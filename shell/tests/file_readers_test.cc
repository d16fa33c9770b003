// The shell's readers of files it does not write (the agent's configuration
// and status files) against damaged, hostile and special files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "agent_status.h"
#include "file_text.h"
#include "files.h"
#include "printer_reports.h"

namespace {

TEST(FileReaders, OnlySmallRegularFilesAreRead) {
  ScratchDir dir;
  writeFile(dir / "status.json", "{}");
  writeFile(dir / "big", std::string(kSmallFileLimit + 1, '['));
  writeFile(dir / "at-limit", std::string(kSmallFileLimit, ' '));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "status.json").c_str(), (dir / "link").c_str()), 0);
  ::mkdir((dir / "folder").c_str(), 0700);

  struct Case {
    std::string name;
    bool ok, refused;
  };
  const Case cases[] = {
      {"status.json", true, false}, {"link", true, false},   {"at-limit", true, false},
      {"missing", false, false},    {"big", false, true},    {"fifo", false, true},
      {"zero", false, true},        {"folder", false, true},
  };
  for (const Case& c : cases) {
    auto started = std::chrono::steady_clock::now();
    Result<std::string> read = read_whole_file(dir / c.name);
    EXPECT_EQ(read.ok(), c.ok) << c.name << ": " << (read.ok() ? "" : read.error());
    EXPECT_EQ(is_refused_file(read), c.refused) << c.name;
    // A FIFO without a writer must not hold the reader (a generous bound, not a speed goal).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.name;
  }
  EXPECT_EQ(read_file_or_empty(dir / "fifo"), "");
  EXPECT_EQ(read_whole_file("/dev/zero").error(), "not a regular file");
}

// Every member of an entry of another type than the agent writes reads as its
// default; the entry itself stays.
TEST(FileReaders, StatusMembersOfAnotherTypeReadAsTheirDefault) {
  const char* not_text[] = {"1", "null", "true", "[]", "{}", "7.5"};
  const char* text_members[] = {"name", "type", "outcome", "error", "printer_status", "time", "source", "label"};
  auto read_one = [](const std::string& member, const std::string& value) {
    std::string entry = R"({"printer_id":3,"address":"127.0.0.1:9100","outcome":"printed",")" + member + "\":" + value + "}";
    std::vector<PrinterReport> reports;
    EXPECT_NO_THROW(reports = parse_printer_reports(R"({"printers":[)" + entry + "]}")) << entry;
    EXPECT_EQ(reports.size(), 1u) << entry;
    return reports.empty() ? PrinterReport{} : reports[0];
  };
  for (const char* member : text_members) {
    for (const char* value : not_text) {
      PrinterReport r = read_one(member, value);
      std::string m = member;
      std::string got = m == "name" ? r.name : m == "type" ? r.type : m == "error" ? r.error
                      : m == "printer_status" ? r.condition : m == "time" ? r.time : m == "source" ? r.source
                      : m == "label" ? r.ref : (r.printed ? "printed" : "");
      EXPECT_EQ(got, "") << member << "=" << value;
    }
  }
  // The status file of the issue: "confirmed" as 1, "yes" or null is not true.
  for (const char* value : {"1", "\"yes\"", "null", "\"true\"", "[true]"})
    EXPECT_FALSE(read_one("confirmed", value).confirmed) << value;
  EXPECT_TRUE(read_one("confirmed", "true").confirmed);
  for (const char* value : {"\"7\"", "7.5", "null", "true", "18446744073709551615", "1e3"})
    EXPECT_EQ(read_one("job_id", value).job_id, 0) << value;
  EXPECT_EQ(read_one("job_id", "-7").job_id, -7);

  // The printers list and the ids of another type.
  for (const char* text : {R"({"printers":null})", R"({"printers":"x"})", R"({"printers":[{"printer_id":"3"}]})",
                           R"({"printers":[{"printer_id":3.0}]})", R"([{"printers":[]}])", "null", "1"}) {
    EXPECT_TRUE(parse_printer_reports(text).empty()) << text;
  }
}

TEST(FileReaders, DeepOrDamagedJsonIsNoFile) {
  // A file of nothing but "[" within the size limit parses to nothing, quickly
  // and without keeping a deep tree.
  EXPECT_TRUE(parse_printer_reports(std::string(kSmallFileLimit, '[')).empty());
  std::string deep = R"({"printers":[{"printer_id":3,"address":"a:1","name":)" + std::string(100000, '[') + "}]}";
  EXPECT_TRUE(parse_printer_reports(deep).empty());
  // Values nested deeper than the file's own levels are dropped, the entry kept.
  std::string nested = R"({"printers":[{"printer_id":3,"address":"a:1","x":)" + std::string(40, '[') +
                       std::string(40, ']') + "}]}";
  EXPECT_EQ(parse_printer_reports(nested).size(), 1u);
}

TEST(FileReaders, ConfigMembersOfAnotherTypeDoNotPair) {
  struct Case {
    const char* text;
    bool paired;
  };
  const Case cases[] = {
      {R"({"token":"t","station_id":5,"store":"S","station_name":"Till"})", true},
      {R"({"token":"t","station_id":"5"})", false},
      {R"({"token":"t","station_id":5.0})", false},
      {R"({"token":"t","station_id":null})", false},
      {R"({"token":"t","station_id":18446744073709551615})", false},
      {R"({"token":1,"station_id":5})", false},
      {R"({"token":null,"station_id":5})", false},
      {R"({"token":"t","station_id":5,"store":7,"station_name":["x"]})", true},
      {"[", false},
      {"", false},
  };
  for (const Case& c : cases) {
    ConfigFacts facts;
    ASSERT_NO_THROW(facts = read_config_text(c.text)) << c.text;
    EXPECT_EQ(facts.paired, c.paired) << c.text;
  }
  ConfigFacts facts = read_config_text(R"({"token":"t","station_id":5,"store":7,"station_name":["x"]})");
  EXPECT_EQ(facts.store, "");
  EXPECT_EQ(facts.station, "");
}

}  // namespace
