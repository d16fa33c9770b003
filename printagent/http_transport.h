#pragma once
// One HTTP request over a kept-alive connection: the body sent as JSON, the
// bearer token, a total time limit, a body cap of 8 MiB, and redirects
// followed only to the same host and port (never from https to http), so the
// password and the token go nowhere else; plain http only to this PC itself.
// Proxies as the desktop sets them (proxy_resolver.h), never for loopback.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "error.h"

struct HttpConnection;  // one libcurl handle, kept alive across requests

/// A new connection; copies of the pointer share it (one request at a time).
std::shared_ptr<HttpConnection> newHttpConnection();

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string url;
  const std::string* body = nullptr;  // JSON text, or null for none
  std::string token;                  // bearer token; empty sends none
  std::chrono::milliseconds timeout{20000};  // connect, request, headers and body
  /// When set and true, the request ends at once (the agent is stopping).
  std::function<bool()> stopped;
};

/// Why a request has no answer that can be read.
enum class HttpFailure {
  None,
  Unanswered,            // not reached, or the transfer failed before the answer's headers
  CertificateTime,       // the certificate is not valid yet or has expired: the PC's clock may be wrong
  CertificateUntrusted,  // a certificate the system does not trust, or for another host
  Redirect,              // a redirect elsewhere was refused
  PlainHttp,             // plain http to a host other than this PC was refused
  Stopped,               // ended by `stopped`
};

/// The answer, or why there is none: `err` names the method and URL
/// ("Get \"URL\": ...") and `failure` its kind. Once the headers are in, a
/// failure while reading the body (the size cap, the time limit, a dropped
/// connection) only ends the body.
struct HttpReply {
  long status = 0;
  std::string body;
  Error err;
  HttpFailure failure = HttpFailure::None;
};

HttpReply httpRequest(HttpConnection& http, const HttpRequest& req);

/// Whether a request to `from` may follow a redirect to `to`: only to the same
/// host and port, never from https to http (http to https on the same host is
/// fine). Error: "redirect to \"TO\" refused: REASON" (TO quoted as quote() does).
Error checkRedirect(const std::string& from, const std::string& to);

/// Plain http only to this PC (127.0.0.0/8, ::1, localhost): anywhere else
/// the password and the token would cross the network readable. Error:
/// "plain http to HOST refused: the password and the token would cross the
/// network unencrypted; use https://".
Error checkPlainHttp(const std::string& url);
