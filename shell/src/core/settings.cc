/*
 * Moves the app from its compiled origin to another one at run time, in the settings and in the
 * embedded pages. with_test_settings leaves page_origin as compiled, because page_for_settings
 * needs it as the text to search for.
 */
#include "settings.h"

#include <optional>

#include "url.h"

namespace {

// "http://host:port" -> "host:port".
std::string host_of_origin(const std::string& origin) {
  size_t scheme_end = origin.find("://");
  return scheme_end == std::string::npos ? origin : origin.substr(scheme_end + 3);
}

void replace_prefix(std::string& text, const std::string& old_prefix, const std::string& new_prefix) {
  if (text.compare(0, old_prefix.size(), old_prefix) == 0) text.replace(0, old_prefix.size(), new_prefix);
}

}  // namespace

ShellSettings with_test_settings(ShellSettings settings, const char* app_origin, const char* server_url) {
  if (app_origin && *app_origin && !settings.page_origin.empty()) {
    std::string origin = app_origin;
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    replace_prefix(settings.app_url, settings.page_origin, origin);
    replace_prefix(settings.server_url, settings.page_origin, origin);
    if (settings.update_host == host_of_origin(settings.page_origin)) settings.update_host = host_of_origin(origin);
  }
  // Comes after the origin swap so that an explicit server URL wins over the one derived from the
  // app origin.
  if (server_url && *server_url) settings.server_url = server_url;
  return settings;
}

std::string page_for_settings(std::string page, const ShellSettings& settings) {
  std::optional<std::string> running = url_origin(settings.app_url);
  const std::string& compiled = settings.page_origin;
  // An empty compiled origin must stop here, since an empty search text matches at every position.
  if (!running || compiled.empty() || *running == compiled) return page;
  for (size_t at = page.find(compiled); at != std::string::npos; at = page.find(compiled, at + running->size()))
    page.replace(at, compiled.size(), *running);
  return page;
}
