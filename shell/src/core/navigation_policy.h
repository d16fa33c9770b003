#pragma once
// Which URLs the shell's windows load, hand to the system, or ignore.

#include <optional>
#include <string>
#include <string_view>

#include "settings.h"
#include "url.h"

enum class NavigationDecision { Stay, OpenExternal, Refuse };

/// True when `url` is one of the shell's embedded pages.
bool is_embedded_page(const ParsedUrl& url);

/// True when `host` is `domain` or a subdomain of it (a whole label, not a suffix of letters).
bool is_payment_gateway_host(std::string_view host, std::string_view domain);

/// The main window's rule: embedded pages, in-window schemes, app hosts and the
/// payment gateway stay; other web hosts and the phone/mail/messaging/payment
/// schemes open externally; everything else is refused.
NavigationDecision decide_navigation(const ParsedUrl& url, const ShellSettings& settings);

/// The main window's rule for a new window (a target=_blank link or window.open):
/// as decide_navigation, except that an embedded page is refused. Web pages
/// cannot load the shell's own pages, so such a window would stay blank.
NavigationDecision decide_new_window(const ParsedUrl& url, const ShellSettings& settings);
