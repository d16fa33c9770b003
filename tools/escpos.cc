#include "escpos.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr char ESC = 0x1b;
constexpr char GS = 0x1d;
constexpr char LF = 0x0a;

std::string cmd(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// A line with `left` at the start and `right` at the end, at least one space between.
std::string spread(const std::string& left, const std::string& right, int columns) {
  int gap = columns - static_cast<int>(left.size()) - static_cast<int>(right.size());
  return left + std::string(std::max(gap, 1), ' ') + right;
}

}  // namespace

std::string formatAmount(int64_t paise) {
  const char* sign = paise < 0 ? "-" : "";
  uint64_t abs = paise < 0 ? 0 - static_cast<uint64_t>(paise) : static_cast<uint64_t>(paise);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%llu.%02llu", sign, static_cast<unsigned long long>(abs / 100),
                static_cast<unsigned long long>(abs % 100));
  return buf;
}

InvoiceTotals invoiceTotals(const Invoice& invoice) {
  InvoiceTotals t;
  for (const auto& item : invoice.items) t.subtotal += item.quantity * item.unit_paise;
  t.tax = (t.subtotal * invoice.tax_percent + 50) / 100;
  t.total = t.subtotal + t.tax;
  return t;
}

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
  for (int64_t i = 0; i < count; ++i) inv.items.push_back(menu[(number * 3 + i) % menu_size]);
  return inv;
}

std::string invoiceReceipt(const Invoice& inv) {
  const int cols = inv.columns;
  const std::string rule(cols, '-');
  std::string out;
  out += cmd({ESC, '@'});
  out += cmd({ESC, 'a', 1});
  out += cmd({GS, '!', 0x11});
  out += inv.store_name + LF;
  out += cmd({GS, '!', 0x00});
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
  out += cmd({GS, '!', 0x01});
  out += spread("TOTAL Rs", formatAmount(t.total), cols) + LF;
  out += cmd({GS, '!', 0x00});
  out += cmd({ESC, 'E', 0});
  out += rule + LF;
  out += cmd({ESC, 'a', 1});
  out += std::string("Dhanyavaad! Thank you!") + LF;
  out += cmd({ESC, 'd', 4});
  out += cmd({GS, 'V', 1});
  return out;
}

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
  int line_align = -1;  // alignment fixed when the line's first character arrives
  std::vector<Segment> line;
  std::string out;
};

void addChar(RenderState& s, char c) {
  if (s.line_align < 0) s.line_align = s.align;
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
    endLine(s);
    --n;
  }
  for (int i = 0; i < n; ++i) s.out += "\n";
}

void cut(RenderState& s) {
  if (!s.line.empty()) endLine(s);
  std::string dashes;
  while (static_cast<int>(dashes.size()) + 2 <= (s.columns - 3) / 2) dashes += "- ";
  s.out += dashes + "cut " + dashes.substr(0, dashes.empty() ? 0 : dashes.size() - 1) + "\n";
}

void setPrintMode(RenderState& s, int n) {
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

}  // namespace

std::string renderEscpos(std::string_view b, int columns) {
  RenderState s;
  s.columns = columns > 0 ? columns : 48;
  size_t i = 0;
  const size_t n = b.size();
  auto at = [&](size_t k) -> int { return k < n ? static_cast<unsigned char>(b[k]) : -1; };
  // Skips `count` argument bytes after a command of `cmd_len` bytes; a stream cut short ends rendering.
  auto skip = [&](size_t cmd_len, size_t count) { i = std::min(n, i + cmd_len + count); };
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    if (c == '\n') {
      endLine(s);
      ++i;
    } else if (c == '\r') {
      ++i;
    } else if (c == '\t') {
      if (s.line_align < 0) s.line_align = s.align;
      int width = 0;
      for (const auto& seg : s.line) width += static_cast<int>(seg.text.size());
      int spaces = 8 - width % 8;
      for (int k = 0; k < spaces; ++k) addChar(s, ' ');
      ++i;
    } else if (c == 0x1b) {  // ESC
      int op = at(i + 1);
      int arg = at(i + 2);
      switch (op) {
        case '@':
          s.align = 0;
          s.bold = s.double_width = s.double_height = false;
          skip(2, 0);
          break;
        case 'a':
          if (arg >= 0) s.align = (arg == 1 || arg == '1') ? 1 : (arg == 2 || arg == '2') ? 2 : 0;
          skip(2, 1);
          break;
        case 'E':
        case 'G':
          if (arg >= 0) s.bold = arg & 1;
          skip(2, 1);
          break;
        case '!':
          if (arg >= 0) setPrintMode(s, arg);
          skip(2, 1);
          break;
        case 'd':
          feedLines(s, std::max(arg, 0));
          skip(2, 1);
          break;
        case 'J':  // feed by dots: show one line
          feedLines(s, 1);
          skip(2, 1);
          break;
        case 'i':
        case 'm':
          cut(s);
          skip(2, 0);
          break;
        case '2':
          skip(2, 0);
          break;
        case '-': case '3': case 't': case 'M': case 'R': case '{': case 'V': case 'r': case 'c':
          skip(2, 1);
          break;
        case '$': case '\\':
          skip(2, 2);
          break;
        case 'p':  // cash drawer pulse
          skip(2, 3);
          break;
        case -1:
          i = n;
          break;
        default:
          addText(s, unknown("ESC", static_cast<unsigned char>(op)));
          skip(2, 0);
          break;
      }
    } else if (c == 0x1d) {  // GS
      int op = at(i + 1);
      int arg = at(i + 2);
      switch (op) {
        case '!':
          if (arg >= 0) {
            s.double_width = (arg >> 4) & 0x07;
            s.double_height = arg & 0x07;
          }
          skip(2, 1);
          break;
        case 'V':
          cut(s);
          // Modes 65 and 66 carry a feed amount.
          skip(2, (arg == 65 || arg == 66 || arg == 'A' || arg == 'B') ? 2 : 1);
          break;
        case 'B': case 'h': case 'w': case 'H': case 'f': case 'r': case 'a':
          skip(2, 1);
          break;
        case 'L': case 'W':
          skip(2, 2);
          break;
        case 'v': {  // raster image: GS v 0 m xL xH yL yH data
          size_t x = static_cast<size_t>(std::max(at(i + 4), 0)) | static_cast<size_t>(std::max(at(i + 5), 0)) << 8;
          size_t y = static_cast<size_t>(std::max(at(i + 6), 0)) | static_cast<size_t>(std::max(at(i + 7), 0)) << 8;
          if (!s.line.empty()) endLine(s);
          s.out += "[image]\n";
          skip(8, x * y);
          break;
        }
        case '(': {  // GS ( fn pL pH data
          size_t len = static_cast<size_t>(std::max(at(i + 3), 0)) | static_cast<size_t>(std::max(at(i + 4), 0)) << 8;
          skip(5, len);
          break;
        }
        case 'k': {  // barcode: m<=6 ends at NUL, else a length byte
          if (arg >= 0 && arg <= 6) {
            size_t k = i + 3;
            while (k < n && b[k] != 0) ++k;
            i = std::min(n, k + 1);
          } else {
            skip(4, static_cast<size_t>(std::max(at(i + 3), 0)));
          }
          addText(s, "[barcode]");
          break;
        }
        case -1:
          i = n;
          break;
        default:
          addText(s, unknown("GS", static_cast<unsigned char>(op)));
          skip(2, 0);
          break;
      }
    } else if (c == 0x10) {  // DLE EOT / DLE ENQ: status requests
      skip(1, 2);
    } else if (c == 0x1c) {  // FS: character set commands, one byte
      skip(1, 1);
    } else if (c == 0x0c) {  // form feed ends a page
      feedLines(s, 1);
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      ++i;
    } else {
      addChar(s, c < 0x7f ? static_cast<char>(c) : '?');
      ++i;
    }
  }
  if (!s.line.empty()) endLine(s);
  return s.out;
}

std::string base64Encode(std::string_view in) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                 static_cast<unsigned char>(in[i + 2]);
    out.push_back(table[v >> 18 & 63]);
    out.push_back(table[v >> 12 & 63]);
    out.push_back(table[v >> 6 & 63]);
    out.push_back(table[v & 63]);
  }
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
