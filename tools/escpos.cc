/*
 * Builds receipts as ESC/POS byte strings, turns such streams back into readable text, and encodes
 * bytes as Base64. On the writing side, the receipt and its preview take their sums from the same
 * two helpers, so their amounts agree. On the reading side, renderEscpos walks the stream from the
 * front: escposCommand measures the next command, then escCommand or gsCommand applies it to a
 * RenderState, which gathers styled text until something ends the line. Money stays in whole paise
 * until it is formatted.
 */
#include "escpos.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr char ESC = 0x1b;
constexpr char GS = 0x1d;
constexpr char LF = 0x0a;

// Builds from a list of numbers because many commands hold a zero byte, at which a string literal
// would be cut off.
std::string cmd(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// A line with `left` at the start and `right` at the end, at least one space between.
std::string spread(const std::string& left, const std::string& right, int columns) {
  // "Subtotal" and "125.00" in 32 columns leave a gap of 18. When the two sides don't fit, the gap
  // is negative and one space is used, so the line runs past `columns`.
  int gap = columns - static_cast<int>(left.size()) - static_cast<int>(right.size());
  return left + std::string(std::max(gap, 1), ' ') + right;
}

}  // namespace

std::string formatAmount(int64_t paise) {
  const char* sign = paise < 0 ? "-" : "";
  // Negating after the conversion to unsigned also works for the smallest int64_t, whose positive
  // value the signed type can't hold. For -5 this gives 5, printed as "-0.05".
  uint64_t abs = paise < 0 ? 0 - static_cast<uint64_t>(paise) : static_cast<uint64_t>(paise);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%llu.%02llu", sign, static_cast<unsigned long long>(abs / 100),
                static_cast<unsigned long long>(abs % 100));
  return buf;
}

InvoiceTotals invoiceTotals(const Invoice& invoice) {
  InvoiceTotals t;
  for (const auto& item : invoice.items) t.subtotal += item.quantity * item.unit_paise;
  // Adding 50 before the division rounds half a paisa up: 5% of 1010 is 50.5, computed as 5100 /
  // 100 = 51.
  t.tax = (t.subtotal * invoice.tax_percent + 50) / 100;
  t.total = t.subtotal + t.tax;
  return t;
}

// The same number always picks the same items. Number 7 gives "INV-000007" with 2 + 1 = 3 items,
// starting at menu index 21 % 8 = 5. The number must not be negative, as it forms an array index.
Invoice sampleInvoice(const std::string& store_name, int64_t number, const std::string& date_time) {
  static const InvoiceItem menu[] = {
      {"Masala Chai", 2, 2000},     {"Veg Sandwich", 1, 8500},  {"Paneer Kathi Roll", 1, 12000},
      {"Filter Coffee", 1, 3500},   {"Samosa (2 pcs)", 2, 3000}, {"Mango Lassi", 1, 6000},
      {"Aloo Paratha", 2, 7000},    {"Mineral Water 1L", 1, 2000},
  };
  constexpr int64_t menu_size = sizeof menu / sizeof menu[0];
  Invoice inv;
  inv.store_name = store_name;
  char buf[32];
  std::snprintf(buf, sizeof buf, "INV-%06lld", static_cast<long long>(number));
  inv.number = buf;
  inv.date_time = date_time;
  int64_t count = 2 + number % 3;
  // The remainder wraps past the menu's end, so a run starting at index 7 goes on at 0.
  for (int64_t i = 0; i < count; ++i) inv.items.push_back(menu[(number * 3 + i) % menu_size]);
  return inv;
}

std::string invoiceReceipt(const Invoice& inv) {
  const int cols = inv.columns;
  // Needs a column count of zero or more; a negative one would convert to a huge length.
  const std::string rule(cols, '-');
  std::string out;
  // Resets the printer first, so that styles left by an earlier job don't carry over.
  out += cmd({ESC, '@'});
  out += cmd({ESC, 'a', 1});
  out += cmd({GS, '!', 0x11});
  out += inv.store_name + LF;
  out += cmd({GS, '!', 0x00});
  // The literal is made a std::string first: adding a char to a bare literal would move the
  // pointer instead of appending.
  out += std::string("Tax invoice") + LF;
  out += cmd({ESC, 'a', 0});
  out += "Invoice: " + inv.number + LF;
  out += "Date:    " + inv.date_time + LF;
  out += rule + LF;
  for (const auto& item : inv.items) {
    out += item.name + LF;
    std::string qty = "  " + std::to_string(item.quantity) + " x " + formatAmount(item.unit_paise);
    out += spread(qty, formatAmount(item.quantity * item.unit_paise), cols) + LF;
  }
  out += rule + LF;
  InvoiceTotals t = invoiceTotals(inv);
  out += spread("Subtotal", formatAmount(t.subtotal), cols) + LF;
  out += spread("GST " + std::to_string(inv.tax_percent) + "%", formatAmount(t.tax), cols) + LF;
  out += cmd({ESC, 'E', 1});
  // Doubles the height only. Double width would halve the characters per line, and the total,
  // spread over all `cols`, would no longer fit.
  out += cmd({GS, '!', 0x01});
  out += spread("TOTAL Rs", formatAmount(t.total), cols) + LF;
  out += cmd({GS, '!', 0x00});
  out += cmd({ESC, 'E', 0});
  out += rule + LF;
  out += cmd({ESC, 'a', 1});
  out += std::string("Dhanyavaad! Thank you!") + LF;
  // Feeds the last lines past the cutter, which sits beyond the print head, before cutting.
  out += cmd({ESC, 'd', 4});
  out += cmd({GS, 'V', 1});
  return out;
}

// Holds no control bytes and puts each item on one line, where the receipt uses two.
std::string invoicePreview(const Invoice& inv) {
  const int cols = inv.columns;
  std::string out = inv.store_name + "\nTax invoice\nInvoice: " + inv.number + "\nDate:    " + inv.date_time + "\n";
  for (const auto& item : inv.items) {
    out += spread(std::to_string(item.quantity) + " x " + item.name, formatAmount(item.quantity * item.unit_paise), cols) +
           "\n";
  }
  InvoiceTotals t = invoiceTotals(inv);
  out += spread("Subtotal", formatAmount(t.subtotal), cols) + "\n";
  out += spread("GST " + std::to_string(inv.tax_percent) + "%", formatAmount(t.tax), cols) + "\n";
  out += spread("TOTAL Rs", formatAmount(t.total), cols) + "\n";
  return out;
}

std::string testPageReceipt(const std::string& printer_name, int columns) {
  std::string out;
  out += cmd({ESC, '@'});
  out += cmd({ESC, 'a', 1});
  out += cmd({ESC, 'E', 1});
  out += cmd({GS, '!', 0x11});
  out += std::string("TEST PAGE") + LF;
  out += cmd({GS, '!', 0x00});
  out += cmd({ESC, 'E', 0});
  out += printer_name + LF;
  // Fills exactly `columns` characters, so a wrong width setting shows on paper as a wrapped or
  // short row.
  out += std::string(columns, '=') + LF;
  out += cmd({ESC, 'a', 0});
  out += std::string("Left aligned") + LF;
  out += cmd({ESC, 'a', 2});
  out += std::string("Right aligned") + LF;
  out += cmd({ESC, 'a', 1});
  out += std::string("Printer is working. Printer chal raha hai.") + LF;
  out += cmd({ESC, 'd', 3});
  out += cmd({GS, 'V', 1});
  return out;
}

namespace {

// Parameter bytes after ESC x, GS x and FS x for commands of fixed length.
int escParams(int op) {
  // Covers fixed lengths only; commands whose length depends on their own bytes are handled in
  // escposCommand before this is asked. -1 means the command is not known.
  switch (op) {
    case '2': case '<': case '@': case 'L': case 'S': case 'i': case 'm': case 'v': case 0x0c:
      return 0;
    case ' ': case '!': case '%': case '-': case '3': case '=': case '?': case 'E': case 'G': case 'J':
    case 'K': case 'M': case 'R': case 'T': case 'U': case 'V': case 'a': case 'd': case 'e': case 'r':
    case 't': case 'u': case '{':
      return 1;
    case '$': case '\\': case 'c':
      return 2;
    case 'p':
      return 3;
    case 'W':
      return 8;
    default:
      return -1;
  }
}

int gsParams(int op) {
  switch (op) {
    case ':': case 'c':
      return 0;
    case '!': case '/': case 'B': case 'E': case 'H': case 'I': case 'T': case 'a': case 'b': case 'f':
    case 'h': case 'j': case 'r': case 'w':
      return 1;
    case '$': case 'L': case 'P': case 'W': case '\\':
      return 2;
    case '^':
      return 3;
    default:
      return -1;
  }
}

int fsParams(int op) {
  switch (op) {
    case '&': case '.':
      return 0;
    case '!': case '-': case 'C': case 'W':
      return 1;
    case 'S': case 'p':
      return 2;
    default:
      return -1;
  }
}

// `length` covers the command and its parameters, `data` the payload announced after them. The
// payload may not have arrived in full, so callers must check how much there is.
EscposCommand fixed(size_t length, size_t data = 0) { return {true, true, length, data}; }

// A command whose parameters end at a NUL (at most `limit` of them).
EscposCommand untilNul(std::string_view b, size_t start, size_t limit) {
  // The length includes the NUL: ESC D 8 16 0 has its NUL at index 4 and gives 5. Without one, the
  // command ends after `limit` bytes if they are all there, else it is incomplete.
  for (size_t k = start; k < b.size() && k < start + limit; ++k) {
    if (b[k] == 0) return fixed(k + 1);
  }
  if (b.size() >= start + limit) return fixed(start + limit);
  return {};
}

}  // namespace

// Measures the command at the front of `b` without acting on it. An empty result means more bytes
// are needed. A byte that starts no command counts as a known command of length 1, and an unknown
// one is taken to be two bytes long so that reading can go on.
EscposCommand escposCommand(std::string_view b) {
  if (b.empty()) return {};
  // Goes through unsigned char so bytes from 0x80 up don't turn negative, and widens to size_t so
  // the 32-bit length below can be shifted together.
  auto at = [&](size_t k) { return static_cast<size_t>(static_cast<unsigned char>(b[k])); };
  auto has = [&](size_t len) { return b.size() >= len; };
  const size_t c = at(0);
  if (c != 0x10 && c != 0x1b && c != 0x1d && c != 0x1c) return fixed(1);
  if (!has(2)) return {};
  const int op = static_cast<int>(at(1));
  if (c == 0x10) {  // DLE: real-time commands
    if (op == 0x04 || op == 0x05) return has(3) ? fixed(3) : EscposCommand{};
    if (op == 0x14) {  // DLE DC4 fn m t, or fn 8 with seven bytes
      if (!has(3)) return {};
      return has(at(2) == 8 ? 10 : 5) ? fixed(at(2) == 8 ? 10 : 5) : EscposCommand{};
    }
    // Consumes the DLE alone; the byte after it is then read afresh.
    return fixed(1);
  }
  if (c == 0x1b) {
    if (op == '*') {  // ESC * m nL nH: 8-dot columns of one byte or 24-dot columns of three
      if (!has(5)) return {};
      // Low byte first: 0x2c 0x01 means 300 columns, which is 300 data bytes in an 8-dot mode and
      // 900 in a 24-dot one.
      size_t columns = at(3) | at(4) << 8;
      return fixed(5, at(2) >= 32 ? columns * 3 : columns);
    }
    if (op == 'D') return untilNul(b, 2, 33);  // tab stops
    if (op == '(') return has(5) ? fixed(5, at(3) | at(4) << 8) : EscposCommand{};
    int params = escParams(op);
    if (params < 0) return {true, false, 2, 0};
    return has(2 + params) ? fixed(2 + params) : EscposCommand{};
  }
  if (c == 0x1d) {
    switch (op) {
      case '(':  // GS ( x pL pH: a block of pL + 256 pH bytes
        return has(5) ? fixed(5, at(3) | at(4) << 8) : EscposCommand{};
      case '8':  // GS 8 x p1 p2 p3 p4: a graphics block with a 32-bit length
        return has(7) ? fixed(7, at(3) | at(4) << 8 | at(5) << 16 | at(6) << 24) : EscposCommand{};
      case '*':  // GS * x y: downloaded image of x * y * 8 bytes
        return has(4) ? fixed(4, at(2) * at(3) * 8) : EscposCommand{};
      case 'v':  // GS v 0 m xL xH yL yH: raster image of x bytes by y dots
        // With x = 48 and y = 100 the payload is 4800 bytes, an image 384 dots wide.
        return has(8) ? fixed(8, (at(4) | at(5) << 8) * (at(6) | at(7) << 8)) : EscposCommand{};
      case 'V':  // GS V m, or GS V m n for the modes that feed first
        if (!has(3)) return {};
        return has(at(2) >= 65 ? 4 : 3) ? fixed(at(2) >= 65 ? 4 : 3) : EscposCommand{};
      case 'k':  // barcode: modes 0-6 end at a NUL, the others carry a length
        if (!has(3)) return {};
        // Here the barcode's characters count towards the command's length, while in the other
        // modes they are its data.
        if (at(2) <= 6) return untilNul(b, 3, 255);
        return has(4) ? fixed(4, at(3)) : EscposCommand{};
      default:
        break;
    }
    int params = gsParams(op);
    if (params < 0) return {true, false, 2, 0};
    return has(2 + params) ? fixed(2 + params) : EscposCommand{};
  }
  if (op == '(') return has(5) ? fixed(5, at(3) | at(4) << 8) : EscposCommand{};  // FS ( x pL pH
  int params = fsParams(op);
  if (params < 0) return {true, false, 2, 0};
  return has(2 + params) ? fixed(2 + params) : EscposCommand{};
}

namespace {

struct Segment {
  std::string text;
  bool bold = false;
  bool double_width = false;
  bool double_height = false;
};

struct RenderState {
  int columns = 48;
  int align = 0;  // 0 left, 1 centre, 2 right
  bool bold = false;
  bool double_width = false;
  bool double_height = false;
  // Kept apart from `align` so that an alignment command in mid-line affects the next line only;
  // -1 means no character has come yet.
  int line_align = -1;  // alignment fixed when the line's first character arrives
  std::vector<Segment> line;
  std::string out;
};

void addChar(RenderState& s, char c) {
  if (s.line_align < 0) s.line_align = s.align;
  // Starts a new segment only when a style differs from the last one's, so a run of equal style
  // gets a single pair of marks in endLine.
  if (s.line.empty() || s.line.back().bold != s.bold || s.line.back().double_width != s.double_width ||
      s.line.back().double_height != s.double_height) {
    s.line.push_back({std::string(), s.bold, s.double_width, s.double_height});
  }
  s.line.back().text.push_back(c);
}

void endLine(RenderState& s) {
  std::string text;
  int width = 0;
  for (const auto& seg : s.line) {
    std::string piece = seg.text;
    // Width is counted as on paper: double-width characters take two columns, and the added marks
    // take none. "TEST PAGE" in double width is 18 wide, so centring it in 48 columns pads by 30 /
    // 2 = 15.
    int seg_width = static_cast<int>(seg.text.size()) * (seg.double_width ? 2 : 1);
    if (seg.double_width || seg.double_height) piece = "[[" + piece + "]]";
    if (seg.bold) piece = "**" + piece + "**";
    text += piece;
    width += seg_width;
  }
  int pad = 0;
  int room = std::max(s.columns - width, 0);
  if (s.line_align == 1) pad = room / 2;
  if (s.line_align == 2) pad = room;
  std::string line = std::string(pad, ' ') + text;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  s.out += line + "\n";
  s.line.clear();
  s.line_align = -1;
}

void feedLines(RenderState& s, int n) {
  // Feeding prints what is buffered; that line is the first of the n.
  if (!s.line.empty()) {
    // With text buffered, a feed of 4 yields that line and three empty ones.
    endLine(s);
    --n;
  }
  for (int i = 0; i < n; ++i) s.out += "\n";
}

void cut(RenderState& s) {
  if (!s.line.empty()) endLine(s);
  std::string dashes;
  while (static_cast<int>(dashes.size()) + 2 <= (s.columns - 3) / 2) dashes += "- ";
  // For 48 columns each side may take 22 characters; the right side drops its trailing space, for
  // 47 in all.
  s.out += dashes + "cut " + dashes.substr(0, dashes.empty() ? 0 : dashes.size() - 1) + "\n";
}

void setPrintMode(RenderState& s, int n) {
  // One byte sets all three styles at once, so a clear bit turns its style off: 0x30 gives double
  // size without bold.
  s.bold = n & 0x08;
  s.double_height = n & 0x10;
  s.double_width = n & 0x20;
}

std::string unknown(const char* prefix, unsigned char c) {
  char buf[24];
  if (c >= 0x20 && c < 0x7f) {
    std::snprintf(buf, sizeof buf, "[%s %c]", prefix, c);
  } else {
    std::snprintf(buf, sizeof buf, "[%s 0x%02x]", prefix, c);
  }
  return buf;
}

void addText(RenderState& s, const std::string& text) {
  for (char c : text) addChar(s, c);
}

// A mark on a line of its own, for what prints as a picture.
void markLine(RenderState& s, const std::string& mark) {
  // Flushes pending text first to keep the output in stream order.
  if (!s.line.empty()) endLine(s);
  s.out += mark + "\n";
}

std::string printable(std::string_view text) {
  std::string out;
  for (char c : text) out.push_back(c >= 0x20 && c < 0x7f ? c : '?');
  return out;
}

std::string imageMark(size_t width, size_t height) {
  return "[image " + std::to_string(width) + "x" + std::to_string(height) + "]";
}

size_t word(std::string_view p, size_t k) {
  return static_cast<unsigned char>(p[k]) | static_cast<size_t>(static_cast<unsigned char>(p[k + 1])) << 8;
}

// ESC commands that change what prints; `p` holds the command and its parameters.
void escCommand(RenderState& s, std::string_view p) {
  // Stays -1 for commands without a parameter; the cases that use it have one, since only complete
  // commands get here.
  const int arg = p.size() > 2 ? static_cast<unsigned char>(p[2]) : -1;
  switch (p[1]) {
    case '@':
      s.align = 0;
      s.bold = s.double_width = s.double_height = false;
      break;
    case 'a':
      s.align = (arg == 1 || arg == '1') ? 1 : (arg == 2 || arg == '2') ? 2 : 0;
      break;
    case 'E':
    case 'G':
      s.bold = arg & 1;
      break;
    case '!':
      setPrintMode(s, arg);
      break;
    case 'd':
      feedLines(s, arg);
      break;
    case 'J':  // feed by dots: show one line
      feedLines(s, 1);
      break;
    case 'i':
    case 'm':
      cut(s);
      break;
    case '*':  // a band of 8 or 24 dots
      markLine(s, imageMark(word(p, 3), arg >= 32 ? 24 : 8));
      break;
    default:
      break;
  }
}

// GS commands that change what prints; `data` is what follows the parameters
// (cut short when the stream is).
void gsCommand(RenderState& s, std::string_view p, std::string_view data, std::string& qr) {
  const int arg = p.size() > 2 ? static_cast<unsigned char>(p[2]) : -1;
  switch (p[1]) {
    case '!':
      // Each three-bit field is a magnification less one, so any enlargement, not just twofold,
      // shows as double.
      s.double_width = (arg >> 4) & 0x07;
      s.double_height = arg & 0x07;
      break;
    case 'V':
      cut(s);
      break;
    case 'v':  // x bytes of 8 dots across, y dots down
      markLine(s, imageMark(word(p, 4) * 8, word(p, 6)));
      break;
    case 'k':
      addText(s, "[barcode]");
      break;
    case '(':  // GS ( k cn fn ...: QR code (cn 49) store (fn 80, after m) and print (fn 81)
      // The text starts after cn, fn and m, hence offset 3; the minimum keeps substr from throwing
      // when the data stops after two bytes. The text is held in `qr` until a print command, which
      // may come several times.
      if (p[2] == 'k' && data.size() >= 2 && data[0] == 49 && data[1] == 80) qr = printable(data.substr(std::min<size_t>(3, data.size())));
      if (p[2] == 'k' && data.size() >= 2 && data[0] == 49 && data[1] == 81) markLine(s, "[QR: " + qr + "]");
      break;
    default:
      break;
  }
}

}  // namespace

std::string renderEscpos(std::string_view b, int columns) {
  RenderState s;
  s.columns = columns > 0 ? columns : 48;
  std::string qr;  // the QR code's text stored for printing
  size_t i = 0;
  const size_t n = b.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    if (c == 0x1b || c == 0x1d || c == 0x1c || c == 0x10) {
      EscposCommand cmd = escposCommand(b.substr(i));
      if (!cmd.complete) break;  // the stream ends inside a command
      std::string_view params = b.substr(i, cmd.length);
      // The view is clipped at the stream's end, so it can be shorter than announced.
      std::string_view data = b.substr(i + cmd.length, cmd.data);
      if (!cmd.known) {
        // DLE never gets here, as escposCommand reports all its forms as known, so the last choice
        // can only be FS.
        addText(s, unknown(c == 0x1b ? "ESC" : c == 0x1d ? "GS" : "FS", static_cast<unsigned char>(params[1])));
      } else if (c == 0x1b) {
        escCommand(s, params);
      } else if (c == 0x1d) {
        gsCommand(s, params, data, qr);
      }
      // Skips the payload too, or image bytes would be read as text and commands. A complete
      // command lies within the stream, so the subtraction can't go below zero.
      i += cmd.length + std::min(cmd.data, n - i - cmd.length);
    } else if (c == '\n') {
      endLine(s);
      ++i;
    } else if (c == '\t') {
      if (s.line_align < 0) s.line_align = s.align;
      int width = 0;
      for (const auto& seg : s.line) width += static_cast<int>(seg.text.size());
      // Stops fall at every eighth character: after 2 characters this adds 6 spaces, after 8 a
      // full 8.
      int spaces = 8 - width % 8;
      for (int k = 0; k < spaces; ++k) addChar(s, ' ');
      ++i;
    } else if (c == 0x0c) {  // form feed ends a page
      feedLines(s, 1);
      ++i;
    } else {
      // Bytes above ASCII become one "?" each, so a multi-byte UTF-8 character shows as several.
      if (c >= 0x20 && c != 0x7f) addChar(s, c < 0x7f ? static_cast<char>(c) : '?');  // other control bytes print nothing
      ++i;
    }
  }
  // Keeps text that no line feed ended, also when the stream broke off inside a command.
  if (!s.line.empty()) endLine(s);
  return s.out;
}

std::string base64Encode(std::string_view in) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                 static_cast<unsigned char>(in[i + 2]);
    out.push_back(table[v >> 18 & 63]);
    out.push_back(table[v >> 12 & 63]);
    out.push_back(table[v >> 6 & 63]);
    out.push_back(table[v & 63]);
  }
  // One byte left over gives two characters and two pads ("M" becomes "TQ=="), two bytes give
  // three and one ("Ma" becomes "TWE="). Empty input meets neither case and yields an empty
  // string.
  if (i + 1 == in.size()) {
    uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    out.push_back(table[v >> 18 & 63]);
    out.push_back(table[v >> 12 & 63]);
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8;
    out.push_back(table[v >> 18 & 63]);
    out.push_back(table[v >> 12 & 63]);
    out.push_back(table[v >> 6 & 63]);
    out.push_back('=');
  }
  return out;
}
