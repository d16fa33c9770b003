/*
 * Makes the shared web context on the first request and keeps it in the state, so later webviews
 * get the same cookies, cache and embedded pages.
 */
#include "web_context.h"

#include <string>

#include "embedded_scheme.h"
#include "identity.h"

namespace {

std::string data_dir(const char* sub) {
  return std::string(g_get_user_data_dir()) + "/" + kAppId + "/" + sub;
}

WebKitWebContext* new_web_context(ShellState* state) {
  std::string data = data_dir("web");
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + kAppId + "/web";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  auto* ctx = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
  // The context holds its own reference to the manager.
  g_object_unref(manager);
  // Keep the web app's login across launches.
  std::string cookies = data + "/cookies.sqlite";
  // The folder must exist before the cookie database can be created in it; 0700 keeps the stored
  // login to this user.
  g_mkdir_with_parents(data.c_str(), 0700);
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(ctx), cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  register_embedded_scheme(state, ctx);
  return ctx;
}

}  // namespace

WebKitWebContext* shell_web_context(ShellState* state) {
  // No lock guards this check, which is why calls must stay on the UI thread.
  if (!state->web_context) state->web_context = new_web_context(state);
  return state->web_context;
}
