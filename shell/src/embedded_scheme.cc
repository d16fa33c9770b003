/*
 * Answers WebKit's requests for the shell's embedded pages from memory. Each request is turned
 * into a PageResponse by serve_page, and its status, type, headers and body are then copied into a
 * WebKit response. The callback reads the settings through the raw state pointer given at
 * registration, so the state must outlive the context's use of the scheme.
 */
#include "embedded_scheme.h"

#include <libsoup/soup.h>

#include "identity.h"
#include "page_server.h"

namespace {

void uri_scheme_request_cb(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  PageResponse page = serve_page(webkit_uri_scheme_request_get_uri(request), kEmbeddedOrigin, embedded_pages());
  // Filling in settings can change the body's length, so it comes before the bytes and the size
  // are taken. Other statuses keep their body as served.
  if (page.status == 200) page.body = page_for_settings(std::move(page.body), state->settings);
  GBytes* body = g_bytes_new(page.body.data(), page.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.body.size()));
  webkit_uri_scheme_response_set_status(response, page.status, nullptr);
  webkit_uri_scheme_response_set_content_type(
      response, page.content_type.empty() ? "text/plain" : page.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : page.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response holds its own reference to the stream, and the stream to the bytes; these calls
  // drop only the references made here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

}  // namespace

void register_embedded_scheme(ShellState* state, WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kEmbeddedScheme, uri_scheme_request_cb, state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kEmbeddedScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kEmbeddedScheme);
  // Web content can then neither frame nor link to the shell's own pages.
  webkit_security_manager_register_uri_scheme_as_local(security, kEmbeddedScheme);
}
