/*
 * Follows a proposed download name through its stages: cleaning it, numbering it when it collides,
 * choosing one through a claim callback, and wording the notice. The callback stands in for the
 * folder, so these tests touch no disk. Its answer steers the search: taken moves on to the next
 * number, while claimed or unknown ends it.
 */
#include "download_names.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

// Replacement goes by code point, not byte: the two bytes of U+0085 become one underscore.
// Adjacent bad characters are not merged, so the quote and backslash after b give two. Text that
// is not valid UTF-8 is dropped whole for "download".
TEST(CleanDownloadName, Table) {
  const struct {
    std::string proposed;
    std::string cleaned;
  } cases[] = {
      {"report: March/April?.csv", "report_ March_April_.csv"},
      {"<a>\"b\"\\c|d*e", "_a__b__c_d_e"},
      {"..invoice.pdf.", "invoice.pdf"},
      {"...", "download"},
      {"", "download"},
      {"बिक्री रिपोर्ट.pdf", "बिक्री रिपोर्ट.pdf"},
      {"a\tb\x7f" "c\xc2\x85" "d\x01.txt", "a_b_c_d_.txt"},  // tab, DEL, U+0085, U+0001
      {"caf\xc3\xa9 \xc2\xa0.txt", "caf\xc3\xa9 \xc2\xa0.txt"},  // U+00A0 is past the C1 range
      {"._.", "_"},                                            // only the outer dots go
      {"bad\xff.txt", "download"},                            // not UTF-8
      {"over\xc0\xaflong", "download"},                       // overlong "/" is not a way round
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_download_name(c.proposed), c.cleaned) << c.proposed;
  }
}

TEST(CollisionName, SplitsAtTheLastDot) {
  EXPECT_EQ(collision_name("invoice.pdf", 1), "invoice (1).pdf");
  EXPECT_EQ(collision_name("invoice.pdf", 2), "invoice (2).pdf");
  EXPECT_EQ(collision_name("report", 1), "report (1)");
  EXPECT_EQ(collision_name("archive.tar.gz", 1), "archive.tar (1).gz");
  EXPECT_EQ(collision_name("a.b", 999), "a (999).b");
}

TEST(ChooseDownloadName, TakesTheFirstFreeName) {
  std::set<std::string> existing = {"invoice.pdf", "invoice (1).pdf"};
  std::set<std::string> tried;
  // Claiming does not add to existing, so the set stays as given for both searches; tried records
  // the names that were asked for.
  auto claim = [&](const std::string& name) {
    tried.insert(name);
    return existing.count(name) ? ClaimResult::taken : ClaimResult::claimed;
  };
  auto chosen = choose_download_name("invoice.pdf", claim);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->name, "invoice (2).pdf");
  EXPECT_TRUE(chosen->reserved);
  // The plain name, (1) and (2): the search stops at the first claim.
  EXPECT_EQ(tried.size(), 3u);

  chosen = choose_download_name("new.pdf", claim);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->name, "new.pdf");
}

// With unknown the first name is kept, but reserved stays false, which tells the caller that
// nothing holds the name for it.
TEST(ChooseDownloadName, UncheckableFolderKeepsTheNameUnreserved) {
  auto chosen = choose_download_name("x.csv", [](const std::string&) { return ClaimResult::unknown; });
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->name, "x.csv");
  EXPECT_FALSE(chosen->reserved);
}

TEST(ChooseDownloadName, GivesUpAfter999RatherThanReuseAnExistingName) {
  int calls = 0;
  std::string last;
  auto chosen = choose_download_name("full.txt", [&](const std::string& name) {
    ++calls;
    last = name;
    return ClaimResult::taken;
  });
  EXPECT_FALSE(chosen);
  // The plain name plus the numbers 1 to 999 make 1000 claims.
  EXPECT_EQ(calls, 1000);
  EXPECT_EQ(last, "full (999).txt");
}

TEST(DownloadNotice, Texts) {
  EXPECT_EQ(download_notice(true, "Sales.xlsx"), "Downloaded: Sales.xlsx (saved in Downloads)");
  EXPECT_EQ(download_notice(true, std::nullopt), "Download complete (saved in Downloads)");
  // An empty or invalid name is still a success and reads "file"; only an absent name gets the
  // wording without one.
  EXPECT_EQ(download_notice(true, ""), "Downloaded: file (saved in Downloads)");
  EXPECT_EQ(download_notice(true, "bad\xff"), "Downloaded: file (saved in Downloads)");
  EXPECT_EQ(download_notice(false, "Sales.xlsx"), "Download failed. Please try again.");
}
