#pragma once
// The client of the point-of-sale server's print API: every request goes
// through `call`, which speaks JSON below base + "/api/v1/" (over
// http_transport.h), and reads the response envelope {status, data, message}.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"
#include "http_transport.h"

/// A printer registered on the server for a station.
struct Printer {
  int64_t id = 0;
  std::string name;
  std::string type;     // "lan", "usb", "windows", "bluetooth"
  std::string address;  // host[:port] for "lan", else a CUPS queue name
  std::optional<int64_t> stationID;
  int64_t paperMM = 0;
  bool autoPrint = false;
  bool isDefault = false;
};

/// A print job queued on the server.
struct Job {
  int64_t jobID = 0;
  std::string source;
  std::optional<int64_t> refID;
  Printer printer;
  std::string escposBase64;
  std::string textPreview;
};

/// What a login returns.
struct LoginResult {
  std::string token;
  std::string store;
};

/// What addPrinter registers; written as a map, so members go out in
/// ascending name order.
struct PrinterRegistration {
  std::string address;
  bool autoPrint = false;
  bool isDefault = false;
  std::string name;
  int64_t paperMM = 80;
  int64_t stationID = 0;
  std::string type;
};

/// The one error for HTTP 401, recognised by identity (errorIs).
/// Text: "unauthorized (login again with --setup)".
extern const Error errUnauthorized;

/// The causes (recognised by errorIs; the error's own text is left as it is)
/// that say what stands between the agent and the print service:
/// errTemporary: not reached, the time limit, HTTP 5xx or 429, so the same
/// request may well succeed later;
extern const Error errTemporary;
/// errStationGone: HTTP 404 in the print API's own envelope (the station was
/// deleted on the server);
extern const Error errStationGone;
/// errNotPrintService: an answer that is not the print API's (a Wi-Fi login
/// page, a redirect to another host, another server's error page);
extern const Error errNotPrintService;
/// errCertificateTime: a certificate not valid yet or expired (the PC's clock
/// may be wrong); errCertificateUntrusted: one the system does not trust;
extern const Error errCertificateTime;
extern const Error errCertificateUntrusted;
/// errPlainHttp: plain http to another host refused; errStopped: the agent is
/// stopping.
extern const Error errPlainHttp;
extern const Error errStopped;

/// The server client of one action. Copies share the connection.
struct API {
  std::string base;   // server URL without trailing "/"
  std::string token;  // bearer token, empty before login
  /// Total limit per request (connect, request, headers and body).
  std::chrono::milliseconds timeout{20000};
  std::shared_ptr<HttpConnection> http;
  /// When set and true, a request under way ends at once (errStopped).
  std::function<bool()> stopped;

  /// One request: `request` (or null for no body) is written as compact JSON,
  /// `decode` (or empty) receives `data` when the envelope says success and
  /// data is present and not null. Returns the transport error, errUnauthorized
  /// for HTTP 401, "%s %s: HTTP %d, bad response: %.200s" when the body is not
  /// an envelope, "%s %s: HTTP %d: %s" when status is not true, or decode's
  /// error; the server's texts in them as one clean line. The causes above
  /// say which.
  Error call(const std::string& method, const std::string& path, const nlohmann::json* request,
             const std::function<Error(const nlohmann::json& data)>& decode);

  /// A success without a token is the error "POST auth/login: the answer holds no token".
  Result<LoginResult> login(const std::string& user, const std::string& password);
  /// Returns the new station number; a success without a positive one is the
  /// error "POST print/stations: the answer holds no station id".
  Result<int64_t> registerStation(const std::string& name);
  Error ping(int64_t stationID);
  /// A null list comes back empty.
  Result<std::vector<Printer>> printers(int64_t stationID);
  /// No job (data null, absent or empty) comes back as nullopt without error.
  /// A job that does not decode comes back with the decoding error, and with
  /// what could be read of it when its job_id could be read (else nullopt).
  Result<std::optional<Job>> nextJob(int64_t stationID);
  Error done(int64_t jobID, bool printed, const std::string& errorText);
  Error testPage(int64_t printerID);
  Result<Printer> addPrinter(const PrinterRegistration& reg);
};

/// The second half of API::call: reads a response of HTTP `status` with
/// `body` to the request `method` `path`, with the same results.
Error readResponse(const std::string& method, const std::string& path, long status, const std::string& body,
                   const std::function<Error(const nlohmann::json& data)>& decode);

/// A client for `server` (every trailing "/" removed) with `token`.
API newAPI(const std::string& server, const std::string& token);

/// Decoding and encoding of the wire records (member names matched without
/// regard to letter case; errors as text).
Error decodePrinter(const nlohmann::json& j, Printer& out);
Error decodeJob(const nlohmann::json& j, Job& out);
/// A printer in field order, as the listings write it.
nlohmann::ordered_json printerJSON(const Printer& p);
