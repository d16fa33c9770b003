#pragma once
// The parts of a URL the shell looks at: scheme, host and origin.

#include <optional>
#include <string>
#include <string_view>

/// The parts of an absolute URL the shell looks at. Scheme and host are lower case.
struct ParsedUrl {
  std::string text;                 // the URL as given
  std::string scheme;
  std::optional<std::string> host;  // absent when the URL has no authority or an empty host
};

/// Splits an absolute URL; nothing when it has no valid scheme.
std::optional<ParsedUrl> parse_url(std::string_view url);

/// "scheme://host[:port]" of `url`, or nothing when it has no host.
std::optional<std::string> url_origin(std::string_view url);
