#pragma once
// ESC/POS receipts for the local stand-ins: the server builds the bytes of an
// invoice, the virtual printer turns a byte stream back into readable text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct InvoiceItem {
  std::string name;
  int64_t quantity = 1;
  int64_t unit_paise = 0;  // price of one unit in paise (1/100 rupee)
};

struct Invoice {
  std::string store_name;
  std::string number;     // e.g. "INV-000042"
  std::string date_time;  // as printed, e.g. "2026-12-15 10:30"
  std::vector<InvoiceItem> items;
  int64_t tax_percent = 5;  // GST added on the subtotal
  int columns = 48;         // characters per line at normal size (48 on 80 mm paper, 32 on 58 mm)
};

/// Writes an amount of paise as rupees with two decimals ("1234.50", "-0.05").
std::string formatAmount(int64_t paise);

/// The subtotal, tax (rounded half up) and total of an invoice, in paise.
struct InvoiceTotals {
  int64_t subtotal = 0;
  int64_t tax = 0;
  int64_t total = 0;
};
InvoiceTotals invoiceTotals(const Invoice& invoice);

/// A sample invoice for the demo: a few items chosen from `number`, so that
/// successive invoices differ.
Invoice sampleInvoice(const std::string& store_name, int64_t number, const std::string& date_time);

/// The printer bytes of an invoice: initialise, centred double-size store name,
/// items with prices, bold totals, feed and cut.
std::string invoiceReceipt(const Invoice& invoice);

/// A plain-text preview of the same receipt (what the server sends as text_preview).
std::string invoicePreview(const Invoice& invoice);

/// The printer bytes of a test page for the named printer.
std::string testPageReceipt(const std::string& printer_name, int columns);

/// One command at the front of a byte stream, by the command reference's
/// lengths: `length` bytes of command and parameters, then `data` bytes that
/// belong to it (an image's dots, a QR code's text, a graphics block).
/// `complete` is false while the front is too short to tell; `known` is false
/// for an ESC, GS or FS command outside the table, taken as its two bytes.
/// Anything but ESC, GS, FS and DLE is one byte.
struct EscposCommand {
  bool complete = false;
  bool known = true;
  size_t length = 0;
  size_t data = 0;
};
EscposCommand escposCommand(std::string_view bytes);

/// Renders an ESC/POS byte stream as readable text, one printed line per line:
/// alignment is laid out within `columns`, bold text is marked **so**, double
/// size text [[SO]], a paper feed shows as empty lines, a cut as a line of
/// "- - cut - -", an image as "[image WxH]" (dots), a QR code as "[QR: text]".
/// Unknown commands are shown as "[ESC x]" or "[GS x]" and skipped; bytes that
/// are not printable ASCII show as "?". Never fails.
std::string renderEscpos(std::string_view bytes, int columns = 48);

/// RFC 4648 base64 with the standard alphabet and "=" padding.
std::string base64Encode(std::string_view bytes);
