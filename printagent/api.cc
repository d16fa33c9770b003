#include "api.h"

#include <curl/curl.h>

#include <strings.h>

#include <algorithm>
#include <cstdlib>

#include "file_io.h"
#include "json_read.h"
#include "json_write.h"
#include "log.h"
#include "utf8.h"

const Error errUnauthorized = makeError("unauthorized (login again with --setup)");
const Error errTemporary = makeError("the server did not take the request");

namespace {
// An error with `text` that errorIs recognises as errTemporary.
Error temporaryError(std::string text) {
  return std::make_shared<const ErrorValue>(ErrorValue{std::move(text), errTemporary});
}
}  // namespace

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

// At most the first n characters (UTF-8 runes; a stray byte counts as one),
// as %.200s cuts.
std::string firstRunes(const std::string& s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; count++) i += runeLength(s, i);
  return s.substr(0, i);
}

// The hosts that never go through a proxy: the user's no_proxy list plus
// loopback, which a proxy could not reach anyway.
std::string noProxyList() {
  std::string list = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return std::string(v) + "," + list;
  }
  return list;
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

API newAPI(const std::string& server, const std::string& token) {
  API api;
  api.Base = withoutTrailingSlashes(server);
  api.Token = token;
  api.http = std::make_shared<HttpConnection>();  // copies share one connection
  return api;
}

Error API::call(const std::string& method, const std::string& path, const nlohmann::json* request,
                const std::function<Error(const nlohmann::json& data)>& decode) {
  if (!http) http = std::make_shared<HttpConnection>();
  CURL* curl = http->curl;
  if (!curl) return makeError("curl: cannot create a handle");

  std::string body;
  if (request) body = writeJSON(*request);
  std::string url = Base + "/api/v1/" + path;

  // Resetting the options keeps the handle's connection cache, so an idle
  // station and a backlog reuse one connection.
  curl_easy_reset(curl);
  Response resp;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Redirects are followed here, not by curl, so that the password and the
  // token never go to another host or from https to plain http.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, http->noProxy.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &resp);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &resp);
  if (method == "GET" && !request) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (request) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    }
  }

  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  std::string auth;
  if (!Token.empty()) {
    auth = "Authorization: Bearer " + Token;
    headers = curl_slist_append(headers, auth.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  CURLcode rc;
  long status = 0;
  Error redirectErr;
  for (int hops = 0;; hops++) {
    rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    if (rc != CURLE_OK || !isRedirect(status) || curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
        !location) {
      break;
    }
    std::string next = location;
    if (hops == 10) {
      redirectErr = makeError("stopped after 10 redirects");
    } else {
      redirectErr = checkRedirect(url, next);
    }
    if (redirectErr) break;
    url = next;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // As browsers do: 307 and 308 repeat the request, the others turn a POST
    // into a GET without body.
    if (status != 307 && status != 308 && method == "POST") curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    resp = Response{};
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (redirectErr) return wrapError(methodTitle(method) + " " + quote(url) + ": ", redirectErr);

  if (rc != CURLE_OK) {
    // Once the response's headers are in, a failure while reading the body
    // (the size cap, the time limit, a dropped connection) only ends the body:
    // what arrived so far is decoded.
    bool bodyFailure = (rc == CURLE_WRITE_ERROR && resp.capped) || (resp.headersDone && status != 0);
    if (!bodyFailure) {
      std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
      while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
      return temporaryError(methodTitle(method) + " " + quote(url) + ": " + detail);
    }
  }

  return readResponse(method, path, status, resp.body, decode);
}

Error readResponse(const std::string& method, const std::string& path, long status, const std::string& body,
                   const std::function<Error(const nlohmann::json& data)>& decode) {
  if (status == 401) return errUnauthorized;

  auto badResponse = [&]() {
    std::string text = method + " " + path + ": HTTP " + std::to_string(status) +
                       ", bad response: " + firstRunes(body, 200);
    return status >= 500 ? temporaryError(text) : makeError(text);
  };
  Result<nlohmann::json> doc = parseJSON(body);
  if (!doc.ok() || !doc.value.is_object()) return badResponse();
  JsonObjectReader env{doc.value, "envelope", nullptr};
  bool ok = false;
  std::string message;
  env.boolean("status", ok);
  env.text("message", message);
  if (env.err) return badResponse();
  if (ok) {
    const nlohmann::json* data = env.find("data");
    if (decode && data && !data->is_null()) return decode(*data);
    return nullptr;
  }
  std::string text = method + " " + path + ": HTTP " + std::to_string(status) + ": " + message;
  return status >= 500 ? temporaryError(text) : makeError(text);
}

Error decodePrinter(const nlohmann::json& j, Printer& out) {
  if (j.is_null()) return nullptr;
  if (Error err = expectObject(j, "a printer")) return err;
  JsonObjectReader r{j, "Printer", nullptr};
  r.integer("id", out.ID);
  r.text("name", out.Name);
  r.text("type", out.Type);
  r.text("address", out.Address);
  r.optionalInteger("station_id", out.StationID);
  r.integer("paper_mm", out.PaperMM);
  r.boolean("auto_print", out.AutoPrint);
  r.boolean("is_default", out.IsDefault);
  return r.err;
}

Error decodeJob(const nlohmann::json& j, Job& out) {
  if (Error err = expectObject(j, "a job")) return err;
  JsonObjectReader r{j, "Job", nullptr};
  r.integer("job_id", out.JobID);
  r.text("source", out.Source);
  r.optionalInteger("ref_id", out.RefID);
  if (const nlohmann::json* p = r.find("printer")) {
    Error err = decodePrinter(*p, out.printer);
    if (err && !r.err) r.err = err;
  }
  r.text("escpos_base64", out.EscposBase64);
  r.text("text_preview", out.TextPreview);
  return r.err;
}

nlohmann::ordered_json printerJSON(const Printer& p) {
  nlohmann::ordered_json j;
  j["id"] = p.ID;
  j["name"] = p.Name;
  j["type"] = p.Type;
  j["address"] = p.Address;
  j["station_id"] = p.StationID ? nlohmann::ordered_json(*p.StationID) : nlohmann::ordered_json(nullptr);
  j["paper_mm"] = p.PaperMM;
  j["auto_print"] = p.AutoPrint;
  j["is_default"] = p.IsDefault;
  return j;
}

Result<LoginResult> API::Login(const std::string& user, const std::string& password) {
  nlohmann::json req = {{"password", password}, {"username", user}};
  LoginResult out;
  Error err = call("POST", "auth/login", &req, [&](const nlohmann::json& data) -> Error {
    if (Error e = expectObject(data, "the login answer")) return e;
    JsonObjectReader r{data, "loginResult", nullptr};
    r.text("token", out.Token);
    if (const nlohmann::json* store = r.find("store"); store && !store->is_null()) {
      if (Error e = expectObject(*store, "the store"); e && !r.err) r.err = e;
      JsonObjectReader s{*store, "storeInfo", nullptr};
      s.text("store_name", out.Store);
      if (s.err && !r.err) r.err = s.err;
    }
    return r.err;
  });
  // A login that hands out no token has not logged anyone in.
  if (!err && out.Token.empty()) err = makeError("POST auth/login: the answer holds no token");
  return {out, err};
}

Result<int64_t> API::RegisterStation(const std::string& name) {
  nlohmann::json req = {{"name", name}, {"platform", "windows"}};
  int64_t id = 0;
  Error err = call("POST", "print/stations", &req, [&](const nlohmann::json& data) -> Error {
    if (Error e = expectObject(data, "the station registration")) return e;
    JsonObjectReader r{data, "registration", nullptr};
    r.integer("id", id);
    return r.err;
  });
  if (!err && id <= 0) err = makeError("POST print/stations: the answer holds no station id");
  return {id, err};
}

Error API::Ping(int64_t stationID) {
  nlohmann::json req = nlohmann::json::object();
  return call("POST", "print/stations/" + std::to_string(stationID) + "/ping", &req, nullptr);
}

Result<std::vector<Printer>> API::Printers(int64_t stationID) {
  std::vector<Printer> list;
  Error err = call("GET", "print/printers?station_id=" + std::to_string(stationID), nullptr,
                   [&](const nlohmann::json& data) -> Error {
                     if (!data.is_array()) {
                       return makeError("json: " + jsonKind(data) + " where a list of printers was expected");
                     }
                     Error first;
                     for (const nlohmann::json& item : data) {
                       Printer p;
                       Error e = decodePrinter(item, p);
                       if (e && !first) first = e;
                       list.push_back(p);
                     }
                     return first;
                   });
  return {list, err};
}

Result<std::optional<Job>> API::NextJob(int64_t stationID) {
  std::optional<Job> job;
  Error err = call("GET", "print/jobs/next?station_id=" + std::to_string(stationID), nullptr,
                   [&](const nlohmann::json& data) -> Error {
                     // An empty object is no job either: a job without a
                     // number cannot be reported back.
                     if (data.is_object() && data.empty()) return nullptr;
                     Job j;
                     Error e = decodeJob(data, j);
                     // A job that does not decode but whose number could be
                     // read is still handed out, so that it can be reported
                     // failed; otherwise the server offers it again forever.
                     if (!e || j.JobID != 0) job = j;
                     return e;
                   });
  return {job, err};
}

Error API::Done(int64_t jobID, bool printed, const std::string& errorText) {
  nlohmann::json req = {{"error", errorText}, {"status", printed ? "printed" : "failed"}};
  return call("POST", "print/jobs/" + std::to_string(jobID) + "/done", &req, nullptr);
}

Error API::TestPage(int64_t printerID) {
  nlohmann::json req = {{"printer_id", printerID}, {"source", "test"}};
  return call("POST", "print/jobs", &req, nullptr);
}

Result<Printer> API::AddPrinter(const PrinterRegistration& reg) {
  nlohmann::json req = {{"address", reg.Address},     {"auto_print", reg.AutoPrint}, {"is_default", reg.IsDefault},
                        {"name", reg.Name},           {"paper_mm", reg.PaperMM},     {"station_id", reg.StationID},
                        {"type", reg.Type}};
  Printer p;
  Error err = call("POST", "print/printers", &req, [&](const nlohmann::json& data) { return decodePrinter(data, p); });
  return {p, err};
}
