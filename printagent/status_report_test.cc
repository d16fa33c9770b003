/*
 * Runs the whole path from files to output: each test fills a scratch folder with handwritten
 * agent files, or none, gathers a report and checks both renderings. Text is checked by searching
 * for exact pieces, JSON by parsing it again. The file contents are chosen so that the sources
 * disagree or are damaged, which shows which one wins.
 */
#include "status_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "files.h"

namespace {

TEST(StatusReport, ReadsTheAgentsFilesAndNeverTheToken) {
  ScratchDir dir;
  // The token holds a distinctive word, so that the searches at the end of the test would find it
  // anywhere in either output.
  writeFile(dir / "config.json",
            R"({"server":"http://127.0.0.1:8787","token":"tok-SECRET-77","station_id":41,"station_name":"Till 1",)"
            R"("store":"Corner & Co"})");
  writeFile(dir / "status.json",
            R"J({"printers":[{"address":"192.168.1.50:9100","confirmed":false,"error":"printer out of paper (192.168.1.50:9100)",)J"
            R"J("job_id":8,"name":"Counter","outcome":"failed","printer_id":3,"printer_status":"out of paper",)J"
            R"J("time":"2026-12-15T11:30:00Z","type":"lan"}],"updated":"2026-12-15T11:30:00Z"})J");
  // Each job stops at another step. Job 7 is reported and must appear in neither list; job 8
  // failed but was not reported; job 9 started and has no outcome; job 10's line is torn and must
  // not count, so each list holds exactly one job.
  writeFile(dir / "jobs.journal",
            "{\"at\":1000,\"error\":\"\",\"job\":7,\"step\":\"started\"}\n"
            "{\"at\":1001,\"error\":\"\",\"job\":7,\"step\":\"printed\"}\n"
            "{\"at\":1002,\"error\":\"\",\"job\":7,\"step\":\"reported\"}\n"
            "{\"at\":1003,\"error\":\"\",\"job\":8,\"step\":\"started\"}\n"
            "{\"at\":1004,\"error\":\"printer out of paper\",\"job\":8,\"step\":\"failed\"}\n"
            "{\"at\":1005,\"error\":\"\",\"job\":9,\"step\":\"started\"}\n"
            "{\"at\":1006,\"error\":\"\",\"job\":10,\"ste");  // cut short by a crash
  // Two of these lines would match as errors, yet the expected last error comes from status.json,
  // which is asked before the log.
  writeFile(dir / "agent.log",
            "2026/12/15 11:29:00 poll error: GET print/jobs: HTTP 502\n"
            "2026/12/15 11:30:00 job 8 failed: printer out of paper (192.168.1.50:9100)\n"
            "2026/12/15 11:31:00 job 9 printing on Counter\n");
  // Kept to prove at the end that gathering neither repaired the torn line nor added to the
  // journal.
  std::string journalBefore = readFile(dir / "jobs.journal");

  StatusReport r = gatherStatusReport(dir / "config.json");
  std::string text = statusReportText(r);
  EXPECT_NE(text.find("Folder: " + dir.path + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Paired: yes, server http://127.0.0.1:8787, store \"Corner & Co\", station #41 \"Till 1\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Running: no\n"), std::string::npos);
  // This error, with the address in it, comes from status.json; the unreported list below shows
  // the journal's shorter text for the same job.
  EXPECT_NE(text.find("  - Counter (lan 192.168.1.50:9100): job #8 failed: printer out of paper (192.168.1.50:9100), "
                      "2026-12-15T11:30:00Z, printer out of paper\n"),
            std::string::npos)
      << text;
  // The journal's 1004 seconds are 16 minutes 44 seconds after the epoch.
  EXPECT_NE(text.find("Jobs not reported to the server yet: 1\n  - job #8 failed: printer out of paper, "
                      "1970-01-01T00:16:44Z\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Jobs cut off while printing (printed again when offered again): 1\n  - job #9,"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Last error: job #8 failed on Counter: printer out of paper (192.168.1.50:9100) "
                      "(2026-12-15T11:30:00Z)\n"),
            std::string::npos)
      << text;

  std::string json = statusReportJSON(r);
  nlohmann::json j = nlohmann::json::parse(json);
  EXPECT_EQ(j["paired"], true);
  EXPECT_EQ(j["station_id"], 41);
  EXPECT_EQ(j["store"], "Corner & Co");
  EXPECT_EQ(j["printers"][0]["printer_status"], "out of paper");
  // Comparing the whole array also fails on a second entry or an extra member. Member order is not
  // checked, because parsing into nlohmann::json sorts the names.
  EXPECT_EQ(j["unreported"], nlohmann::json::parse(R"([{"error":"printer out of paper","job_id":8,"outcome":"failed",)"
                                                   R"("time":"1970-01-01T00:16:44Z"}])"));
  EXPECT_EQ(j["interrupted"][0]["job_id"], 9);
  EXPECT_EQ(json.find("SECRET"), std::string::npos);
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
  EXPECT_EQ(readFile(dir / "jobs.journal"), journalBefore);  // read only
}

// The folder exists but holds no file: missing files must give empty lists and plain wording, not
// a failure.
TEST(StatusReport, UnpairedFolderWithNothingInIt) {
  ScratchDir dir;
  StatusReport r = gatherStatusReport(dir / "config.json");
  std::string text = statusReportText(r);
  EXPECT_NE(text.find("Paired: no (run with --setup first)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  (no job printed yet)\n"), std::string::npos);
  EXPECT_NE(text.find("Jobs not reported to the server yet: 0\n"), std::string::npos);
  EXPECT_NE(text.find("Last error: none\n"), std::string::npos);
  nlohmann::json j = nlohmann::json::parse(statusReportJSON(r));
  EXPECT_EQ(j["paired"], false);
  // The member must be an empty array, not null, so that a reader can loop over it without a
  // special case.
  EXPECT_EQ(j["printers"], nlohmann::json::array());
}

}  // namespace

// Every request failing shows, whatever its words, with the agent's standing
// with its server; texts from the server stay on their line.
TEST(StatusReport, ShowsTheServerStandingAndItsLatestFailure) {
  ScratchDir dir;
  writeFile(dir / "config.json",
            R"({"server":"https://pos.example","token":"t","station_id":4,"station_name":"Till","store":"S"})");
  writeFile(dir / "status.json",
            R"J({"printers":[{"address":"10.0.0.9:9100\n2026/12/15 11:40:00 job 99 printed","confirmed":false,)J"
            R"J("error":"printer offline","job_id":8,"name":"Bar\u202e","outcome":"failed","printer_id":3,)J"
            R"J("printer_status":"offline","time":"2026-12-15T11:30:00Z","type":"lan"}],)J"
            R"J("server":{"error":"GET print/jobs/next?station_id=4: HTTP 404: station not found",)J"
            R"J("error_time":"2026-12-15T11:45:00Z","since":"2026-12-15T11:44:00Z","state":"station_gone"},)J"
            R"J("updated":"2026-12-15T11:45:00Z"})J");
  // This line contains none of the marks lastErrorLine looks for, so the log alone could not
  // supply the expected last error.
  writeFile(dir / "agent.log", "2026/12/15 11:45:00 poll: GET print/jobs/next?station_id=4: HTTP 404: station not found\n");
  StatusReport r = gatherStatusReport(dir / "config.json");
  std::string text = statusReportText(r);
  EXPECT_NE(text.find("Server: the server no longer knows this station: run --setup again (since 2026-12-15T11:44:00Z)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Last error: GET print/jobs/next?station_id=4: HTTP 404: station not found (2026-12-15T11:45:00Z)\n"),
            std::string::npos)
      << text;
  // The line break in the address has become a space and the override character is gone from the
  // name.
  EXPECT_NE(text.find("  - Bar (lan 10.0.0.9:9100 2026/12/15 11:40:00 job 99 printed): job #8 failed"), std::string::npos)
      << text;
  // A line that starts with the date would mean the address had broken out of its own line and
  // posed as a separate entry.
  EXPECT_EQ(text.find("\n2026/12/15"), std::string::npos) << text;
  nlohmann::json j = nlohmann::json::parse(statusReportJSON(r));
  EXPECT_EQ(j["server_standing"]["state"], "station_gone");
}
