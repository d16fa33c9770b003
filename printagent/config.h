#pragma once
// The agent's configuration file "config.json": where it lies, how it is read
// and how it is written.

#include <cstdint>
#include <string>

#include "error.h"

/// The longest pause after an empty poll, whatever the file says.
constexpr int64_t kMaxPollSeconds = 3600;
constexpr int64_t kDefaultHoldMinutes = 10;
constexpr int64_t kMaxHoldMinutes = 24 * 60;

/// One configuration file. Numbers are 0 and texts empty when absent.
struct Config {
  std::string server;       // base URL as saved by setup, without trailing "/"
  std::string token;        // bearer token; empty means not logged in
  int64_t stationID = 0;    // 0 means no station
  std::string stationName;
  std::string store;
  int64_t pollSeconds = 0;  // pause after an empty poll
  /// How long a printer that needs a person (paper, cover, offline) holds a
  /// receipt before it is reported failed; "hold_minutes", written only when
  /// not the default. 0: not held at all, failed at once.
  int64_t holdMinutes = kDefaultHoldMinutes;
  /// The IPv4 subnets --find-printers searches ("192.168.5.0/24, ..."):
  /// "search_subnets", written only when set; empty: the PC's own.
  std::string searchSubnets;
};

/// A configuration is complete when it loaded without error, has a token and
/// a station number.
bool configComplete(const Config& cfg, const Error& loadErr);

/// Reads `path`. An unreadable file gives an all-empty Config and the read
/// error. Otherwise the JSON is decoded (member names without regard to letter
/// case, unknown members ignored, null leaving a field empty) and the record is
/// returned together with the decoding error, if any; in both cases a
/// pollSeconds below 1 becomes 2, and one above kMaxPollSeconds (an hour)
/// becomes kMaxPollSeconds.
Result<Config> loadConfig(const std::string& path);

/// What loadConfig does with the file's text once it is read.
Result<Config> parseConfig(const std::string& text);

/// The exact bytes of the file: the six members in field order, two-space
/// indent, no newline after the closing brace.
std::string configJSON(const Config& cfg);

/// Writes the file whole: the bytes go to a temporary file beside `path`
/// (".config.json.tmp-*", mode 0600) which is then renamed over `path`, so a
/// reader never sees a half-written file and a crash never loses the old one.
/// Temporary files that an interrupted save left in the folder are removed.
/// Returns the error of the first step that failed ("open PATH: is a
/// directory", "create temporary file in FOLDER: ...", ...); the temporary
/// file is removed on failure.
Error saveConfig(const std::string& path, const Config& cfg);

/// Whether saveConfig could write `path` now, with the error it would meet
/// first; nothing is left behind.
Error checkConfigWritable(const std::string& path);

/// The absolute path of the running program. Errors: "cannot find executable
/// path" when the system gives none, or the working directory's error when it
/// gives a relative path and the working directory cannot be read.
Result<std::string> programPath();

/// The per-user folder on macOS: $HOME/Library/Application Support/Kassora;
/// with an empty HOME, $APPDATA/Kassora, else the relative ".kassora".
std::string macDataFolder();

/// The per-user folder on Linux: $XDG_DATA_HOME/kassora when XDG_DATA_HOME is
/// absolute, else $HOME/.local/share/kassora (relative without a HOME).
std::string xdgDataFolder();

/// The per-user folder of the platform the program is built for.
std::string userDataFolder();

/// True for a folder a package or an install puts programs in (/usr, /opt,
/// /bin, /sbin, /lib*, /snap, or any .../lib/kassora as `cmake --install` lays
/// out under a prefix such as ~/.local): the agent
/// keeps no files there, even when it may write there (run as root), so the
/// package can be removed cleanly.
bool isProgramInstallFolder(const std::string& dir);

/// Where config.json (and so agent.log) lies: next to the program when its
/// folder is writable, not inside an application bundle and not an install
/// folder (isProgramInstallFolder), else in userDataFolder(). Creates nothing:
/// the actions that write make the folder (mode 0700).
std::string defaultConfigPath();
