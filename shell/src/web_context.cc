/*
 * Builds the web context on the first request and keeps it in the shell state, so later calls
 * return the same one. Storage, the embedded scheme, spell checking and notification permissions
 * are all set up before the context is handed out, so no view gets it half configured. The check
 * for an existing context takes no lock and belongs on the UI thread.
 */
#include "web_context.h"

#include <algorithm>
#include <string>
#include <vector>

#include "embedded_scheme.h"
#include "identity.h"
#include "permission_requests.h"

namespace {

std::string data_dir(const char* sub) {
  return std::string(g_get_user_data_dir()) + "/" + kAppId + "/" + sub;
}

// Text fields are checked in the user's languages and in English; WebKit
// keeps those the PC has a dictionary for (hunspell's, through Enchant).
void enable_spell_checking(WebKitWebContext* ctx) {
  // For en_IN.UTF-8, GLib's list yields "en_IN" and "en" after filtering; then "en_US" and "en_GB"
  // are appended, and "en_IN" is not repeated.
  std::vector<std::string> languages;
  for (const char* const* name = g_get_language_names(); *name; ++name) {
    std::string language = *name;
    // "en_IN" and "hi", not "C", "en_IN.UTF-8" or "sr@latin".
    if (language == "C" || language == "POSIX" || language.find_first_of(".@") != std::string::npos) continue;
    languages.push_back(language);
  }
  for (const char* english : {"en_US", "en_GB", "en_IN"}) {
    if (std::find(languages.begin(), languages.end(), english) == languages.end()) languages.push_back(english);
  }
  // Built only once the languages are complete, as a growing vector could move the strings these
  // pointers borrow. WebKit expects a null at the end.
  std::vector<const char*> list;
  for (const std::string& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_enabled(ctx, TRUE);
  webkit_web_context_set_spell_checking_languages(ctx, list.data());
}

WebKitWebContext* new_web_context(ShellState* state) {
  std::string data = data_dir("web");
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + kAppId + "/web";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // The data manager can be given only at construction. The context holds its own reference, so
  // ours is dropped.
  auto* ctx = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
  g_object_unref(manager);
  // Keep the web app's login across launches.
  std::string cookies = data + "/cookies.sqlite";
  // SQLite creates the cookie file but not its folder, so the folder comes first, open to this
  // user alone when newly made.
  g_mkdir_with_parents(data.c_str(), 0700);
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(ctx), cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  register_embedded_scheme(state, ctx);
  enable_spell_checking(ctx);
  provide_notification_permissions(state, ctx);
  return ctx;
}

}  // namespace

WebKitWebContext* shell_web_context(ShellState* state) {
  if (!state->web_context) state->web_context = new_web_context(state);
  return state->web_context;
}
