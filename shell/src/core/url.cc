/*
 * Splits a URL by plain text search and rebuilds its origin. parse_url checks the scheme first,
 * then cuts the host out of the authority; url_origin calls it and cuts the authority again,
 * because ParsedUrl does not keep the port. Nothing is percent-decoded and a port is not checked.
 */
#include "url.h"

#include <algorithm>
#include <cctype>

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The authority of "scheme://authority/..." (empty view when there is none).
std::optional<std::string_view> authority_of(std::string_view rest) {
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  // A backslash ends the authority as a slash does, as browsers read it in web addresses.
  return rest.substr(0, rest.find_first_of("/?#\\"));
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
    return std::nullopt;
  for (size_t i = 1; i < colon; ++i) {
    unsigned char c = url[i];
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  ParsedUrl parsed{std::string(url), lower(url.substr(0, colon)), std::nullopt};
  std::optional<std::string_view> authority = authority_of(url.substr(colon + 1));
  if (!authority) return parsed;
  std::string_view host = *authority;
  if (size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (!host.empty() && host[0] == '[') {
    // An IPv6 host keeps its brackets, as its own colons would otherwise look like the port's.
    host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (!host.empty()) parsed.host = lower(host);
  return parsed;
}

std::optional<std::string> url_origin(std::string_view url) {
  std::optional<ParsedUrl> parsed = parse_url(url);
  if (!parsed || !parsed->host) return std::nullopt;
  // A host implies an authority, so the optional is never empty here.
  std::string_view authority = *authority_of(url.substr(parsed->scheme.size() + 1));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return parsed->scheme + "://" + lower(authority);
}
