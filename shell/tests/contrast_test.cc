/*
 * Checks the contrast calculation on known colours, then applies it to the colours that the
 * embedded style sheet defines. They are looked up by property name, so a changed colour is tested
 * without touching this code, but a new pairing of text and background needs its own row. Text
 * must reach 4.5 and field borders 3.
 */
#include "contrast.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "page_server.h"

namespace {

TEST(Contrast, KnownRatios) {
  // White over black gives (1 + 0.05) / (0 + 0.05) = 21. Swapping the colours changes nothing, as
  // the lighter one is always the numerator.
  EXPECT_NEAR(*contrast_ratio("#000000", "#FFFFFF"), 21.0, 1e-9);
  EXPECT_NEAR(*contrast_ratio("#FFFFFF", "#000000"), 21.0, 1e-9);
  EXPECT_NEAR(*contrast_ratio("#777777", "#FFFFFF"), 4.48, 0.01);
  EXPECT_FALSE(contrast_ratio("white", "#000000"));
  EXPECT_FALSE(contrast_ratio("#12345", "#000000"));
  EXPECT_FALSE(contrast_ratio("#GG0000", "#000000"));
}

// Every text colour of the pages' style sheet on every background it is shown on,
// read from the style sheet the shell serves.
TEST(Contrast, PageTextIsReadable) {
  std::string css = embedded_page_bytes(embedded_pages(), "/app.css").value_or("");
  std::map<std::string, std::string> colours;
  // Matches only lowercase property names with a six-digit colour and a closing semicolon. If a
  // name is defined twice, the later value wins.
  std::regex property(R"(--([a-z]+):\s*(#[0-9A-Fa-f]{6});)");
  for (std::sregex_iterator it(css.begin(), css.end(), property), end; it != end; ++it)
    colours[(*it)[1]] = (*it)[2];
  struct Pair {
    const char *text, *background, *where;
  };
  const Pair pairs[] = {
      {"text", "deep", "page text, fields, select and its options"},
      {"text", "navy", "step panels"},
      {"muted", "navy", "hint lines, English message lines, printer states"},
      {"muted", "deep", "placeholders and the select's arrow"},
      {"ok", "navy", "ok messages, paired text"},
      {"err", "navy", "error messages"},
      {"warn", "navy", "test outcomes that are partly failed"},
      {"navy", "coral", "buttons"},
      {"text", "line", "secondary button"},
  };
  for (const Pair& p : pairs) {
    // Looked up with count first, because operator[] would insert an empty string for a missing
    // name. A style sheet that was not found stops here too.
    ASSERT_TRUE(colours.count(p.text) && colours.count(p.background)) << p.where;
    std::optional<double> ratio = contrast_ratio(colours[p.text], colours[p.background]);
    ASSERT_TRUE(ratio) << p.where;
    EXPECT_GE(*ratio, 4.5) << p.where << ": " << colours[p.text] << " on " << colours[p.background];
  }
  // Fields and their borders (non-text contrast): 3:1 against the panel and the field.
  for (const char* background : {"navy", "deep"}) {
    ASSERT_TRUE(colours.count("edge") && colours.count(background));
    EXPECT_GE(*contrast_ratio(colours["edge"], colours[background]), 3.0) << "field border on " << background;
  }
  // The state icon's mark on its colour.
  for (const char* state : {"ok", "warn", "err", "muted"})
    EXPECT_GE(*contrast_ratio(colours["deep"], colours[state]), 4.5) << "state icon on " << state;
  EXPECT_NE(css.find("color-scheme: dark"), std::string::npos);
}

}  // namespace
