/*
 * Builds a self-contained script around the message and runs it in the page, which needs no code
 * of its own for it.
 */
#include "page_notice.h"

#include "script_literal.h"

void show_notice(WebKitWebView* view, const std::string& message) {
  if (!view) return;
  // Setting textContent shows markup in the message as plain text; the catch covers a page that
  // has no body yet.
  std::string script =
      "(function(){try{var d=document.createElement('div');d.textContent=" + script_string_literal(message) +
      ";d.setAttribute('role','status');d.style.cssText='position:fixed;right:16px;bottom:16px;"
      "z-index:2147483647;max-width:420px;padding:12px 16px;border-radius:12px;background:#0B1B3F;"
      "color:#F8FAFC;font-weight:600;font-size:14px;line-height:1.4;"
      "font-family:system-ui,Segoe UI,sans-serif;box-shadow:0 8px 24px rgba(0,0,0,.25);"
      "border-left:4px solid #FF6B3D';document.body.appendChild(d);"
      "setTimeout(function(){d.remove();},6000);}catch(e){}})();";
  // -1 means the script is null-terminated; without a callback its result is dropped.
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}
