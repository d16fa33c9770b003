/*
 * Wraps script source in a WebKit user script and registers it with a content manager.
 */
#include "page_scripts.h"

void add_page_script(WebKitUserContentManager* ucm, const std::string& source, const char* world) {
  // The two trailing nulls are the allow and block lists: no address is filtered out.
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  // The manager keeps its own reference, so the constructor's is released here.
  webkit_user_script_unref(script);
}
