#pragma once
// Which pages may ask the cashier for a permission (notifications, location,
// camera, microphone), and what the question says.

#include <optional>
#include <string>
#include <string_view>

#include "settings.h"

/// The origin that the permission requests of the page at `page_uri` speak
/// for, when that page is on one of the app hosts; nothing for every other
/// page (the payment gateway, the shell's own pages, anything else): its
/// requests are refused without asking.
std::optional<std::string> asking_origin(std::string_view page_uri, const ShellSettings& settings);

/// The question of the bar for `permission` ("notifications", "geolocation",
/// "camera", "microphone" or "camera-microphone") asked by `host`: an English
/// line, then the same in Hindi in Latin letters.
std::string permission_question(std::string_view permission, std::string_view host);
