#pragma once
// Saves the downloads of every shell window into the user's Downloads folder.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

/// Installs the download handler on `context`, for every download of every
/// view made with it (popups included) and of the context itself. UI thread, once.
void install_download_handler(WebKitWebContext* context);

/// The user's Downloads folder, or nothing when neither the user's folder
/// settings nor the home folder tell.
std::optional<std::string> downloads_folder();
