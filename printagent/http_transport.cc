#include "http_transport.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <strings.h>

#include <algorithm>
#include <cstdlib>

#include "log.h"
#include "proxy_resolver.h"

namespace {

// Bytes of a response body beyond this are not read.
constexpr size_t kMaxBody = 8 << 20;

struct Response {
  std::string body;
  bool capped = false;        // the body reached kMaxBody and reading stopped
  bool headersDone = false;   // the final response's header block arrived
  long long expected = 0;     // its Content-Length, when it gave one
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  Response* r = static_cast<Response*>(user);
  size_t len = size * n;
  if (r->body.empty() && r->expected > 0) {
    // One allocation of the announced size instead of doubling up to it,
    // which would hold the old and the new copy at once.
    r->body.reserve(std::min(static_cast<size_t>(r->expected), kMaxBody));
  }
  size_t room = kMaxBody - r->body.size();
  if (len > room) {
    r->body.append(data, room);
    r->capped = true;
    return 0;  // stops the transfer
  }
  r->body.append(data, len);
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  Response* r = static_cast<Response*>(user);
  size_t len = size * n;
  std::string line(data, len);
  if (line.rfind("HTTP/", 0) == 0) {
    r->headersDone = false;
    r->expected = 0;
  }
  if (line.size() > 15 && strncasecmp(line.c_str(), "content-length:", 15) == 0) {
    r->expected = std::strtoll(line.c_str() + 15, nullptr, 10);
  }
  if (line == "\r\n" || line == "\n") r->headersDone = true;
  return len;
}

// A request's method as its errors name it: Get "URL": ...
std::string methodTitle(const std::string& method) {
  std::string t;
  for (size_t i = 0; i < method.size(); i++) {
    char c = method[i];
    t += (i == 0) ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return t;
}

// The hosts that never go through a proxy: the user's no_proxy list plus
// loopback, which a proxy could not reach anyway. "*" alone is every host
// (libcurl takes it only on its own).
std::string noProxyList() {
  std::string list = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* v = std::getenv(name);
    if (v && std::string(v) == "*") return "*";
    if (v && *v) return std::string(v) + "," + list;
  }
  return list;
}

// X509_V_ERR_CERT_NOT_YET_VALID and X509_V_ERR_CERT_HAS_EXPIRED, as
// CURLINFO_SSL_VERIFYRESULT gives them with OpenSSL.
constexpr long kCertNotYetValid = 9;
constexpr long kCertExpired = 10;

bool isLoopbackHost(std::string host) {
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// The parts of a URL that decide where a request goes.
struct Origin {
  std::string scheme, host, port;
};

bool parseOrigin(const std::string& url, Origin& out) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  auto part = [&](CURLUPart which, unsigned flags, std::string& into) {
    char* text = nullptr;
    if (ok && curl_url_get(u, which, &text, flags) == CURLUE_OK) {
      into = text;
    } else {
      ok = false;
    }
    curl_free(text);
  };
  part(CURLUPART_SCHEME, 0, out.scheme);
  part(CURLUPART_HOST, 0, out.host);
  part(CURLUPART_PORT, CURLU_DEFAULT_PORT, out.port);
  curl_url_cleanup(u);
  for (char& c : out.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ok;
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Error checkPlainHttp(const std::string& url) {
  Origin o;
  if (!parseOrigin(url, o) || o.scheme != "http" || isLoopbackHost(o.host)) return nullptr;
  return makeError("plain http to " + o.host +
                   " refused: the password and the token would cross the network unencrypted; use https://");
}

Error checkRedirect(const std::string& from, const std::string& to) {
  Origin a, b;
  if (!parseOrigin(from, a) || !parseOrigin(to, b) || (b.scheme != "http" && b.scheme != "https")) {
    return makeError("redirect to " + quote(to) + " refused: not an http address");
  }
  if (a.scheme == "https" && b.scheme == "http") return makeError("redirect to " + quote(to) + " refused: https to http");
  if (a.host != b.host) return makeError("redirect to " + quote(to) + " refused: another host");
  bool upgrade = a.scheme == "http" && b.scheme == "https" && a.port == "80" && b.port == "443";
  if (a.port != b.port && !upgrade) return makeError("redirect to " + quote(to) + " refused: another port");
  return nullptr;
}

struct HttpConnection {
  CURL* curl = nullptr;
  // Read from the environment when the connection is made.
  std::string noProxy = noProxyList();
  ProxyResolver proxies;
  // libcurl counts its users (safe on any thread since 7.84): the last
  // connection to go releases what it set up.
  HttpConnection() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    curl = curl_easy_init();
  }
  ~HttpConnection() {
    if (curl) curl_easy_cleanup(curl);
    curl_global_cleanup();
  }
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;
};

std::shared_ptr<HttpConnection> newHttpConnection() { return std::make_shared<HttpConnection>(); }

namespace {

// The proxy the desktop names for `url`; without libproxy libcurl reads the
// environment itself.
void setProxy(HttpConnection& http, const std::string& url) {
  Origin o;
  if (!parseOrigin(url, o)) return;
  if (std::optional<std::string> proxy = proxyFor(http.proxies, o.scheme, o.host, o.port)) {
    curl_easy_setopt(http.curl, CURLOPT_PROXY, proxy->c_str());
  }
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const HttpRequest* req = static_cast<const HttpRequest*>(user);
  return req->stopped && req->stopped() ? 1 : 0;
}

// The options of one request; the handle's connection cache stays.
void setRequestOptions(HttpConnection& http, const HttpRequest& req, Response& resp, char* errbuf) {
  CURL* curl = http.curl;
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // The certificate authorities OpenSSL's own variable names, in place of the
  // system's (a shop's own authority; a test's).
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
  // Redirects are followed here, not by curl, so that the password and the
  // token never go to another host or from https to plain http.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, http.noProxy.c_str());
  setProxy(http, req.url);
  if (req.stopped) {
    // Called about once a second while a server keeps silent.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &req);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &resp);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &resp);
  if (req.method == "GET" && !req.body) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (req.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body->c_str());
  } else if (req.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
  }
}

curl_slist* requestHeaders(const std::string& token) {
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  if (!token.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  return headers;
}

// Performs the request and follows the redirects that checkRedirect allows,
// ten at most; `url` ends as the last one asked. The redirect's error, if any.
Error performFollowingRedirects(HttpConnection& http, const std::string& method, std::string& url, Response& resp,
                                CURLcode& rc, long& status) {
  CURL* curl = http.curl;
  for (int hops = 0;; hops++) {
    rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    if (rc != CURLE_OK || !isRedirect(status) || curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
        !location) {
      return nullptr;
    }
    std::string next = location;
    if (hops == 10) return makeError("stopped after 10 redirects");
    if (Error err = checkRedirect(url, next)) return err;
    url = next;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    setProxy(http, url);
    // As browsers do: 307 and 308 repeat the request, the others turn a POST
    // into a GET without body.
    if (status != 307 && status != 308 && method == "POST") curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    resp = Response{};
  }
}

// What a failed transfer means for the one who reads it.
HttpFailure failureOf(CURL* curl, CURLcode rc) {
  if (rc == CURLE_ABORTED_BY_CALLBACK) return HttpFailure::Stopped;
  if (rc != CURLE_PEER_FAILED_VERIFICATION) return HttpFailure::Unanswered;
  long verify = 0;
  curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify);
  return verify == kCertNotYetValid || verify == kCertExpired ? HttpFailure::CertificateTime
                                                              : HttpFailure::CertificateUntrusted;
}

}  // namespace

HttpReply httpRequest(HttpConnection& http, const HttpRequest& req) {
  HttpReply reply;
  if (!http.curl) {
    reply.err = makeError("curl: cannot create a handle");
    return reply;
  }
  std::string title = methodTitle(req.method) + " " + quote(req.url) + ": ";
  if (Error err = checkPlainHttp(req.url)) {
    reply.err = wrapError(title, err);
    reply.failure = HttpFailure::PlainHttp;
    return reply;
  }
  if (req.stopped && req.stopped()) {
    reply.err = makeError(title + "stopped");
    reply.failure = HttpFailure::Stopped;
    return reply;
  }
  Response resp;
  char errbuf[CURL_ERROR_SIZE] = {0};
  setRequestOptions(http, req, resp, errbuf);
  curl_slist* headers = requestHeaders(req.token);
  curl_easy_setopt(http.curl, CURLOPT_HTTPHEADER, headers);
  std::string url = req.url;
  CURLcode rc = CURLE_OK;
  long status = 0;
  Error redirectErr = performFollowingRedirects(http, req.method, url, resp, rc, status);
  curl_easy_setopt(http.curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (redirectErr) {
    reply.err = wrapError(methodTitle(req.method) + " " + quote(url) + ": ", redirectErr);
    reply.failure = HttpFailure::Redirect;
    return reply;
  }
  // Once the response's headers are in, a failure while reading the body
  // (the size cap, the time limit, a dropped connection) only ends the body:
  // what arrived so far is decoded.
  bool bodyFailure = (rc == CURLE_WRITE_ERROR && resp.capped) || (resp.headersDone && status != 0);
  if (rc != CURLE_OK && !bodyFailure) {
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    reply.err = makeError(methodTitle(req.method) + " " + quote(url) + ": " + detail);
    reply.failure = failureOf(http.curl, rc);
    return reply;
  }
  reply.status = status;
  reply.body = std::move(resp.body);
  return reply;
}
