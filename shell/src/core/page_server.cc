/*
 * Answers requests for pages held compressed in memory. serve_page turns the URL into a path with
 * request_page_path, tries a few names for it through find_file, unpacks the first hit with
 * embedded_page_bytes and labels it by extension. The response starts out as a 500 and becomes a
 * 200 only once the bytes are unpacked, so an early return is a failure answer. Nothing is cached:
 * each request decompresses its file again.
 */
#include "page_server.h"

#include <brotli/decode.h>

#include <cstring>

#include "utf8.h"

namespace {

const EmbeddedFile* find_file(const PageSet& pages, std::string_view path) {
  for (size_t i = 0; i < pages.file_count; ++i)
    if (path == pages.files[i].path) return &pages.files[i];
  return nullptr;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present and valid; otherwise the "%" is kept as an ordinary character
    // and decoding goes on after it. "%2F" gives "/" (2 * 16 + 15 = 47), while "%2" and "%zz" stay
    // as written.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string served_page_policy(const PageSet& pages) {
  std::string digests;
  for (size_t i = 0; i < pages.digest_count; ++i) digests += std::string(" ") + pages.script_digests[i];
  std::string policy = kPagePolicy;
  const std::string directive = "script-src 'self'";
  // The digests go in right after 'self', each with its own leading space, so they join script-src
  // and not the connect-src that follows. This relies on kPagePolicy containing the directive
  // spelled exactly like this.
  policy.insert(policy.find(directive) + directive.size(), digests);
  return policy;
}

std::optional<std::string> embedded_page_bytes(const PageSet& pages, std::string_view path) {
  const EmbeddedFile* file = find_file(pages, path);
  if (!file) return std::nullopt;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  const uint8_t* next_in = file->data;
  size_t avail_in = file->size;
  BrotliDecoderResult result;
  // Each pass empties up to 16 KB of output and the decoder moves next_in and avail_in on by
  // itself. Data that ends too early stops the loop with a result asking for more input, which
  // then counts as corrupt.
  do {
    uint8_t buffer[16384];
    uint8_t* next_out = buffer;
    size_t avail_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - avail_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::string request_page_path(std::string_view url, std::string_view origin) {
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view path;
  if (url.size() > origin.size() && url.substr(0, origin.size()) == origin) path = url.substr(origin.size());
  if (ends_with(path, "/")) path.remove_suffix(1);
  return utf8_lossy(percent_decode(path));
}

std::string page_content_type(std::string_view name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html"},  {".js", "text/javascript"}, {".css", "text/css"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},    {".json", "application/json"},
      {".ico", "image/x-icon"}, {".txt", "text/plain"},
  };
  for (const auto& [ext, type] : kTypes)
    if (ends_with(name, ext)) return type;
  return "text/plain";
}

PageResponse serve_page(std::string_view url, std::string_view origin, const PageSet& pages) {
  PageResponse response;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  std::string path = request_page_path(url, origin);
  if (path.empty()) path = "/index.html";
  // For "/help" this tries "/help", "/help.html", "/help/index.html" and then "/index.html".
  // Because of the last one, an unknown path gets the start page with status 200, not an error.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    if (!find_file(pages, candidate)) continue;
    std::optional<std::string> bytes = embedded_page_bytes(pages, candidate);
    if (!bytes) return response;  // a corrupt entry is answered with 500
    response.status = 200;
    response.content_type = page_content_type(candidate);
    response.body = std::move(*bytes);
    if (ends_with(candidate, ".html")) response.headers.emplace_back("Content-Security-Policy", served_page_policy(pages));
    return response;
  }
  return response;
}
