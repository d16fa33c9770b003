#include "setup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "api.h"
#include "config.h"
#include "terminal_echo.h"
#include "file_io.h"
#include "log.h"

namespace {

std::string hostName() {
  // The zeroed buffer with one byte held back keeps the name terminated even when gethostname cuts
  // it off at 255 bytes.
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

// A failed login as the one pairing the PC needs to hear it: only the
// server's own refusal is a wrong password; a Wi-Fi login page, a clock or
// a certificate, or no answer at all are something else to put right.
Error loginError(const Error& err) {
  if (errorIs(err, errNotPrintService)) {
    return wrapError("the server address answers with a page that is not the Tillwise print service "
                     "(a Wi-Fi or network login page?): ",
                     err);
  }
  if (errorIs(err, errCertificateTime)) {
    return wrapError("the server's certificate is not valid at this PC's date and time (is the clock right?): ", err);
  }
  if (errorIs(err, errCertificateUntrusted)) return wrapError("the server's certificate is not trusted: ", err);
  return wrapError("login failed: ", err);
}

}  // namespace

std::string readLine(LineReader& in) {
  for (;;) {
    size_t nl = in.buffered.find('\n');
    if (nl != std::string::npos) {
      std::string line = in.buffered.substr(0, nl + 1);
      in.buffered.erase(0, nl + 1);
      return line;
    }
    // A last line without a line feed is handed out once. The swap empties the buffer, so later
    // calls return an empty string without reading again.
    if (in.eof) {
      std::string rest;
      rest.swap(in.buffered);
      return rest;
    }
    char buf[4096];
    ssize_t n = ::read(in.fd, buf, sizeof buf);
    // A signal can interrupt the read before any byte arrives, which must not count as the end of
    // input.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      in.eof = true;
      continue;
    }
    in.buffered.append(buf, static_cast<size_t>(n));
  }
}

std::string prompt(LineReader& in, const std::string& label, const std::string& def) {
  writeOut(def.empty() ? label + ": " : label + " [" + def + "]: ");
  std::string answer = trimSpace(readLine(in));
  return answer.empty() ? def : answer;
}

std::string readPassword(LineReader& in) {
  writeOut("Password: ");
  // The result is empty when echo was not switched off, as with piped input, and then there is
  // nothing to restore.
  std::function<void()> restore = echoOff();
  std::string line = readLine(in);
  if (restore) {
    restore();
    writeOut("\n");
  }
  return trimSpace(line);
}

Error setup(const std::string& configPath, const std::string& serverArg, const std::string& userArg,
            const std::string& passwordArg, const std::string& stationArg) {
  // Finding out only after the login that the file cannot be written would
  // leave a station registered on the server that no PC uses.
  if (Error err = checkConfigWritable(configPath)) return err;
  // A missing or broken file only means there are no defaults to offer.
  Config prev = loadConfig(configPath).value;
  LineReader in;

  std::string server = serverArg;
  if (server.empty()) {
    server = prompt(in, "Server URL (e.g. " KASSORA_AGENT_EXAMPLE_SERVER ")", prev.server);
  }
  std::string user = userArg;
  if (user.empty()) user = prompt(in, "Username or email", "");
  std::string password = passwordArg;
  if (password.empty()) password = readPassword(in);
  std::string station = stationArg;
  if (station.empty()) {
    station = prompt(in, "Station name (this PC)", prev.stationName.empty() ? hostName() : prev.stationName);
  }

  // Before the password goes anywhere.
  if (Error err = checkPlainHttp(withoutTrailingSlashes(server))) return err;
  API api = newAPI(server, "");
  Result<LoginResult> login = api.login(user, password);
  if (!login.ok()) return loginError(login.err);
  api.token = login.value.token;

  // The station stays only on the same server (as typed) and the same store;
  // anything else pairs this PC anew.
  int64_t stationID = prev.stationID;
  if (!(prev.stationID != 0 && server == prev.server && login.value.store == prev.store)) {
    Result<int64_t> reg = api.registerStation(station);
    if (!reg.ok()) return wrapError("register station: ", reg.err);
    stationID = reg.value;
  }

  Config cfg;
  cfg.server = withoutTrailingSlashes(server);
  cfg.token = login.value.token;
  cfg.stationID = stationID;
  cfg.stationName = station;
  cfg.store = login.value.store;
  cfg.pollSeconds = 2;
  cfg.searchSubnets = prev.searchSubnets;  // where this shop's printers are, whoever pairs
  cfg.holdMinutes = prev.holdMinutes;      // how long this shop's printers may hold a receipt
  if (Error err = saveConfig(configPath, cfg)) return err;

  writeOut(strprintf("OK: logged in to %s, station #%lld (%s). Config: %s\n", quote(cfg.store).c_str(),
                     static_cast<long long>(stationID), station.c_str(), configPath.c_str()));
  writeOut("Next: --list-printers, then --add-printer \"<name>\" --auto (or --add-lan IP:9100 --auto)\n");
  return nullptr;
}
