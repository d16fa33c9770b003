/*
 * Turns what the user typed or picked into argument lists for the print agent, and picks the
 * telling line out of the agent's output. The functions returning AgentCall check their input and
 * give either the arguments or an Error with a text to show; they run nothing themselves. Each
 * value is its own list element, so a name with spaces needs no quoting. listing_line and
 * confirmation_line work on the text that came back.
 */
#include "printer_command_rules.h"

#include "address_check.h"

namespace {

// Splits at line feeds, dropping one carriage return before each; a final
// line feed does not make an empty last line.
std::vector<std::string> output_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    // Without a final line feed, end is the text's size, so this steps past it and ends the loop.
    // "a\r\n\nb" gives "a", "" and "b".
    start = end + 1;
  }
  return lines;
}

constexpr const char* kSpace = " \t\n\r\f\v";

// Only a filter on length and characters, not an address check: host names pass as well as numeric
// addresses, while spaces, slashes and brackets do not.
bool valid_lan_target(const std::string& target) {
  if (target.empty() || target.size() > 64) return false;
  for (unsigned char c : target) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == ':' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string trim_space(const std::string& text) {
  size_t b = text.find_first_not_of(kSpace);
  if (b == std::string::npos) return "";
  // The last search cannot fail, since a non-space character was found above. For " ab " b is 1
  // and the last is 2, so two characters are kept.
  return text.substr(b, text.find_last_not_of(kSpace) - b + 1);
}

AgentCall pair_call(const std::string& user, const std::string& password, const std::string& station,
                    const std::string& server) {
  std::string u = trim_space(user), s = trim_space(station);
  // The password is tested as typed, because spaces may belong to it. It is not in the returned
  // list, so the caller has to feed it to the child's standard input.
  if (u.empty() || password.empty() || s.empty()) return Error{"Username, password and station name are required."};
  // The password travels on standard input only, never on the command line.
  return std::vector<std::string>{"--setup", "--server", server, "--user", u, "--password-stdin", "--station", s};
}

namespace {

// A name the server, the panel and every notification show: one line, not too long.
bool valid_printer_name(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  // Unsigned, since as signed values the UTF-8 bytes from 0x80 up would be negative, fall below
  // 0x20 and get every non-ASCII name refused.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

AgentCall add_call(const std::string& kind, const std::string& target, uint32_t paper, const std::string& name) {
  std::string t = trim_space(target);
  if (paper != 80 && paper != 58) return Error{"Paper must be 80 or 58 mm."};
  std::string paper_text = std::to_string(paper);
  if (kind == "lan") {
    // Numeric forms as the address check takes them (IPv6 in brackets too);
    // names as before. The agent refuses what is not an address.
    if (printer_endpoint(t).empty() && !valid_lan_target(t))
      return Error{"Enter a valid printer IP, for example 192.168.1.50"};
    std::string n = trim_space(name);
    if (!n.empty() && !valid_printer_name(n)) return Error{"Enter a printer name of at most 64 characters."};
    return std::vector<std::string>{"--add-lan", t, "--name", n.empty() ? "LAN " + t : n, "--auto", "--default",
                                    "--paper", paper_text};
  }
  if (kind == "usb" && t.rfind("usb://", 0) == 0) {
    return std::vector<std::string>{"--add-usb", t, "--auto", "--default", "--paper", paper_text};
  }
  if (kind == "system" && !t.empty()) {
    return std::vector<std::string>{"--add-printer", t, "--auto", "--default", "--paper", paper_text};
  }
  return Error{"Choose a printer."};
}

namespace {

// An id or job number as digits (that fit 64 bits), or "all"; trimmed, else "".
std::string number_or_all(const std::string& text) {
  std::string t = trim_space(text);
  // Eighteen digits are at most 999999999999999999, below the signed 64-bit limit of
  // 9223372036854775807, so the length alone proves the number fits.
  bool digits = !t.empty() && t.size() <= 18 && t.find_first_not_of("0123456789") == std::string::npos;
  return t == "all" || digits ? t : "";
}

}  // namespace

AgentCall stop_auto_call(const std::string& printer) {
  std::string p = number_or_all(printer);
  if (p.empty()) return Error{"Choose a registered printer."};
  return std::vector<std::string>{"--stop-auto", p};
}

AgentCall rename_call(const std::string& printer, const std::string& name) {
  std::string p = trim_space(printer), n = trim_space(name);
  // Digits only, without the "all" that number_or_all lets through, because a name is given to one
  // printer.
  bool digits = !p.empty() && p.size() <= 18 && p.find_first_not_of("0123456789") == std::string::npos;
  if (!digits) return Error{"Choose a registered printer."};
  if (!valid_printer_name(n)) return Error{"Enter a printer name of at most 64 characters."};
  return std::vector<std::string>{"--rename", p, "--name", n};
}

AgentCall start_auto_call(const std::string& printer) {
  std::string p = number_or_all(printer);
  if (p.empty()) return Error{"Choose a registered printer."};
  return std::vector<std::string>{"--start-auto", p};
}

AgentCall test_call(const std::string& printer) {
  // A blank printer is no error here: the test is then asked for without an id.
  if (trim_space(printer).empty()) return std::vector<std::string>{"--test"};
  std::string p = number_or_all(printer);
  if (p.empty() || p == "all") return Error{"Choose a registered printer."};
  return std::vector<std::string>{"--test", p};
}

AgentCall discard_held_call(const std::string& job) {
  std::string j = number_or_all(job);
  if (j.empty()) return Error{"Choose a held receipt."};
  return std::vector<std::string>{"--discard-held", j};
}

AgentCall print_held_call(const std::string& job) {
  std::string j = number_or_all(job);
  if (j.empty()) return Error{"Choose a held receipt."};
  // For printing, "all" is expressed by leaving the number out, whereas discard_held_call passes
  // the word itself.
  if (j == "all") return std::vector<std::string>{"--print-held"};
  return std::vector<std::string>{"--print-held", j};
}

AgentCall resume_queue_call(const std::string& queue) {
  // The queue name is passed on untrimmed, so a space anywhere refuses it. A leading "-" is
  // refused because the name could be read as an option.
  bool fit = !queue.empty() && queue.size() <= 127 && queue[0] != '-';
  for (unsigned char c : queue) fit = fit && c > ' ' && c != 0x7f;
  if (!fit) return Error{"Choose a print queue."};
  return std::vector<std::string>{"--resume-queue", queue};
}

std::string listing_line(const std::string& output) {
  std::vector<std::string> lines = output_lines(output);
  // Searched from the end, so the last line that opens with "{" wins over anything printed before
  // it. Only the brace is checked, not that the rest is valid JSON; without such a line the caller
  // gets an empty object.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    size_t b = it->find_first_not_of(kSpace);
    if (b != std::string::npos && (*it)[b] == '{') return it->substr(b);
  }
  return "{}";
}

std::string confirmation_line(const std::string& output) {
  for (const std::string& line : output_lines(output)) {
    // The first line with "OK:" at its very start is returned whole; an indented one does not
    // count.
    if (line.rfind("OK:", 0) == 0) return line;
  }
  return "OK";
}
