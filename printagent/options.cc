#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>

#include "log.h"

namespace {

// SwitchOrText: a switch that may be followed by a value of its own (one not
// starting with "-"), as "--print-held" alone or "--print-held 12".
enum class Kind { Text, Switch, Integer, SwitchOrText };

// The name is stored without dashes, since the parser strips one or two before the lookup. A row
// that leaves linuxHelp null shows the same help text on both platforms.
struct OptionSpec {
  const char* name;
  Kind kind;
  const char* help;             // macOS, where the texts were first written
  const char* linuxHelp = nullptr;  // where Linux differs
};

// The option table, in the order the program documents it.
const OptionSpec kOptions[] = {
    {"config", Kind::Text, "config file path (default: next to the exe)",
     "config file path (default: next to the program when its folder is writable and not an install folder, else "
     "$XDG_DATA_HOME/kassora/config.json, normally ~/.local/share/kassora)"},
    {"setup", Kind::Switch, "log in and register this PC as a print station"},
    {"server", Kind::Text, "server URL for --setup"},
    {"user", Kind::Text, "username for --setup"},
    {"pass", Kind::Text, "password for --setup (prompted if empty)"},
    {"name", Kind::Text, "station name for --setup, or printer name for --add-printer/--add-lan"},
    {"list-printers", Kind::Switch, "list installed printers and printers registered for this station"},
    {"add-printer", Kind::Text, "register an installed (USB/Bluetooth/shared) printer by its Windows name",
     "register an installed (USB/Bluetooth/shared) printer by its CUPS queue name"},
    {"add-lan", Kind::Text, "register a network printer by IP[:port] or [IPv6]:port (raw TCP, default port 9100)"},
    {"auto", Kind::Switch, "with --add-*: auto-print every new invoice on this printer"},
    {"default", Kind::Switch, "with --add-*: make it the store's default printer"},
    {"paper", Kind::Integer, "with --add-*: paper width in mm (80 or 58)"},
    {"test", Kind::SwitchOrText,
     "queue a test page on each printer of this station, or only on the one whose id is given"},
    {"run", Kind::Switch, "poll and print (default action)"},
    {"install-service", Kind::Switch, "install + start as a Windows service (Administrator)",
     "Windows only; refused on Linux (use --install-startup)"},
    {"uninstall-service", Kind::Switch, "remove the Windows service",
     "Windows only; refused on Linux (use --uninstall-startup)"},
    {"install-startup", Kind::Switch, "start automatically at user login (no admin)",
     "start automatically at user login as a systemd user service, and start now (no admin)"},
    {"version", Kind::Switch, "print version"},
    {"password-stdin", Kind::Switch,
     "with --setup: read the password from the first line of stdin (non-interactive)"},
    {"station", Kind::Text, "with --setup: station name (same as --name)"},
    {"json", Kind::Switch, "with --list-printers: print JSON {installed, default, registered}"},
    {"uninstall-startup", Kind::Switch, "remove the start-at-login entry",
     "stop and remove the systemd user service that starts it at login"},
    {"add-usb", Kind::Text,
     "set up a USB printer that CUPS sees (DEVICE-URI from --list-printers) as a raw queue and register it"},
    {"status", Kind::Switch, "show pairing, start at login, printers, unreported jobs and the last error (--json too)"},
    {"print-held", Kind::SwitchOrText,
     "print the held receipts now, or only the one with the job number given (the printer must be ready)"},
    {"discard-held", Kind::Text, "discard a held receipt by its job number, or \"all\" (reported failed)"},
    {"recent", Kind::Switch, "list the held receipts and the last 20 jobs (with --json: as JSON)"},
    {"stop-auto", Kind::Text,
     "switch off auto-print for a printer of this station: its id, its address, or \"all\""},
    {"rename", Kind::Text, "register a printer of this station (its id) again under the name --name gives"},
    {"find-printers", Kind::Switch,
     "search this PC's networks for receipt printers (sends each host on port 9100 only DLE EOT 1; --json too)"},
    {"subnets", Kind::Text,
     "with --find-printers: the IPv4 subnets to search, e.g. 192.168.1.0/24 (default: search_subnets in the config "
     "file, else this PC's own)"},
    {"start-auto", Kind::Text,
     "switch auto-print on again for a printer of this station: its id, its address, or \"all\""},
    {"resume-queue", Kind::Text, "enable a stopped CUPS printer queue and let it accept jobs again"},
};

// Matches the whole name, case included, so an abbreviation such as "conf" is not found. The
// result points into the constant table and stays valid for the whole run.
const OptionSpec* findOption(const std::string& name) {
  for (const OptionSpec& o : kOptions) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

std::string* textField(Options& o, const std::string& name) {
  if (name == "config") return &o.config;
  if (name == "server") return &o.server;
  if (name == "user") return &o.user;
  if (name == "pass") return &o.pass;
  if (name == "name") return &o.name;
  if (name == "add-printer") return &o.addPrinter;
  if (name == "add-lan") return &o.addLan;
  if (name == "station") return &o.station;
  if (name == "add-usb") return &o.addUsb;
  if (name == "discard-held") return &o.discardHeld;
  if (name == "stop-auto") return &o.stopAuto;
  if (name == "subnets") return &o.subnets;
  if (name == "rename") return &o.rename;
  if (name == "start-auto") return &o.startAuto;
  if (name == "print-held") return &o.printHeldJob;
  if (name == "test") return &o.testPrinter;
  if (name == "resume-queue") return &o.resumeQueue;
  return nullptr;
}

bool* switchField(Options& o, const std::string& name) {
  if (name == "setup") return &o.setup;
  if (name == "list-printers") return &o.listPrinters;
  if (name == "auto") return &o.autoPrint;
  if (name == "default") return &o.isDefault;
  if (name == "test") return &o.test;
  if (name == "run") return &o.run;
  if (name == "install-service") return &o.installService;
  if (name == "uninstall-service") return &o.uninstallService;
  if (name == "install-startup") return &o.installStartup;
  if (name == "version") return &o.version;
  if (name == "password-stdin") return &o.passwordStdin;
  if (name == "json") return &o.json;
  if (name == "uninstall-startup") return &o.uninstallStartup;
  if (name == "status") return &o.status;
  if (name == "print-held") return &o.printHeld;
  if (name == "recent") return &o.recent;
  if (name == "find-printers") return &o.findPrinters;
  return nullptr;
}

// The switch values accepted for true and false.
std::optional<bool> parseBool(const std::string& s) {
  // Only these exact spellings count. "yes" or "tRUE" matches neither list and gives nullopt,
  // which parseOptions reports as an invalid boolean value.
  static const char* yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* y : yes)
    if (s == y) return true;
  for (const char* n : no)
    if (s == n) return false;
  return std::nullopt;
}

// A decimal signed 64-bit integer with an optional sign. Returns the error
// reason ("parse error" or "value out of range"), or empty.
std::string parseInt(const std::string& s, int64_t& out) {
  size_t i = 0;
  bool negative = false;
  // Steps past one sign and remembers whether it was a minus. An empty text or a lone sign then
  // leaves no digits, which the next check rejects.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return "parse error";
  uint64_t v = 0;
  // The negative side reaches one further than the positive one, so the magnitude
  // 9223372036854775808 is allowed only after a minus.
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return "parse error";
    uint64_t d = static_cast<uint64_t>(s[i] - '0');
    // Tests before multiplying, so v * 10 + d cannot pass the limit. With the positive limit
    // 9223372036854775807 and v at 922337203685477580, a next digit 7 gives (limit - 7) / 10 =
    // 922337203685477580 and is accepted, while 8 gives 922337203685477579 and is refused.
    if (v > (limit - d) / 10) return "value out of range";
    v = v * 10 + d;
  }
  // Negates while still unsigned, where wrapping is defined; negating the smallest value's
  // magnitude as a signed number would overflow.
  out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return "";
}

}  // namespace

ParseResult parseOptions(const std::vector<std::string>& args) {
  ParseResult r;
  auto fail = [&](std::string message) {
    r.status = ParseStatus::Error;
    r.message = std::move(message);
    return r;
  };
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;  // the first non-option ends parsing
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the options
        i++;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    i++;
    bool hasValue = false;
    std::string value;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const OptionSpec* option = findOption(name);
    if (!option) {
      if (name == "help" || name == "h") {
        r.status = ParseStatus::Help;
        return r;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (option->kind == Kind::SwitchOrText) {
      *switchField(r.options, name) = true;
      if (!hasValue && i < args.size() && !args[i].empty() && args[i][0] != '-') value = args[i++];
      *textField(r.options, name) = value;
      continue;
    }
    if (option->kind == Kind::Switch) {
      bool* field = switchField(r.options, name);
      if (!hasValue) {
        *field = true;
        continue;
      }
      std::optional<bool> b = parseBool(value);
      if (!b) return fail("invalid boolean value " + quote(value) + " for -" + name + ": parse error");
      *field = *b;
      continue;
    }
    if (!hasValue) {
      if (i >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[i++];
    }
    if (option->kind == Kind::Integer) {
      int64_t n = 0;
      std::string why = parseInt(value, n);
      if (!why.empty()) return fail("invalid value " + quote(value) + " for flag -" + name + ": " + why);
      r.options.paper = n;
    } else {
      *textField(r.options, name) = value;
    }
  }
  r.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return r;
}

std::string usage(const std::string& program, Platform platform) {
  std::vector<const OptionSpec*> sorted;
  for (const OptionSpec& o : kOptions) sorted.push_back(&o);
  std::sort(sorted.begin(), sorted.end(),
            [](const OptionSpec* a, const OptionSpec* b) { return std::string(a->name) < b->name; });
  std::string out = "Usage of " + program + ":\n";
  for (const OptionSpec* o : sorted) {
    out += std::string("  -") + o->name;
    if (o->kind == Kind::Text) out += " string";
    if (o->kind == Kind::Integer) out += " int";
    if (o->kind == Kind::SwitchOrText) out += std::string(o->name) == "test" ? " [id]" : " [job]";
    out += "\n    \t";
    out += platform == Platform::Linux && o->linuxHelp ? o->linuxHelp : o->help;
    if (o->kind == Kind::Integer) out += " (default 80)";
    out += "\n";
  }
  return out;
}
