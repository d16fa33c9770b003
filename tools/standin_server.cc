/*
 * Runs a local HTTP server that plays the print API: a client logs in for a token, registers
 * stations and printers, polls for jobs and reports their outcome. The shared state sits in one
 * Standin behind its mutex, which request handlers, the saver thread and the public functions take
 * in turn. A job is made by queueJobsLocked and addJob, waits in its station's queue, is leased
 * out by a poll through nextJob and ends with a done report. Changes worth keeping set dirty, and
 * the saver then writes the state as JSON. Queued faults replace normal API answers before a
 * request is handled.
 */
#include "standin_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "escpos.h"
#include "standin_page.h"

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The data file stores salt and hash but not this count. After a change here, users loaded from an
// older file can no longer log in, except the one that startStandin sets anew.
constexpr int kPbkdf2Iterations = 20000;

struct StoreRec {
  int64_t id = 0;
  std::string name;
};

struct UserRec {
  std::string username;
  int64_t store_id = 0;
  std::string salt;  // hex
  std::string hash;  // hex PBKDF2-HMAC-SHA256 of the password
};

// What a bearer token stands for. The store id limits its holder to the stations, printers and
// jobs of that store.
struct TokenRec {
  int64_t store_id = 0;
  std::string username;
};

struct StationRec {
  int64_t id = 0;
  int64_t store_id = 0;
  std::string name;
  std::string platform;
  int64_t pings = 0;
  std::string last_ping;  // local time of the latest heartbeat
};

struct PrinterRec {
  int64_t id = 0;
  int64_t store_id = 0;
  std::string name;
  std::string type;
  std::string address;
  // Registration through the API sets it, but a data file may hold null. queueJobsLocked gives no
  // job to a printer without a station.
  std::optional<int64_t> station_id;
  int64_t paper_mm = 80;
  bool auto_print = false;
  bool is_default = false;
};

// The status goes from queued to printing when a poll hands the job out, and to printed or failed
// when a report arrives. A printing job whose lease has run out keeps that status and is simply
// offered again.
struct JobRec {
  int64_t id = 0;
  int64_t station_id = 0;
  int64_t printer_id = 0;
  std::string source;
  std::optional<int64_t> ref_id;
  std::string escpos_base64;
  // Size of the raw printer bytes, before base64 makes them a third longer.
  size_t bytes = 0;
  std::string text_preview;
  std::string status = "queued";
  std::string error;
  // Raised by each poll that hands the job out, so a value above 1 shows that it was offered
  // again.
  int offers = 0;
  int reports = 0;
  // Has a meaning while the status is printing. It is not saved, because a steady clock reading
  // cannot be carried over to another run of the machine.
  Clock::time_point lease_until{};
};

// Writes two lower-case digits per byte, high half first, so the byte 0xAF becomes af and the text
// is twice as long as the input.
std::string hexOf(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

std::string randomHex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(bytes)) != 1) {
    // No randomness means no safe tokens; nothing sensible can continue.
    std::fprintf(stderr, "standin: no random bytes available\n");
    std::abort();
  }
  return hexOf(buf.data(), bytes);
}

// Gives the key under which a token is stored. handleLogin and authorize both go through here; if
// one of them hashed differently, no token would be found again.
std::string sha256Hex(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  return hexOf(md, len);
}

// The salt goes in as its hex text, not as the bytes that text stands for. Decoding it first would
// give other hashes and shut out the users in existing data files.
std::string passwordHash(const std::string& password, const std::string& salt) {
  unsigned char out[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                    kPbkdf2Iterations, EVP_sha256(), sizeof out, out);
  return hexOf(out, sizeof out);
}

// CRYPTO_memcmp needs equal lengths, hence the size test first. Its running time does not depend
// on where the texts differ, so it tells nothing about how much of a hash matched.
bool sameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Uses localtime_r because handlers run on several threads and plain localtime shares one buffer
// among them. The result has to fit in 63 characters; the longest format used here makes 19.
std::string localTime(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

std::string envelope(bool ok, const json& data, const std::string& message) {
  json env = {{"status", ok}, {"data", data}, {"message", message}};
  return env.dump();
}

// With the charset named, the HTTP library leaves the body uncompressed: its
// brotli at top quality costs tens of milliseconds per job on loopback.
constexpr const char* kJsonType = "application/json; charset=utf-8";

// The HTTP status and the envelope's own status are separate: a refused login can go out as HTTP
// 200 with status false.
void answer(httplib::Response& res, int http_status, bool ok, const json& data, const std::string& message) {
  res.status = http_status;
  res.set_content(envelope(ok, data, message), kJsonType);
}

void fail(httplib::Response& res, int http_status, const std::string& message) {
  answer(res, http_status, false, nullptr, message);
}

// Typed reads of request members; a member of the wrong type counts as absent.
std::optional<std::string> textField(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A number written with a fraction, such as 80.0, is not an integer to the JSON library and counts
// as absent too.
std::optional<int64_t> intField(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

std::optional<bool> boolField(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Serves both the API and the data file. loadState reads these member names back, so renaming one
// changes the protocol and makes existing files unreadable.
json printerJson(const PrinterRec& p) {
  return {{"id", p.id},
          {"name", p.name},
          {"type", p.type},
          {"address", p.address},
          {"station_id", p.station_id ? json(*p.station_id) : json(nullptr)},
          {"paper_mm", p.paper_mm},
          {"auto_print", p.auto_print},
          {"is_default", p.is_default}};
}

// Takes digits alone, without sign or blanks. Eighteen digits stay below the int64_t limit of
// about 9.2e18, so the sum cannot overflow. For 42 it goes 4, then 4 * 10 + 2.
std::optional<int64_t> parseId(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// A receipt of about `size` bytes, for load tests that need big jobs.
std::string fillerReceipt(size_t size, int64_t job_number) {
  using namespace std::string_literals;
  // The literals are split after \x1b because a following a or d would be read as another hex
  // digit. The s suffix keeps the zero byte of the last command, at which a plain C string would
  // end.
  std::string head = "\x1b@\x1b" "a\x01"s + "FILLER JOB " + std::to_string(job_number) + "\n" + "\x1b" "a\x00"s;
  std::string tail = "\x1b" "d\x03\x1dV\x01"s;
  std::string out = head;
  const std::string line = std::string(47, '.') + "\n";
  while (out.size() + tail.size() < size) {
    size_t room = size - tail.size() - out.size();
    // A short last line is cut from the front, so it keeps its newline. With size 100 and a
    // one-digit job number, head and tail take 21 and 6 bytes; a full line of 48 leaves room for
    // 25, which become 24 dots and a newline, 100 in all. A size below head plus tail yields just
    // those two.
    out += room >= line.size() ? line : line.substr(line.size() - room);
  }
  return out + tail;
}

}  // namespace

// The members above mu are used without the lock: options and port are set before the threads
// start and not changed afterwards, and stopped belongs to whoever starts and stops the server.
// Two threads must therefore not call stopStandin at the same time.
struct Standin {
  StandinOptions options;
  httplib::Server http;
  std::thread listener;
  std::thread saver;
  int port = 0;
  bool stopped = false;

  std::mutex mu;  // guards everything below
  std::condition_variable wake;  // stalled requests and the saver wait on it
  bool stopping = false;
  bool dirty = false;
  // Starts as a copy of the option, then can be switched at run time through /_test/faults.
  bool login_401 = false;
  int64_t next_store = 1, next_station = 1, next_printer = 1, next_job = 1, next_invoice = 1;
  std::map<int64_t, StoreRec> stores;
  std::vector<UserRec> users;
  std::map<std::string, TokenRec> tokens;  // by SHA-256 of the token: the file never holds a usable token
  std::map<int64_t, StationRec> stations;
  std::map<int64_t, PrinterRec> printers;
  std::map<int64_t, JobRec> jobs;
  std::map<int64_t, std::deque<int64_t>> waiting;  // per station: jobs without an outcome, oldest first
  // Served strictly from the front: a fault whose scope does not fit the request holds back those
  // behind it.
  std::deque<StandinFault> faults;
  StandinStats stats;
  // The store named in the options. The demo page shows it, and jobs queued without a printer or
  // station go to its printers.
  int64_t default_store = 0;
};

namespace {

// ---- persistence -----------------------------------------------------------

json stateJson(const Standin& s) {
  // The caller holds s.mu once the threads run. The counters are saved so that ids are not given
  // out twice after a restart. Faults, statistics and leases are left out and start afresh.
  json j;
  j["next"] = {{"store", s.next_store}, {"station", s.next_station}, {"printer", s.next_printer},
               {"job", s.next_job}, {"invoice", s.next_invoice}};
  j["stores"] = json::array();
  for (const auto& [id, st] : s.stores) j["stores"].push_back({{"id", id}, {"name", st.name}});
  j["users"] = json::array();
  for (const auto& u : s.users) {
    j["users"].push_back({{"username", u.username}, {"store_id", u.store_id}, {"salt", u.salt}, {"hash", u.hash}});
  }
  j["tokens"] = json::array();
  // Saved tokens keep a client logged in across a restart, though the file holds nothing but their
  // hashes.
  for (const auto& [hash, t] : s.tokens) {
    j["tokens"].push_back({{"sha256", hash}, {"store_id", t.store_id}, {"username", t.username}});
  }
  j["stations"] = json::array();
  for (const auto& [id, st] : s.stations) {
    j["stations"].push_back({{"id", id}, {"store_id", st.store_id}, {"name", st.name}, {"platform", st.platform},
                             {"pings", st.pings}, {"last_ping", st.last_ping}});
  }
  j["printers"] = json::array();
  for (const auto& [id, p] : s.printers) {
    json pj = printerJson(p);
    pj["store_id"] = p.store_id;
    j["printers"].push_back(pj);
  }
  j["jobs"] = json::array();
  for (const auto& [id, job] : s.jobs) {
    j["jobs"].push_back({{"job_id", id},
                         {"station_id", job.station_id},
                         {"printer_id", job.printer_id},
                         {"source", job.source},
                         {"ref_id", job.ref_id ? json(*job.ref_id) : json(nullptr)},
                         {"escpos_base64", job.escpos_base64},
                         {"bytes", job.bytes},
                         {"text_preview", job.text_preview},
                         // A job handed out but not reported goes back to the queue on restart.
                         {"status", job.status == "printing" ? "queued" : job.status},
                         {"error", job.error},
                         {"offers", job.offers},
                         {"reports", job.reports}});
  }
  return j;
}

// Returns an empty text on success, otherwise the reason. After an error s may be filled in part,
// and startStandin throws it away.
std::string loadState(Standin& s, const std::string& path) {
  std::ifstream in(path);
  // A missing file is a normal first start. Other failures must stop the start, because the saver
  // would otherwise replace a file that could not be read with an almost empty state.
  if (!in) return errno == ENOENT ? "" : "cannot read " + path;
  json j = json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return path + " is not a stand-in data file";
  try {
    // at() throws on a missing member and the conversions throw on a wrong type; the handler below
    // turns both into an error text.
    const json& next = j.at("next");
    s.next_store = next.at("store");
    s.next_station = next.at("station");
    s.next_printer = next.at("printer");
    s.next_job = next.at("job");
    // A file without this counter still loads and numbers its invoices from 1.
    s.next_invoice = next.value("invoice", int64_t{1});
    for (const auto& st : j.at("stores")) s.stores[st.at("id")] = {st.at("id"), st.at("name")};
    for (const auto& u : j.at("users")) s.users.push_back({u.at("username"), u.at("store_id"), u.at("salt"), u.at("hash")});
    for (const auto& t : j.at("tokens")) s.tokens[t.at("sha256")] = {t.at("store_id"), t.at("username")};
    for (const auto& st : j.at("stations")) {
      s.stations[st.at("id")] = {st.at("id"), st.at("store_id"), st.at("name"), st.at("platform"), st.at("pings"),
                                 st.at("last_ping")};
    }
    for (const auto& p : j.at("printers")) {
      PrinterRec r;
      r.id = p.at("id");
      r.store_id = p.at("store_id");
      r.name = p.at("name");
      r.type = p.at("type");
      r.address = p.at("address");
      if (!p.at("station_id").is_null()) r.station_id = p.at("station_id").get<int64_t>();
      r.paper_mm = p.at("paper_mm");
      r.auto_print = p.at("auto_print");
      r.is_default = p.at("is_default");
      s.printers[r.id] = r;
    }
    for (const auto& jj : j.at("jobs")) {
      JobRec r;
      r.id = jj.at("job_id");
      r.station_id = jj.at("station_id");
      r.printer_id = jj.at("printer_id");
      r.source = jj.at("source");
      if (!jj.at("ref_id").is_null()) r.ref_id = jj.at("ref_id").get<int64_t>();
      r.escpos_base64 = jj.at("escpos_base64");
      r.bytes = jj.at("bytes");
      r.text_preview = jj.at("text_preview");
      r.status = jj.at("status");
      r.error = jj.at("error");
      r.offers = jj.at("offers");
      r.reports = jj.at("reports");
      s.jobs[r.id] = r;
      // stateJson writes the jobs in ascending id order, so appending rebuilds each queue oldest
      // first. Jobs that were being printed were saved as queued and come back here as well.
      if (r.status == "queued") s.waiting[r.station_id].push_back(r.id);
    }
  } catch (const json::exception& e) {
    return path + " is not a stand-in data file: " + e.what();
  }
  return "";
}

// Writes the whole state to a private temporary file and renames it over the
// data file, so a crash never leaves half a file.
void saveState(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  // The temporary file lies beside the data file because rename cannot cross file systems. Mode
  // 0600 keeps the password hashes and receipts from other users of the machine.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "standin: cannot write %s: %s\n", tmp.c_str(), std::strerror(errno));
    return;
  }
  size_t done = 0;
  // A write may take just part of the text or be interrupted by a signal, so it goes on from done
  // until the whole text is out or an error ends it.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == text.size();
  // close stands before ok in the expression so that the descriptor is released after a short
  // write too. A failed close counts as a failed save, and the former data file stays in place.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "standin: cannot save %s: %s\n", path.c_str(), std::strerror(errno));
    ::unlink(tmp.c_str());
  }
}

// Saves at most twice a second, so bursts of requests do not rewrite the file each time.
void saverLoop(Standin& s) {
  std::unique_lock lock(s.mu);
  while (!s.stopping) {
    // Gives up the lock while it sleeps. stopStandin is what notifies wake, so in normal running
    // this is a pause of half a second that sets the pace of saving.
    s.wake.wait_for(lock, std::chrono::milliseconds(500));
    if (!s.dirty) continue;
    // Cleared under the same lock as the snapshot is taken. A change made while the file is being
    // written sets it again and is saved in the next round.
    s.dirty = false;
    std::string text = stateJson(s).dump(1);
    // The disk write runs on the copied text without the lock, so a slow disk does not hold up
    // requests.
    lock.unlock();
    saveState(s.options.data_file, text);
    lock.lock();
  }
}

// ---- state operations (caller holds s.mu) ----------------------------------

int64_t ensureStore(Standin& s, const std::string& name) {
  // Looks the store up by name, so a restart with the same name finds its stations, printers and
  // jobs under the old id. Another name adds a store and leaves the earlier ones in place.
  for (const auto& [id, st] : s.stores) {
    if (st.name == name) return id;
  }
  int64_t id = s.next_store++;
  s.stores[id] = {id, name};
  return id;
}

// Replaces a user of the same name completely, with a fresh salt. The password given at start
// therefore wins over the one in the data file, while other saved users stay.
void setUser(Standin& s, const std::string& username, const std::string& password, int64_t store_id) {
  std::string salt = randomHex(16);
  UserRec rec{username, store_id, salt, passwordHash(password, salt)};
  for (auto& u : s.users) {
    if (u.username == username) {
      u = rec;
      return;
    }
  }
  s.users.push_back(rec);
}

// Gives null for an unknown station and for one of another store alike, so callers answer both
// with the same 404.
const StationRec* stationOf(const Standin& s, int64_t station_id, int64_t store_id) {
  auto it = s.stations.find(station_id);
  return it != s.stations.end() && it->second.store_id == store_id ? &it->second : nullptr;
}

int64_t addJob(Standin& s, int64_t station_id, int64_t printer_id, const std::string& source,
               std::optional<int64_t> ref_id, const std::string& bytes, const std::string& preview) {
  JobRec job;
  job.id = s.next_job++;
  job.station_id = station_id;
  job.printer_id = printer_id;
  job.source = source;
  job.ref_id = ref_id;
  job.escpos_base64 = base64Encode(bytes);
  job.bytes = bytes.size();
  job.text_preview = preview;
  s.jobs[job.id] = std::move(job);
  // The counter has already moved on, so the new id is next_job - 1. Appending keeps the queue in
  // order of age, on which nextJob relies.
  s.waiting[station_id].push_back(s.next_job - 1);
  s.dirty = true;
  return s.next_job - 1;
}

// The oldest job of the station that is neither reported nor under a live
// lease. Jobs whose lease ran out are offered again, in their old place.
JobRec* nextJob(Standin& s, int64_t station_id) {
  auto& queue = s.waiting[station_id];
  // Finished jobs are dropped when they reach the front; those further back stay until then. With
  // 5 printed, 6 under a live lease, 7 printed and 8 queued, this loop removes 5 and stops at 6,
  // and the scan below passes over 6 and 7 and returns 8.
  while (!queue.empty()) {
    const JobRec& front = s.jobs[queue.front()];
    if (front.status == "queued" || front.status == "printing") break;
    queue.pop_front();
  }
  Clock::time_point now = Clock::now();
  for (int64_t id : queue) {
    JobRec& job = s.jobs[id];
    // With no_lease a job that was handed out qualifies again at once, so polls keep getting the
    // oldest one until it is reported. The caller has to set the new status and lease; nothing is
    // marked here.
    if (job.status == "queued" || (job.status == "printing" && (s.options.no_lease || job.lease_until <= now))) {
      return &job;
    }
  }
  return nullptr;
}

std::string nowText() { return localTime("%Y-%m-%d %H:%M:%S"); }

// The caller holds s.mu. Without an error it makes count jobs for each chosen printer, so a count
// of 3 with 2 printers gives 6 ids, both printers' first copies ahead of the second ones.
StandinQueued queueJobsLocked(Standin& s, const StandinJobRequest& req) {
  StandinQueued out;
  std::vector<const PrinterRec*> targets;
  if (req.printer_id != 0) {
    // A printer named by id is taken whatever its auto_print flag or store. handleApi checks the
    // store itself before it comes here.
    auto it = s.printers.find(req.printer_id);
    if (it == s.printers.end() || !it->second.station_id) {
      out.error = "printer not found or not on a station";
      return out;
    }
    targets.push_back(&it->second);
  } else {
    for (const auto& [id, p] : s.printers) {
      if (!p.auto_print || !p.station_id || !s.stations.count(*p.station_id)) continue;
      // A given station narrows the choice to its own printers, whichever store they belong to.
      // Without one, the printers of the default store are meant.
      if (req.station_id != 0 ? *p.station_id != req.station_id : p.store_id != s.default_store) continue;
      targets.push_back(&p);
    }
    if (targets.empty()) {
      out.error = "no auto-print printer is registered for this store yet";
      return out;
    }
  }
  // A count of zero or less still makes one round.
  for (int i = 0; i < std::max(req.count, 1); ++i) {
    // One invoice, one number, whichever printers it goes to.
    int64_t invoice = req.payload_bytes == 0 && req.source != "test" ? s.next_invoice++ : 0;
    // Read once per round, so the copies of one invoice carry the same time on different printers.
    std::string when = localTime("%Y-%m-%d %H:%M");
    for (const PrinterRec* p : targets) {
      const int columns = p->paper_mm <= 58 ? 32 : 48;
      std::string bytes, preview;
      std::optional<int64_t> ref;
      // Given bytes win over a filler size, and that wins over the source. A source other than
      // test ends up as a sample invoice, the one kind of job that gets a ref_id.
      if (!req.bytes.empty()) {
        bytes = req.bytes;
        preview = "receipt of " + std::to_string(bytes.size()) + " bytes";
      } else if (req.payload_bytes > 0) {
        // next_job is the id addJob is about to assign, so the receipt shows its own job number.
        bytes = fillerReceipt(req.payload_bytes, s.next_job);
        preview = "filler job of " + std::to_string(bytes.size()) + " bytes";
      } else if (req.source == "test") {
        bytes = testPageReceipt(p->name, columns);
        preview = "TEST PAGE\n" + p->name + "\n";
      } else {
        Invoice inv = sampleInvoice(s.stores[p->store_id].name, invoice, when);
        inv.columns = columns;
        bytes = invoiceReceipt(inv);
        preview = invoicePreview(inv);
        ref = invoice;
      }
      out.job_ids.push_back(addJob(s, *p->station_id, p->id, req.source, ref, bytes, preview));
    }
  }
  return out;
}

// The values are matched by position, so their order has to follow the members of StandinJob.
StandinJob jobView(const JobRec& j) {
  return {j.id, j.station_id, j.printer_id, j.source, j.ref_id, j.status, j.error, j.offers, j.reports, j.bytes};
}

json jobViewJson(const JobRec& j) {
  return {{"job_id", j.id},         {"station_id", j.station_id}, {"printer_id", j.printer_id},
          {"source", j.source},     {"ref_id", j.ref_id ? json(*j.ref_id) : json(nullptr)},
          {"status", j.status},     {"error", j.error},           {"offers", j.offers},
          {"reports", j.reports},   {"bytes", j.bytes}};
}

// ---- request handling ------------------------------------------------------

std::optional<TokenRec> authorize(Standin& s, const httplib::Request& req) {
  std::string header = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  auto it = s.tokens.find(sha256Hex(header.substr(prefix.size())));
  if (it == s.tokens.end()) return std::nullopt;
  return it->second;
}

// A job report: POST /api/v1/print/jobs/N/done.
bool isReport(const httplib::Request& req) {
  const std::string tail = "/done";
  // The size test keeps the subtraction for the last comparison from wrapping below zero. The part
  // between is not checked, which is enough for choosing a fault; handleApi parses the number.
  return req.method == "POST" && req.path.rfind("/api/v1/print/jobs/", 0) == 0 && req.path.size() > tail.size() &&
         req.path.compare(req.path.size() - tail.size(), tail.size(), tail) == 0;
}

bool isPoll(const httplib::Request& req) { return req.method == "GET" && req.path == "/api/v1/print/jobs/next"; }

// Built at first use and kept, so repeated faults do not assemble 9 MiB again. C++ runs the
// initialiser of a static local once even when several handler threads arrive together.
const std::string& hugeBody() {
  // Valid JSON only if read whole: cut at the client's 8 MiB limit it is not.
  static const std::string body = [] {
    std::string b = R"({"status":true,"data":null,"message":")";
    b.append(9 * 1024 * 1024, 'x');
    b += "\"}";
    return b;
  }();
  return body;
}

// Serves a waiting fault for this request, if one applies; true when it did.
// Called from the handlers, after the request body was read, so that a kept-alive
// connection stays in step.
bool serveFault(Standin& s, const httplib::Request& req, httplib::Response& res) {
  if (req.path.rfind("/api/v1/", 0) != 0) return false;
  bool login = req.path == "/api/v1/auth/login";
  std::unique_lock lock(s.mu);
  if (s.faults.empty()) return false;
  StandinFault& f = s.faults.front();
  // Scope all takes in the login, while api means the other API paths; poll and done each stand
  // for one kind of request.
  bool matches = f.scope == "all" || (f.scope == "api" && !login) || (f.scope == "poll" && isPoll(req)) ||
                 (f.scope == "done" && isReport(req));
  if (!matches) return false;
  // Copied because f refers into the queue and the next line may remove it. A count of 2 serves
  // two requests: it drops to 1, then to 0, and the fault is gone.
  StandinFault fault = f;
  if (--f.count <= 0) s.faults.pop_front();
  s.stats.faults_served++;
  if (fault.kind == "500") {
    fail(res, 500, "internal server error");
  } else if (fault.kind == "html") {
    res.status = 502;
    res.set_content("<html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad Gateway</h1>"
                    "</center><hr><center>nginx</center></body></html>\n",
                    "text/html");
  } else if (fault.kind == "401") {
    fail(res, 401, "token expired");
  } else if (fault.kind == "huge") {
    res.status = 200;
    res.set_content(hugeBody(), kJsonType);
  } else if (fault.kind == "portal") {
    res.status = 200;
    res.set_content("<!DOCTYPE html>\n<html><head><title>Guest Wi-Fi</title></head>\n<body><form action=\"/login\">"
                    "<h1>Welcome</h1>\n<p>Accept the terms to go online.</p></form></body>\n</html>\n",
                    "text/html");
  } else if (fault.kind == "redirect") {
    res.status = 302;
    // The invalid top-level domain is reserved and belongs to no real host, so a client that
    // follows the redirect reaches no portal.
    res.set_header("Location", "http://login.wifi.invalid/portal?continue=1");
    res.set_content("<html><body>Moved</body></html>\n", "text/html");
  } else if (fault.kind == "429") {
    res.status = 429;
    res.set_content("Too Many Requests\n", "text/plain");
  } else if (fault.kind == "404") {
    fail(res, 404, "station not found");
  } else if (fault.kind == "long-message") {
    // A failure whose message alone is nearly the 8 MiB a client takes.
    fail(res, 503, std::string((8u << 20) - 1024, 'm'));
  } else {  // stall: hold the request, then answer as if nothing were waiting
    // The wait gives up the lock, so other requests go on during a stall. The test of stopping
    // ends it early; otherwise shutting down would last as long as the stall.
    s.wake.wait_for(lock, std::chrono::milliseconds(fault.stall_ms), [&] { return s.stopping; });
    answer(res, 200, true, nullptr, "");
  }
  return true;
}

// Compares the beginning alone, so a charset after the media type is accepted.
bool jsonRequest(const httplib::Request& req) {
  return req.get_header_value("Content-Type").rfind("application/json", 0) == 0;
}

// An empty body counts as an empty object. On bad input the 400 answer is already in res, and the
// caller just has to return.
std::optional<json> bodyObject(const httplib::Request& req, httplib::Response& res) {
  json j = req.body.empty() ? json::object() : json::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    fail(res, 400, "request body must be a JSON object");
    return std::nullopt;
  }
  return j;
}

void handleLogin(Standin& s, const httplib::Request& req, httplib::Response& res) {
  // Has to come before s.mu is taken here, since serveFault locks it itself and the mutex cannot
  // be locked twice by one thread.
  if (serveFault(s, req, res)) return;
  auto body = bodyObject(req, res);
  if (!body) return;
  std::string username = textField(*body, "username").value_or("");
  std::string password = textField(*body, "password").value_or("");
  // The slow password hash runs outside the lock, so polls are not held up by a login.
  std::optional<UserRec> user;
  {
    std::lock_guard lock(s.mu);
    s.stats.logins++;
    for (const auto& u : s.users) {
      // A copy, because the record is used below after the lock is released, when the list may
      // change.
      if (u.username == username) user = u;
    }
  }
  if (!user) {
    // Hash anyway so that a wrong user name costs the same time as a wrong password.
    passwordHash(password, "no-such-user");
  } else if (!sameText(passwordHash(password, user->salt), user->hash)) {
    user.reset();
  }
  std::lock_guard lock(s.mu);
  if (!user) {
    fail(res, s.login_401 ? 401 : 200, "Invalid username or password");
    return;
  }
  std::string token = randomHex(32);
  // The client gets the token in this answer and the server keeps its hash. Earlier tokens of the
  // user stay valid, so several clients can be logged in at once.
  s.tokens[sha256Hex(token)] = {user->store_id, user->username};
  s.dirty = true;
  answer(res, 200, true, {{"token", token}, {"store", {{"store_name", s.stores[user->store_id].name}}}}, "");
}

void handleApi(Standin& s, const httplib::Request& req, httplib::Response& res) {
  if (serveFault(s, req, res)) return;
  std::unique_lock lock(s.mu);
  // Comes before the path is looked at, so an unknown API path without a token gets 401 and not
  // 404.
  auto auth = authorize(s, req);
  if (!auth) {
    s.stats.unauthorized++;
    fail(res, 401, "unauthenticated");
    return;
  }
  const int64_t store = auth->store_id;
  const std::string& path = req.path;
  const std::string api = "/api/v1/";

  if (req.method == "GET" && path == api + "print/jobs/next") {
    s.stats.polls++;
    auto station = parseId(req.get_param_value("station_id"));
    if (!station || !stationOf(s, *station, store)) return fail(res, 404, "station not found");
    JobRec* job = nextJob(s, *station);
    // Having nothing to print is a success with null data, which a client can tell from a failed
    // poll.
    if (!job) return answer(res, 200, true, nullptr, "");
    // From here the job is held back until the lease ends or a report arrives. dirty stays as it
    // is: the file would show the job as queued in either case, and just the offer count differs.
    job->status = "printing";
    job->offers++;
    job->lease_until = Clock::now() + s.options.lease;
    s.stats.jobs_handed_out++;
    // Looked up at hand-out, so the client sees the printer's present details rather than those
    // from when the job was queued. count() comes first because operator[] would add an empty
    // printer for an unknown id.
    json printer = s.printers.count(job->printer_id) ? printerJson(s.printers[job->printer_id]) : json(nullptr);
    json data = {{"job_id", job->id},
                 {"source", job->source},
                 {"ref_id", job->ref_id ? json(*job->ref_id) : json(nullptr)},
                 {"printer", printer},
                 {"escpos_base64", job->escpos_base64},
                 {"text_preview", job->text_preview}};
    return answer(res, 200, true, data, "");
  }

  if (req.method == "GET" && path == api + "print/printers") {
    auto station = parseId(req.get_param_value("station_id"));
    json list = json::array();
    // An unknown or foreign station gives an empty list here, not the 404 of the other station
    // requests.
    if (station && stationOf(s, *station, store)) {
      for (const auto& [id, p] : s.printers) {
        if (p.station_id == *station) list.push_back(printerJson(p));
      }
    }
    return answer(res, 200, true, list, "");
  }

  if (req.method != "POST") return fail(res, 404, "not found");
  // Applies to the POST requests below without exception: a ping or report may have an empty body,
  // but one that is not an object gets 400.
  auto body = bodyObject(req, res);
  if (!body) return;

  if (path == api + "print/stations") {
    StationRec st;
    // Registering twice makes two stations even under the same name; printers, in contrast, are
    // matched and updated.
    st.id = s.next_station++;
    st.store_id = store;
    st.name = textField(*body, "name").value_or("");
    st.platform = textField(*body, "platform").value_or("");
    s.stations[st.id] = st;
    s.dirty = true;
    return answer(res, 200, true, {{"id", st.id}}, "");
  }

  if (path == api + "print/printers") {
    auto station = intField(*body, "station_id");
    std::string type = textField(*body, "type").value_or("");
    std::string address = textField(*body, "address").value_or("");
    if (!station || !stationOf(s, *station, store)) return fail(res, 404, "station not found");
    if (type != "lan" && type != "usb" && type != "windows" && type != "bluetooth") {
      return fail(res, 422, "unknown printer type");
    }
    if (address.empty()) return fail(res, 422, "address is required");
    // Registering the same printer again updates it instead of adding a twin.
    PrinterRec* rec = nullptr;
    for (auto& [id, p] : s.printers) {
      if (p.station_id == *station && p.type == type && p.address == address) rec = &p;
    }
    if (!rec) {
      int64_t id = s.next_printer++;
      rec = &s.printers[id];
      rec->id = id;
    }
    // An update replaces the whole record. Members absent from the request fall back to their
    // defaults, so repeating a registration without auto_print turns it off.
    rec->store_id = store;
    rec->station_id = *station;
    rec->type = type;
    rec->address = address;
    rec->name = textField(*body, "name").value_or("");
    if (rec->name.empty()) rec->name = address;
    rec->paper_mm = intField(*body, "paper_mm").value_or(80);
    rec->auto_print = boolField(*body, "auto_print").value_or(false);
    rec->is_default = boolField(*body, "is_default").value_or(false);
    if (rec->is_default) {
      // Keeps at most one default printer per store when a new one is chosen: the others lose the
      // flag.
      for (auto& [id, p] : s.printers) {
        if (p.store_id == store && p.id != rec->id) p.is_default = false;
      }
    }
    s.dirty = true;
    return answer(res, 200, true, printerJson(*rec), "");
  }

  if (path == api + "print/jobs") {
    auto printer_id = intField(*body, "printer_id");
    // A missing or mistyped id becomes the end iterator too, so the one test below covers it
    // together with an unknown id.
    auto it = printer_id ? s.printers.find(*printer_id) : s.printers.end();
    if (it == s.printers.end() || it->second.store_id != store || !it->second.station_id) {
      return fail(res, 404, "printer not found");
    }
    StandinJobRequest jr;
    jr.printer_id = *printer_id;
    jr.source = textField(*body, "source").value_or("test");
    if (jr.source.empty()) jr.source = "test";
    // The variant that expects the lock to be held; queueStandinJobs would try to take it again
    // and block.
    StandinQueued q = queueJobsLocked(s, jr);
    return answer(res, 200, true, {{"job_id", q.job_ids.empty() ? 0 : q.job_ids.front()}}, "");
  }

  // print/stations/%d/ping and print/jobs/%d/done
  auto numbered = [&](const std::string& prefix, const std::string& suffix) -> std::optional<int64_t> {
    // The size test demands at least one character between prefix and suffix and keeps the two
    // from overlapping. For /api/v1/print/jobs/17/done the middle is 17; a middle that is not a
    // number gives no value, and the request ends in the 404 at the bottom.
    if (path.size() <= prefix.size() + suffix.size() || path.rfind(prefix, 0) != 0 ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
      return std::nullopt;
    }
    return parseId(path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()));
  };
  if (auto station = numbered(api + "print/stations/", "/ping")) {
    s.stats.pings++;
    auto it = s.stations.find(*station);
    if (it == s.stations.end() || it->second.store_id != store) return fail(res, 404, "station not found");
    // A heartbeat does not set dirty, so regular pings cause no file writes. Count and time go out
    // with the next save or at the stop.
    it->second.pings++;
    it->second.last_ping = nowText();
    return answer(res, 200, true, nullptr, "");
  }
  if (auto job_id = numbered(api + "print/jobs/", "/done")) {
    s.stats.reports++;
    auto it = s.jobs.find(*job_id);
    if (it == s.jobs.end() || !stationOf(s, it->second.station_id, store)) return fail(res, 404, "job not found");
    std::string status = textField(*body, "status").value_or("");
    if (status != "printed" && status != "failed") return fail(res, 422, "status must be printed or failed");
    JobRec& job = it->second;
    // Accepted whatever the present status, so a report that comes after the lease ended still
    // settles the job, and a second one overwrites the first. The id stays in the waiting queue
    // until nextJob drops it.
    job.status = status;
    job.error = status == "failed" ? textField(*body, "error").value_or("") : "";
    job.reports++;
    s.dirty = true;
    return answer(res, 200, true, nullptr, "");
  }
  fail(res, 404, "not found");
}

json statusJson(Standin& s) {
  json stations = json::array(), printers = json::array(), jobs = json::array();
  for (const auto& [id, st] : s.stations) {
    if (st.store_id == s.default_store) stations.push_back({{"id", id}, {"name", st.name}, {"last_ping", st.last_ping}});
  }
  for (const auto& [id, p] : s.printers) {
    if (p.store_id == s.default_store) printers.push_back(printerJson(p));
  }
  int shown = 0;
  // Walks the ids from the highest down, so the newest jobs come first. Jobs of other stores are
  // passed over without counting towards the ten.
  for (auto it = s.jobs.rbegin(); it != s.jobs.rend() && shown < 10; ++it) {
    const JobRec& j = it->second;
    if (!stationOf(s, j.station_id, s.default_store)) continue;
    json view = jobViewJson(j);
    view["printer"] = s.printers.count(j.printer_id) ? s.printers[j.printer_id].name : "";
    jobs.push_back(view);
    ++shown;
  }
  return {{"store", s.stores[s.default_store].name}, {"stations", stations}, {"printers", printers}, {"jobs", jobs}};
}

json statsJson(const StandinStats& st) {
  return {{"requests", st.requests}, {"logins", st.logins},   {"pings", st.pings},
          {"polls", st.polls},       {"jobs_handed_out", st.jobs_handed_out}, {"reports", st.reports},
          {"unauthorized", st.unauthorized}, {"faults_served", st.faults_served}};
}

// Checks a fault request and fills in defaults: one request, scope poll, a stall of 25 seconds. At
// the first bad member it sets error and returns nothing.
std::optional<StandinFault> faultFrom(const json& j, std::string& error) {
  StandinFault f;
  f.kind = textField(j, "kind").value_or("");
  static const std::set<std::string> kinds = {"500",   "html",   "401",      "huge", "long-message",
                                               "stall", "portal", "redirect", "429",  "404"};
  if (!kinds.count(f.kind)) {
    error = "kind must be one of 500, html, 401, huge, long-message, stall, portal, redirect, 429, 404";
    return std::nullopt;
  }
  // Limited before the cast, since a larger number would not fit an int: 5000000000 becomes
  // 1000000. Negative counts become 0 and are refused below.
  f.count = static_cast<int>(std::clamp<int64_t>(intField(j, "count").value_or(1), 0, 1000000));
  if (f.count < 1) {
    error = "count must be at least 1";
    return std::nullopt;
  }
  f.scope = textField(j, "scope").value_or("poll");
  if (f.scope != "poll" && f.scope != "api" && f.scope != "done" && f.scope != "all") {
    error = "scope must be poll, api, done or all";
    return std::nullopt;
  }
  f.stall_ms = static_cast<int>(intField(j, "stall_ms").value_or(25000));
  return f;
}

// The handlers keep a reference to s, so it has to outlive the listener thread; destroyStandin
// sees to that by joining before it deletes.
void installRoutes(Standin& s) {
  auto& http = s.http;
  http.set_pre_routing_handler([&s](const httplib::Request&, httplib::Response&) {
    std::lock_guard lock(s.mu);
    s.stats.requests++;
    // Tells the library to go on to the matching route; this handler just counts.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  http.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kStandinPage, "text/html; charset=utf-8");
  });
  // Has to be registered before the general pattern below, which matches this path too: the
  // library takes the first route that fits, and handleApi would demand a token from a client that
  // has none yet.
  http.Post("/api/v1/auth/login", [&s](const httplib::Request& req, httplib::Response& res) { handleLogin(s, req, res); });
  auto api = [&s](const httplib::Request& req, httplib::Response& res) { handleApi(s, req, res); };
  http.Get("/api/v1/.*", api);
  http.Post("/api/v1/.*", api);

  // Routes of the stand-in itself. They change state without a login, so they
  // take JSON bodies only: a browser cannot send those across sites without asking.
  auto json_only = [](auto handler) {
    return [handler](const httplib::Request& req, httplib::Response& res) {
      if (!jsonRequest(req)) return fail(res, 415, "Content-Type must be application/json");
      handler(req, res);
    };
  };
  http.Post("/demo/invoice", json_only([&s](const httplib::Request& req, httplib::Response& res) {
    auto body = bodyObject(req, res);
    if (!body) return;
    StandinJobRequest jr;
    jr.station_id = intField(*body, "station_id").value_or(0);
    std::lock_guard lock(s.mu);
    // Read under the same lock as the queueing, so it is the number queueJobsLocked is about to
    // use and no other request can take it in between. Number 42 is shown as INV-000042.
    int64_t invoice = s.next_invoice;
    StandinQueued q = queueJobsLocked(s, jr);
    // Having no printer yet is reported with HTTP 200 and status false; the page shows the message
    // beside its button.
    if (!q.error.empty()) return fail(res, 200, q.error);
    char number[32];
    std::snprintf(number, sizeof number, "INV-%06lld", static_cast<long long>(invoice));
    answer(res, 200, true, {{"invoice", number}, {"job_ids", q.job_ids}}, "");
  }));
  http.Get("/demo/status", [&s](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(s.mu);
    answer(res, 200, true, statusJson(s), "");
  });
  http.Post("/_test/faults", json_only([&s](const httplib::Request& req, httplib::Response& res) {
    auto body = bodyObject(req, res);
    if (!body) return;
    // This switch can come alone or together with a fault. The lock ends with this block, because
    // addStandinFault further down takes it itself.
    if (auto login = boolField(*body, "login_401")) {
      std::lock_guard lock(s.mu);
      s.login_401 = *login;
      if (!body->contains("kind")) return answer(res, 200, true, nullptr, "");
    }
    std::string error;
    auto fault = faultFrom(*body, error);
    if (!fault) return fail(res, 400, error);
    addStandinFault(s, *fault);
    answer(res, 200, true, nullptr, "");
  }));
  http.Post("/_test/revoke-tokens", json_only([&s](const httplib::Request&, httplib::Response& res) {
    revokeStandinTokens(s);
    answer(res, 200, true, nullptr, "");
  }));
  http.Delete("/_test/faults", [&s](const httplib::Request&, httplib::Response& res) {
    clearStandinFaults(s);
    answer(res, 200, true, nullptr, "");
  });
  http.Post("/_test/jobs", json_only([&s](const httplib::Request& req, httplib::Response& res) {
    auto body = bodyObject(req, res);
    if (!body) return;
    StandinJobRequest jr;
    jr.station_id = intField(*body, "station_id").value_or(0);
    jr.printer_id = intField(*body, "printer_id").value_or(0);
    jr.count = static_cast<int>(std::clamp<int64_t>(intField(*body, "count").value_or(1), 1, 100000));
    // At most 64 MiB per receipt; a negative size becomes 0, which means a normal job instead of a
    // filler.
    jr.payload_bytes = static_cast<size_t>(std::clamp<int64_t>(intField(*body, "payload_bytes").value_or(0), 0, 64 << 20));
    jr.source = textField(*body, "source").value_or("invoice");
    StandinQueued q = queueStandinJobs(s, jr);
    if (!q.error.empty()) return fail(res, 404, q.error);
    answer(res, 200, true, {{"job_ids", q.job_ids}}, "");
  }));
  http.Get("/_test/jobs", [&s](const httplib::Request&, httplib::Response& res) {
    json list = json::array();
    std::lock_guard lock(s.mu);
    for (const auto& [id, j] : s.jobs) list.push_back(jobViewJson(j));
    answer(res, 200, true, list, "");
  });
  http.Get("/_test/stats", [&s](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(s.mu);
    answer(res, 200, true, statsJson(s.stats), "");
  });
}

// The deleter of the server's pointer. Threads are stopped first because they use the object, and
// destroying a std::thread that was not joined ends the process.
void destroyStandin(Standin* s) {
  if (!s) return;
  stopStandin(*s);
  delete s;
}

}  // namespace

StandinStart startStandin(const StandinOptions& options) {
  StandinStart out;
  std::unique_ptr<Standin, void (*)(Standin*)> s(new Standin, destroyStandin);
  s->options = options;
  s->login_401 = options.login_401;
  if (!options.data_file.empty()) {
    std::string err = loadState(*s, options.data_file);
    if (!err.empty()) {
      // Makes the deleter skip stopStandin's work, whose final save would replace the file that
      // has just failed to load.
      s->stopped = true;
      out.error = err;
      return out;
    }
  }
  // Comes after loading, so that a saved store and user are found and not added a second time.
  s->default_store = ensureStore(*s, options.store);
  setUser(*s, options.user, options.password, s->default_store);
  // Makes the saver write the file in its first round, so it exists soon after the start even when
  // no request comes.
  s->dirty = true;

  installRoutes(*s);
  // A burst of polls reuses one connection. An idle connection is dropped
  // after a second, because stopping the server waits for idle connections.
  s->http.set_keep_alive_max_count(1000000);
  s->http.set_keep_alive_timeout(1);
  // Headers and body go out in separate writes; without this, Nagle's rule
  // holds the body until the client's delayed ACK, some 40 ms per request.
  s->http.set_tcp_nodelay(true);
  // Request bodies are limited to 16 MiB.
  s->http.set_payload_max_length(16 << 20);
  if (options.log_requests) {
    s->http.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::fprintf(stderr, "%s %s %s -> %d\n", nowText().c_str(), req.method.c_str(), req.path.c_str(), res.status);
    });
  }
  // The library's default also sets SO_REUSEPORT, with which a second
  // stand-in binds the same port and the kernel splits the connections
  // between the two: one would answer for the other's store.
  s->http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (options.port == 0) {
    s->port = s->http.bind_to_any_port("127.0.0.1");
  } else if (s->http.bind_to_port("127.0.0.1", options.port)) {
    s->port = options.port;
  }
  // A failed bind_to_port leaves port at 0 and bind_to_any_port reports failure as a negative
  // number, so one test covers both.
  if (s->port <= 0) {
    // As above, nothing may be saved on this way out: the data file may belong to the instance
    // that holds the port.
    s->stopped = true;
    out.error = "port " + std::to_string(options.port) + " is in use (cannot listen on 127.0.0.1:" +
                std::to_string(options.port) + ")";
    return out;
  }
  // The threads get the plain pointer because s is moved into out below; the object itself stays
  // at its address.
  Standin* raw = s.get();
  s->listener = std::thread([raw] { raw->http.listen_after_bind(); });
  // Without a data file there is no saver, and dirty then has no effect.
  if (!options.data_file.empty()) s->saver = std::thread([raw] { saverLoop(*raw); });
  out.server = std::move(s);
  return out;
}

int standinPort(const Standin& s) { return s.port; }

std::string standinUrl(const Standin& s) { return "http://127.0.0.1:" + std::to_string(s.port); }

void stopStandin(Standin& s) {
  if (s.stopped) return;
  s.stopped = true;
  {
    std::lock_guard lock(s.mu);
    // Set under the lock, so a stalled request cannot test it, find it false and then miss the
    // notification.
    s.stopping = true;
  }
  // Comes before the listener is joined, since that join waits for handlers that are still holding
  // a stalled request.
  s.wake.notify_all();
  s.http.stop();
  if (s.listener.joinable()) s.listener.join();
  // The saver has to be finished before the last save below, or both could write the same
  // temporary file at once. That save also catches changes made since the saver's last round.
  if (s.saver.joinable()) s.saver.join();
  if (!s.options.data_file.empty()) {
    std::lock_guard lock(s.mu);
    saveState(s.options.data_file, stateJson(s).dump(1));
  }
}

StandinQueued queueStandinJobs(Standin& s, const StandinJobRequest& request) {
  std::lock_guard lock(s.mu);
  return queueJobsLocked(s, request);
}

std::vector<StandinJob> standinJobs(Standin& s) {
  std::lock_guard lock(s.mu);
  std::vector<StandinJob> out;
  for (const auto& [id, j] : s.jobs) out.push_back(jobView(j));
  return out;
}

void addStandinFault(Standin& s, const StandinFault& fault) {
  std::lock_guard lock(s.mu);
  s.faults.push_back(fault);
}

// Returns an empty text on success. The job's station stays the same; a job still in its queue can
// be offered by the next poll, now with the other printer, even if its lease had time left.
std::string moveStandinJob(Standin& s, int64_t job_id, int64_t printer_id) {
  std::lock_guard lock(s.mu);
  auto printer = s.printers.find(printer_id);
  if (printer == s.printers.end()) return "no printer " + std::to_string(printer_id);
  auto job = s.jobs.find(job_id);
  if (job == s.jobs.end()) return "no job " + std::to_string(job_id);
  job->second.printer_id = printer_id;
  job->second.status = "queued";
  job->second.lease_until = {};
  return "";
}

void clearStandinFaults(Standin& s) {
  std::lock_guard lock(s.mu);
  s.faults.clear();
}

void revokeStandinTokens(Standin& s) {
  std::lock_guard lock(s.mu);
  // API requests with an old token get 401 from now on, until the client logs in again. Setting
  // dirty takes the tokens out of the data file too, so a restart does not bring them back.
  s.tokens.clear();
  s.dirty = true;
}

// Returns a copy taken under the lock, so the counters belong to one moment and do not change in
// the caller's hands.
StandinStats standinStats(Standin& s) {
  std::lock_guard lock(s.mu);
  return s.stats;
}
