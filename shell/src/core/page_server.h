#pragma once
// The embedded pages compiled into the shell and how requests for them are answered.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// One embedded file, Brotli-compressed, under its path ("/index.html").
struct EmbeddedFile {
  const char* path;
  const unsigned char* data;
  size_t size;
};

/// The page set and the digest list ("'sha256-...'" for offline.js, printer.js,
/// inject.js, those that exist) computed from the same bytes at build time.
struct PageSet {
  const EmbeddedFile* files;
  size_t file_count;
  const char* const* script_digests;
  size_t digest_count;
};

/// The page set compiled into this executable.
const PageSet& embedded_pages();

/// The page policy before the digest list is added to script-src.
inline constexpr const char* kPagePolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
    "connect-src 'self'";

/// The page policy as served: the digest list follows 'self' in script-src.
std::string served_page_policy(const PageSet& pages);

/// Decompressed bytes of `path` ("/inject.js"); nothing when absent or corrupt.
std::optional<std::string> embedded_page_bytes(const PageSet& pages, std::string_view path);

/// The path a request URL asks for: cut at "?"/"#", taken after `origin`, one
/// trailing "/" removed, %-decoded (invalid UTF-8 becomes U+FFFD); "" when none.
std::string request_page_path(std::string_view url, std::string_view origin);

/// Content type by file name; text/plain when the extension is unknown.
std::string page_content_type(std::string_view name);

struct PageResponse {
  int status = 500;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

/// Answers a request for the embedded origin: the path, path.html,
/// path/index.html or index.html, whichever exists first; 500 when the file
/// cannot be decompressed. Every answer carries Access-Control-Allow-Origin;
/// ".html" answers also carry Content-Security-Policy.
PageResponse serve_page(std::string_view url, std::string_view origin, const PageSet& pages);
