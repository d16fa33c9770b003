/*
 * Sorts addresses by scheme and then by host into staying in the window, opening outside or being
 * refused. Anything not listed is refused. New windows follow the same rules, except for embedded
 * pages.
 */
#include "navigation_policy.h"

#include <algorithm>
#include <array>

#include "identity.h"

namespace {

template <size_t N>
bool one_of(const std::string& value, const std::array<const char*, N>& list) {
  // The comparison is exact, so schemes have to arrive in lower case.
  return std::any_of(list.begin(), list.end(), [&](const char* item) { return value == item; });
}

constexpr std::array<const char*, 4> kInWindowSchemes = {"blob", "data", "javascript", "about"};
constexpr std::array<const char*, 2> kWebSchemes = {"http", "https"};
constexpr std::array<const char*, 5> kExternalSchemes = {"mailto", "tel", "sms", "whatsapp", "upi"};

}  // namespace

bool is_embedded_page(const ParsedUrl& url) { return url.scheme == kEmbeddedScheme; }

bool is_payment_gateway_host(std::string_view host, std::string_view domain) {
  if (domain.empty()) return false;
  if (host == domain) return true;
  // The length test keeps the offsets in range and requires a label before the dot. For
  // "example.com", "pay.example.com" matches, but "myexample.com" fails on the character before
  // the suffix.
  return host.size() > domain.size() + 1 && host.substr(host.size() - domain.size()) == domain &&
         host[host.size() - domain.size() - 1] == '.';
}

NavigationDecision decide_navigation(const ParsedUrl& url, const ShellSettings& settings) {
  if (is_embedded_page(url)) return NavigationDecision::Stay;
  if (one_of(url.scheme, kInWindowSchemes)) return NavigationDecision::Stay;
  if (one_of(url.scheme, kWebSchemes)) {
    // Has to come before the host is dereferenced below.
    if (!url.host) return NavigationDecision::Refuse;
    const std::string& host = *url.host;
    if (std::find(settings.app_hosts.begin(), settings.app_hosts.end(), host) != settings.app_hosts.end())
      return NavigationDecision::Stay;
    if (is_payment_gateway_host(host, settings.payment_domain)) return NavigationDecision::Stay;
    return NavigationDecision::OpenExternal;
  }
  if (one_of(url.scheme, kExternalSchemes)) return NavigationDecision::OpenExternal;
  return NavigationDecision::Refuse;
}

NavigationDecision decide_new_window(const ParsedUrl& url, const ShellSettings& settings) {
  // Checked first because decide_navigation would answer Stay for these pages.
  if (is_embedded_page(url)) return NavigationDecision::Refuse;
  return decide_navigation(url, settings);
}
