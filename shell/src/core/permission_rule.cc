/*
 * Decides whether a web page may put a permission question to the cashier, and words that
 * question. An http or https page whose host is listed in settings.app_hosts yields its origin;
 * any other address, or one that does not parse, yields nullopt.
 */
#include "permission_rule.h"

#include <algorithm>

#include "url.h"

std::optional<std::string> asking_origin(std::string_view page_uri, const ShellSettings& settings) {
  std::optional<ParsedUrl> url = parse_url(page_uri);
  if (!url || !url->host || (url->scheme != "https" && url->scheme != "http")) return std::nullopt;
  // The host must equal an entry exactly: with "example.com" listed, a page on "shop.example.com"
  // gets nullopt.
  if (std::find(settings.app_hosts.begin(), settings.app_hosts.end(), *url->host) == settings.app_hosts.end())
    return std::nullopt;
  return url_origin(page_uri);
}

std::string permission_question(std::string_view permission, std::string_view host) {
  struct Wording {
    const char *permission, *english, *hindi;
  };
  static const Wording kWordings[] = {
      {"notifications", "wants to show notifications.", "notifications dikhana chahta hai."},
      {"geolocation", "wants to know this PC's location.", "is PC ki location janna chahta hai."},
      {"camera", "wants to use the camera.", "camera use karna chahta hai."},
      {"microphone", "wants to use the microphone.", "microphone use karna chahta hai."},
      {"camera-microphone", "wants to use the camera and the microphone.",
       "camera aur microphone use karna chahta hai."},
  };
  for (const Wording& w : kWordings) {
    if (permission == w.permission)
      return std::string(host) + " " + w.english + "\n" + std::string(host) + " " + w.hindi;
  }
  // A permission name outside the table still gets a question that names the host, in both
  // languages.
  return std::string(host) + " asks for a permission.\n" + std::string(host) + " anumati maang raha hai.";
}
