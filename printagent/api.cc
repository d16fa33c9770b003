#include "api.h"

#include "file_io.h"
#include "json_read.h"
#include "json_write.h"
#include "log.h"

const Error errUnauthorized = makeError("unauthorized (login again with --setup)");
const Error errTemporary = makeError("the server did not take the request");
const Error errStationGone = makeError("the server no longer knows this station");
const Error errNotPrintService = makeError("the answer is not the print service's");
const Error errCertificateTime = makeError("the server's certificate is not valid at the PC's date and time");
const Error errCertificateUntrusted = makeError("the server's certificate is not trusted");
const Error errPlainHttp = makeError("plain http to another computer refused");
const Error errStopped = makeError("the agent is stopping");

namespace {
// An error with `text` that errorIs recognises as `cause`.
Error causedBy(std::string text, const Error& cause) {
  return std::make_shared<const ErrorValue>(ErrorValue{std::move(text), cause});
}

const Error& causeOf(HttpFailure f) {
  switch (f) {
    case HttpFailure::CertificateTime: return errCertificateTime;
    case HttpFailure::CertificateUntrusted: return errCertificateUntrusted;
    case HttpFailure::Redirect: return errNotPrintService;
    case HttpFailure::PlainHttp: return errPlainHttp;
    case HttpFailure::Stopped: return errStopped;
    case HttpFailure::None:
    case HttpFailure::Unanswered: break;
  }
  return errTemporary;
}

// Statuses after which the same request may well succeed later.
bool temporaryStatus(long status) { return status >= 500 || status == 429 || status == 408; }

}  // namespace

API newAPI(const std::string& server, const std::string& token) {
  API api;
  // call() appends "/api/v1/", so a slash left at the end here would be doubled in every URL.
  api.base = withoutTrailingSlashes(server);
  api.token = token;
  api.http = newHttpConnection();  // copies share one connection
  return api;
}

Error API::call(const std::string& method, const std::string& path, const nlohmann::json* request,
                const std::function<Error(const nlohmann::json& data)>& decode) {
  if (!http) http = newHttpConnection();
  std::string body;
  if (request) body = writeJSON(*request);
  HttpReply reply =
      httpRequest(*http, {method, base + "/api/v1/" + path, request ? &body : nullptr, token, timeout, stopped});
  if (reply.err) return causedBy(errorText(reply.err), causeOf(reply.failure));
  return readResponse(method, path, reply.status, reply.body, decode);
}

Error readResponse(const std::string& method, const std::string& path, long status, const std::string& body,
                   const std::function<Error(const nlohmann::json& data)>& decode) {
  if (status == 401) return errUnauthorized;

  // Not the print API speaking: an overloaded or broken server, or a page
  // of something in between (a Wi-Fi login, a filter, another server).
  auto badResponse = [&]() {
    std::string text = method + " " + path + ": HTTP " + std::to_string(status) +
                       ", bad response: " + oneLine(body, 200);
    return causedBy(text, temporaryStatus(status) ? errTemporary : errNotPrintService);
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
  std::string text = method + " " + path + ": HTTP " + std::to_string(status) + ": " + oneLine(message, 2000);
  if (temporaryStatus(status)) return causedBy(text, errTemporary);
  if (status == 404) return causedBy(text, errStationGone);
  return makeError(text);
}

Error decodePrinter(const nlohmann::json& j, Printer& out) {
  // A null printer is accepted and leaves `out` as it was, for instance in a job whose "printer"
  // is null.
  if (j.is_null()) return nullptr;
  if (Error err = expectObject(j, "a printer")) return err;
  JsonObjectReader r{j, "Printer", nullptr};
  r.integer("id", out.id);
  r.text("name", out.name);
  r.text("type", out.type);
  r.text("address", out.address);
  r.optionalInteger("station_id", out.stationID);
  r.integer("paper_mm", out.paperMM);
  r.boolean("auto_print", out.autoPrint);
  r.boolean("is_default", out.isDefault);
  return r.err;
}

Error decodeJob(const nlohmann::json& j, Job& out) {
  if (Error err = expectObject(j, "a job")) return err;
  JsonObjectReader r{j, "Job", nullptr};
  r.integer("job_id", out.jobID);
  r.text("source", out.source);
  r.optionalInteger("ref_id", out.refID);
  if (const nlohmann::json* p = r.find("printer")) {
    Error err = decodePrinter(*p, out.printer);
    // The earliest error is the one kept, and a bad printer does not stop the remaining job fields
    // from being read.
    if (err && !r.err) r.err = err;
  }
  r.text("escpos_base64", out.escposBase64);
  r.text("text_preview", out.textPreview);
  return r.err;
}

// Uses ordered_json so that the keys come out in the order assigned here; plain nlohmann::json
// would sort them by name.
nlohmann::ordered_json printerJSON(const Printer& p) {
  nlohmann::ordered_json j;
  j["id"] = p.id;
  j["name"] = p.name;
  j["type"] = p.type;
  j["address"] = p.address;
  // A printer without a station is written with an explicit null, so the key is present either
  // way.
  j["station_id"] = p.stationID ? nlohmann::ordered_json(*p.stationID) : nlohmann::ordered_json(nullptr);
  j["paper_mm"] = p.paperMM;
  j["auto_print"] = p.autoPrint;
  j["is_default"] = p.isDefault;
  return j;
}

Result<LoginResult> API::login(const std::string& user, const std::string& password) {
  nlohmann::json req = {{"password", password}, {"username", user}};
  LoginResult out;
  Error err = call("POST", "auth/login", &req, [&](const nlohmann::json& data) -> Error {
    if (Error e = expectObject(data, "the login answer")) return e;
    JsonObjectReader r{data, "loginResult", nullptr};
    r.text("token", out.token);
    if (const nlohmann::json* store = r.find("store"); store && !store->is_null()) {
      // A malformed store fails the whole login even though the token was read, and an error
      // already found in the token takes precedence.
      if (Error e = expectObject(*store, "the store"); e && !r.err) r.err = e;
      JsonObjectReader s{*store, "storeInfo", nullptr};
      s.text("store_name", out.store);
      if (s.err && !r.err) r.err = s.err;
    }
    return r.err;
  });
  // A login that hands out no token has not logged anyone in.
  if (!err && out.token.empty()) err = makeError("POST auth/login: the answer holds no token");
  return {out, err};
}

Result<int64_t> API::registerStation(const std::string& name) {
  nlohmann::json req = {{"name", name}, {"platform", "windows"}};
  int64_t id = 0;
  Error err = call("POST", "print/stations", &req, [&](const nlohmann::json& data) -> Error {
    if (Error e = expectObject(data, "the station registration")) return e;
    JsonObjectReader r{data, "registration", nullptr};
    r.integer("id", id);
    return r.err;
  });
  // The id stays 0 when "data" was null, so a success without a usable id becomes an error here;
  // negative ids are refused too.
  if (!err && id <= 0) err = makeError("POST print/stations: the answer holds no station id");
  return {id, err};
}

Error API::ping(int64_t stationID) {
  // An explicit empty object sends "{}"; a default-constructed json value would be written as
  // null.
  nlohmann::json req = nlohmann::json::object();
  return call("POST", "print/stations/" + std::to_string(stationID) + "/ping", &req, nullptr);
}

Result<std::vector<Printer>> API::printers(int64_t stationID) {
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
                       // One bad entry does not end the loop. If the second of three fails to
                       // decode, the list still has three elements, the second perhaps half
                       // filled, and the second's error is returned with it.
                       if (e && !first) first = e;
                       list.push_back(p);
                     }
                     return first;
                   });
  return {list, err};
}

// Job and error can both be set, so a caller that stops at the error would miss a job it has to
// report as failed. No job and no error means that the queue had nothing to offer.
Result<std::optional<Job>> API::nextJob(int64_t stationID) {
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
                     if (!e || j.jobID != 0) job = j;
                     return e;
                   });
  return {job, err};
}

// A 5xx refusal or a missing answer comes back as errTemporary, which lets the caller tell a
// report worth repeating from one the server rejected.
Error API::done(int64_t jobID, bool printed, const std::string& errorText) {
  nlohmann::json req = {{"error", errorText}, {"status", printed ? "printed" : "failed"}};
  return call("POST", "print/jobs/" + std::to_string(jobID) + "/done", &req, nullptr);
}

// Only asks the server to create a job with source "test"; nothing is printed by this call.
Error API::testPage(int64_t printerID) {
  nlohmann::json req = {{"printer_id", printerID}, {"source", "test"}};
  return call("POST", "print/jobs", &req, nullptr);
}

Result<Printer> API::addPrinter(const PrinterRegistration& reg) {
  nlohmann::json req = {{"address", reg.address},     {"auto_print", reg.autoPrint}, {"is_default", reg.isDefault},
                        {"name", reg.name},           {"paper_mm", reg.paperMM},     {"station_id", reg.stationID},
                        {"type", reg.type}};
  Printer p;
  // Success with "data" null leaves `p` untouched and returns it without an error.
  Error err = call("POST", "print/printers", &req, [&](const nlohmann::json& data) { return decodePrinter(data, p); });
  return {p, err};
}
