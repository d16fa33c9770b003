#pragma once
// The page global window.__KASSORA_DESKTOP and the former-bundle check behind it.

#include <functional>
#include <string>

/// True when a former "Kassora.app" bundle exists in /Applications or in
/// `home`/Applications and the running executable (`exe_path`, empty when
/// unknown) does not live inside that bundle. `exists` follows symlinks.
bool compute_old_app(const std::string& home, const std::string& exe_path,
                     const std::function<bool(const std::string&)>& exists);

/// compute_old_app with HOME, this process's executable path and the real file system.
bool detect_old_app();

/// "window.__KASSORA_DESKTOP={version:...,platform:...,oldApp:...};\n"
std::string desktop_info_line(const std::string& version, const std::string& platform, bool old_app);
