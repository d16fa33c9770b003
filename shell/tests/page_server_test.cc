/*
 * Checks how a request URL becomes a page path, a body, a content type and response headers. Most
 * tests use a small set of files packed with Brotli on the spot, so the expected bodies are short
 * known words. Fixture holds the buffers and a PageSet that points into them, and serve_page
 * answers URLs from that set. The last two tests walk the set built into the program instead,
 * where no body is known in advance and only unpacking, digests and script links can be checked.
 */
#include "page_server.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kOrigin[] = "kassora://localhost";

// The size variable goes into the encoder as the room available and comes back as the bytes
// written.
std::vector<unsigned char> packed(const std::string& text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  // Without this cut the unused tail of the buffer would count as part of the file, since Fixture
  // takes each length from size().
  out.resize(size);
  return out;
}

// A small page set: index, a page reached without its extension, a nested
// index, a script, and one corrupt entry.
struct Fixture {
  // Members are initialised in this order: buffers first, then the entries pointing at them, then
  // the set. A copied Fixture would still point into the buffers of its source, so each test makes
  // its own.
  std::vector<unsigned char> index = packed("INDEX"), printer = packed("PRINTER"), nested = packed("NESTED"),
                             script = packed("SCRIPT");
  // Stored without packed(), so that /broken.html is an entry that is found but does not unpack.
  const unsigned char garbage[4] = {1, 2, 3, 4};
  EmbeddedFile files[5] = {{"/index.html", index.data(), index.size()},
                           {"/printer.html", printer.data(), printer.size()},
                           {"/docs/index.html", nested.data(), nested.size()},
                           {"/printer.js", script.data(), script.size()},
                           {"/broken.html", garbage, sizeof garbage}};
  const char* digests[2] = {"'sha256-AAA='", "'sha256-BBB='"};
  // The 5 and the 2 are the lengths of the two arrays above, written by hand: a new entry needs
  // its count raised too.
  PageSet set{files, 5, digests, 2};
};

std::string header(const PageResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers)
    if (key == name) return value;
  return "<none>";
}

}  // namespace

TEST(PageServer, ResolvesRequestPaths) {
  // The root and any URL of another origin or scheme both resolve to an empty path. The cut comes
  // at the first of "?" and "#", so "#a?b" goes as a whole, and a "%" without two hex digits after
  // it stays as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"kassora://localhost", ""},
      {"kassora://localhost/", ""},
      {"kassora://localhost/printer/", "/printer"},
      {"kassora://localhost/printer.html?x=1#top", "/printer.html"},
      {"kassora://localhost/printer.html#a?b", "/printer.html"},
      {"kassora://localhost/printer%2Ehtml", "/printer.html"},
      {"kassora://localhost/%E0%A4", "/\xEF\xBF\xBD"},  // one cut-short sequence, one U+FFFD
      {"kassora://localhost/100%", "/100%"},
      {"kassora://elsewhere/printer.html", ""},
      {"https://localhost/printer.html", ""},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(request_page_path(url, kOrigin), path) << url;
}

TEST(PageServer, ServesTheFirstMatchingFileWithItsType) {
  Fixture pages;
  // An exact name wins, "/printer" finds /printer.html, and "/docs" finds /docs/index.html. A path
  // that matches nothing gets the index with status 200, not an error.
  const std::pair<const char*, const char*> cases[] = {
      {"kassora://localhost/printer", "PRINTER"},
      {"kassora://localhost/printer/", "PRINTER"},
      {"kassora://localhost/printer%2Ehtml", "PRINTER"},
      {"kassora://localhost/printer.html?a=1#b", "PRINTER"},
      {"kassora://localhost/docs", "NESTED"},
      {"kassora://localhost/", "INDEX"},
      {"kassora://localhost", "INDEX"},
      {"kassora://localhost/nosuchpage.html", "INDEX"},
      {"kassora://localhost/a/b/c", "INDEX"},
  };
  for (const auto& [url, body] : cases) {
    PageResponse response = serve_page(url, kOrigin, pages.set);
    EXPECT_EQ(response.status, 200) << url;
    EXPECT_EQ(response.body, body) << url;
    EXPECT_EQ(response.content_type, "text/html") << url;
  }
  PageResponse script = serve_page("kassora://localhost/printer.js", kOrigin, pages.set);
  EXPECT_EQ(script.content_type, "text/javascript");
  EXPECT_EQ(script.body, "SCRIPT");
  // The fixture has no such files, so the type is asked for directly; a name without an extension
  // is plain text.
  EXPECT_EQ(page_content_type("/app.css"), "text/css");
  EXPECT_EQ(page_content_type("/logo.svg"), "image/svg+xml");
  EXPECT_EQ(page_content_type("/README"), "text/plain");
}

TEST(PageServer, PolicyHeaderOnHtmlOnlyWithTheDigests) {
  Fixture pages;
  PageResponse html = serve_page("kassora://localhost/printer.html", kOrigin, pages.set);
  EXPECT_EQ(header(html, "Access-Control-Allow-Origin"), kOrigin);
  // The digests follow 'self' in the order of the set. The whole policy is compared, so any change
  // to it has to be made here too.
  EXPECT_EQ(header(html, "Content-Security-Policy"),
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'sha256-AAA=' 'sha256-BBB='; connect-src 'self'");
  PageResponse script = serve_page("kassora://localhost/printer.js", kOrigin, pages.set);
  EXPECT_EQ(header(script, "Access-Control-Allow-Origin"), kOrigin);
  EXPECT_EQ(header(script, "Content-Security-Policy"), "<none>");
}

// A file that is found but damaged does not fall back to the index as an unknown path does. The
// error answer keeps the origin header but has no policy, although the path ends in .html.
TEST(PageServer, CorruptFileIsAnsweredWith500) {
  Fixture pages;
  PageResponse response = serve_page("kassora://localhost/broken.html", kOrigin, pages.set);
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), kOrigin);
  EXPECT_EQ(header(response, "Content-Security-Policy"), "<none>");
}

TEST(PageServer, BuiltInSetUnpacksAndListsOneDigestPerScript) {
  const PageSet& pages = embedded_pages();
  size_t scripts = 0;
  for (size_t i = 0; i < pages.file_count; ++i) {
    std::string path = pages.files[i].path;
    EXPECT_TRUE(embedded_page_bytes(pages, path)) << path;
    // Adds 1 for each of the three named scripts the set holds. A digest for a script not named
    // here would break the equality below.
    scripts += path == "/offline.js" || path == "/printer.js" || path == "/inject.js";
  }
  ASSERT_EQ(pages.digest_count, scripts);
  for (size_t i = 0; i < pages.digest_count; ++i)
    EXPECT_EQ(std::string(pages.script_digests[i]).rfind("'sha256-", 0), 0u);
}

// A page script added to a page but not to the build's page list would be a
// 404 and a dead window.
TEST(PageServer, EveryScriptAPageLoadsIsEmbedded) {
  const PageSet& pages = embedded_pages();
  for (const char* page : {"/printer.html", "/offline.html", "/index.html"}) {
    std::optional<std::string> html = embedded_page_bytes(pages, page);
    ASSERT_TRUE(html) << page;
    const std::string tag = "<script src=\"";
    // Sees only tags written exactly like this, with src first and in double quotes. A src of
    // printer.js is looked up as /printer.js, so the pages must name their scripts without a
    // leading slash.
    for (size_t at = html->find(tag); at != std::string::npos; at = html->find(tag, at + 1)) {
      size_t start = at + tag.size();
      std::string script = "/" + html->substr(start, html->find('"', start) - start);
      EXPECT_TRUE(embedded_page_bytes(pages, script)) << page << " loads " << script;
    }
  }
}
