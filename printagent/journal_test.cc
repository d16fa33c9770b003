// The job journal on disk: what survives a restart, a torn last line, and
// trimming.
#include "journal.h"

#include <gtest/gtest.h>

#include "files.h"

namespace {

TEST(Journal, StepsSurviveAReopenAndATornLastLine) {
  ScratchDir dir;
  std::string path = dir / "jobs.journal";
  {
    Journal j;
    ASSERT_EQ(openJournal(j, path), nullptr);
    ASSERT_EQ(recordStep(j, 1, JobStep::Started), nullptr);
    ASSERT_EQ(recordStep(j, 1, JobStep::Printed), nullptr);
    ASSERT_EQ(recordStep(j, 1, JobStep::Reported), nullptr);
    ASSERT_EQ(recordStep(j, 2, JobStep::Started), nullptr);
    ASSERT_EQ(recordStep(j, 2, JobStep::Failed, "printer out of paper (10.0.0.5:9100)"), nullptr);
    ASSERT_EQ(recordStep(j, 3, JobStep::Started), nullptr);
  }
  writeFile(path, readFile(path) + R"({"at":1,"error":"","job":4,"st)");  // the crash came mid-line

  Journal j;
  ASSERT_EQ(openJournal(j, path), nullptr);
  auto one = journalEntry(j, 1), two = journalEntry(j, 2), three = journalEntry(j, 3);
  ASSERT_TRUE(one && two && three);
  EXPECT_EQ(one->state, JobStep::Printed);
  EXPECT_TRUE(one->reported);
  EXPECT_EQ(two->state, JobStep::Failed);
  EXPECT_EQ(two->error, "printer out of paper (10.0.0.5:9100)");
  EXPECT_EQ(three->state, JobStep::Started);  // cut off while printing
  EXPECT_FALSE(journalEntry(j, 4));
  auto pending = unreportedOutcomes(j);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].jobID, 2);
  // The torn line is gone, so the next record starts on a line of its own.
  ASSERT_EQ(recordStep(j, 2, JobStep::Reported), nullptr);
  Journal again;
  ASSERT_EQ(openJournal(again, path), nullptr);
  EXPECT_TRUE(unreportedOutcomes(again).empty());
}

TEST(Journal, AnOutcomeIsReportedOnlyOnceOnDisk) {
  ScratchDir dir;
  Journal j;
  ASSERT_EQ(openJournal(j, dir / "jobs.journal"), nullptr);
  ASSERT_EQ(recordStep(j, 5, JobStep::Printed, "", /*syncNow=*/false), nullptr);
  EXPECT_EQ(journalEntry(j, 5)->state, JobStep::Printed);  // known, so never printed twice
  EXPECT_TRUE(unreportedOutcomes(j).empty());              // but not reported before the sync
  ASSERT_EQ(recordStep(j, 6, JobStep::Started), nullptr);   // the next job's sync covers it
  ASSERT_EQ(unreportedOutcomes(j).size(), 1u);
  ASSERT_EQ(recordStep(j, 6, JobStep::Failed, "x", /*syncNow=*/false), nullptr);
  ASSERT_EQ(syncJournal(j), nullptr);
  EXPECT_EQ(unreportedOutcomes(j).size(), 2u);
}

TEST(Journal, StaysSmallButKeepsWhatTheServerHasNotHeard) {
  ScratchDir dir;
  std::string path = dir / "jobs.journal";
  Journal j;
  j.keep = 10;
  ASSERT_EQ(openJournal(j, path), nullptr);
  ASSERT_EQ(recordStep(j, 1, JobStep::Failed, "early"), nullptr);  // never reported
  for (int64_t id = 2; id <= 200; ++id) {
    ASSERT_EQ(recordStep(j, id, JobStep::Printed), nullptr);
    ASSERT_EQ(recordStep(j, id, JobStep::Reported), nullptr);
  }
  Journal again;
  again.keep = 10;
  ASSERT_EQ(openJournal(again, path), nullptr);
  EXPECT_LE(again.entries.size(), 11u);
  EXPECT_TRUE(journalEntry(again, 1));
  EXPECT_TRUE(journalEntry(again, 200));
  EXPECT_FALSE(journalEntry(again, 2));
  EXPECT_LT(readFile(path).size(), 2000u);
}

}  // namespace
