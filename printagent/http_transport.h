#pragma once
// One HTTP request over a kept-alive connection: the body sent as JSON, the
// bearer token, a total time limit, a body cap of 8 MiB, and redirects
// followed only to the same host and port (never from https to http), so the
// password and the token go nowhere else. Proxies as the environment sets
// them, never for loopback.

#include <chrono>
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
};

/// The answer, or why there is none: `err` names the method and URL
/// ("Get \"URL\": ..."); `unanswered` when the server was not reached or
/// the transfer failed before the answer's headers, so that the same request
/// may well succeed later. Once the headers are in, a failure while reading
/// the body (the size cap, the time limit, a dropped connection) only ends
/// the body.
struct HttpReply {
  long status = 0;
  std::string body;
  Error err;
  bool unanswered = false;
};

HttpReply httpRequest(HttpConnection& http, const HttpRequest& req);

/// Whether a request to `from` may follow a redirect to `to`: only to the same
/// host and port, never from https to http (http to https on the same host is
/// fine). Error: "redirect to \"TO\" refused: REASON" (TO quoted as quote() does).
Error checkRedirect(const std::string& from, const std::string& to);
