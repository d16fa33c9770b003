/*
 * Checks the receipt code from both ends: hand-written printer byte streams go through
 * renderEscpos and must come out as the expected text, while invoices are checked for their
 * totals, amount text and finished receipt bytes. The receipt test joins the two by feeding what
 * invoiceReceipt returns back into renderEscpos, so it can compare readable lines instead of raw
 * commands. base64Encode is checked separately against known vectors. The tests share no state and
 * need no order.
 */
#include "escpos.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

// Literals are split after a hex escape because C++ takes every hex digit that follows: "\x1ba"
// would be one oversized character, not ESC and the letter a. Rows that hold a NUL byte need the s
// suffix, since a plain literal converted to std::string ends at the first NUL.
TEST(RenderEscpos, MarksLayoutAndCommands) {
  struct Case {
    const char* what;
    std::string bytes;
    int columns;
    std::string want;
  };
  // Padding counts printed columns, and the [[ ]] marks take none: centred "ab" in 10 columns gets
  // (10 - 2) / 2 = 4 spaces, at double width (10 - 4) / 2 = 3. A raster header of 0x30 bytes by
  // 0x60 rows means 48 * 8 = 384 dots by 96 rows, with 48 * 96 = 4608 data bytes to skip.
  const Case cases[] = {
      {"plain lines", "ab\ncd\n", 10, "ab\ncd\n"},
      {"centre pads half the room", "\x1b" "a\x01" "ab\n"s, 10, "    ab\n"},
      {"right pads all the room", "\x1b" "a\x02" "ab\n"s, 10, "        ab\n"},
      {"alignment as ASCII digit", "\x1b" "a1ab\n"s, 10, "    ab\n"},
      {"alignment is fixed by the line's first character", "a\x1b" "a\x02" "b\nc\n"s, 4, "ab\n   c\n"},
      {"bold", "\x1b" "E\x01" "hi\x1b" "E\x00" " x\n"s, 10, "**hi** x\n"},
      {"double width takes two columns", "\x1b" "a\x01\x1d!\x11" "ab\n"s, 10, "   [[ab]]\n"},
      {"double height only keeps the width", "\x1b" "a\x02\x1d!\x01" "ab\n"s, 6, "    [[ab]]\n"},
      {"ESC ! sets bold and double", "\x1b!\x38" "A\x1b!\x00" "b\n"s, 10, "**[[A]]**b\n"},
      {"ESC @ resets the modes", "\x1b" "E\x01\x1b" "a\x02\x1b@x\n"s, 10, "x\n"},
      {"feed prints the buffer as its first line", "ab\x1b" "d\x03"s, 10, "ab\n\n\n"},
      {"feed on an empty buffer", "\x1b" "d\x02"s, 10, "\n\n"},
      {"cut", "\x1dV\x01"s, 11, "- - cut - -\n"},
      {"cut with feed amount does not print the amount", "x\x1dV\x42\x41"s, 11, "x\n- - cut - -\n"},
      {"unknown ESC command shown", "\x1b~z\n"s, 10, "[ESC ~]z\n"},
      {"status request skipped", "\x10\x04\x01ok\n"s, 10, "ok\n"},
      {"non-ASCII shown as ?", "\xe2\x82\xb9" "5\n"s, 10, "???5\n"},
      {"tab to the next stop", "a\tb\n", 20, "a       b\n"},
      {"stream cut inside a command", "ab\x1b"s, 10, "ab\n"},
      {"ESC ! takes its parameter", "\x1c!\x41" "A\n"s, 10, "A\n"},
      // Images are one mark; their data (which may hold any byte, a status
      // request or a cut too) is skipped by its length.
      {"raster image", "a\x1dv0\x00\x30\x00\x60\x00"s + std::string(48 * 96, '\x1d') + "z\n", 48,
       "a\n[image 384x96]\nz\n"},
      {"raster image holding a status request and a cut", "\x1dv0\x00\x02\x00\x02\x00\x10\x04\x01\x1dz\n"s, 10,
       "[image 16x2]\nz\n"},
      {"stream cut inside an image", "\x1dv0\x00\x10\x00\x10\x00\x01"s, 10, "[image 128x16]\n"},
      {"ESC * 8-dot band", "\x1b*\x00\x03\x00\x1bV\x01" "z\n"s, 10, "[image 3x8]\nz\n"},
      {"ESC * 24-dot band", "\x1b*\x21\x02\x00"s + std::string(6, '\x0a') + "z\n", 10, "[image 2x24]\nz\n"},
      {"QR code stored then printed",
       "\x1b" "a\x01\x1d(k\x04\x00" "1A2\x00\x1d(k\x03\x00" "1C\x05\x1d(k\x0b\x00" "1P0INV-0042\x1d(k\x03\x00" "1Q0Thanks\n"s, 10,
       "[QR: INV-0042]\n  Thanks\n"},
      {"graphics blocks skipped by length", "\x1d(L\x04\x00" "0p\x0a\x0a\x1d" "8L\x02\x00\x00\x00\x0a\x0az\n"s, 10,
       "z\n"},
      {"barcode with a length", "\x1dkI\x03\x0a\x0a\x0az\n"s, 20, "[barcode]z\n"},
      {"unterminated last line", "tail", 10, "tail\n"},
  };
  for (const auto& c : cases) {
    // EXPECT lets the loop go on after a mismatch, so the row's description is needed to tell
    // which case failed.
    EXPECT_EQ(renderEscpos(c.bytes, c.columns), c.want) << c.what;
  }
}

TEST(Invoice, TotalsRoundTaxHalfUp) {
  Invoice inv;
  // Each item is a name, a quantity and a unit price in paise: 3 * 333 + 1 * 1.
  inv.items = {{"A", 3, 333}, {"B", 1, 1}};  // 1000 paise
  inv.tax_percent = 5;
  InvoiceTotals t = invoiceTotals(inv);
  EXPECT_EQ(t.subtotal, 1000);
  EXPECT_EQ(t.tax, 50);
  EXPECT_EQ(t.total, 1050);
  inv.items = {{"C", 1, 10}};  // 0.5 paise of tax rounds up
  EXPECT_EQ(invoiceTotals(inv).tax, 1);
  inv.items = {{"D", 1, 9}};  // 0.45 rounds down
  EXPECT_EQ(invoiceTotals(inv).tax, 0);
}

TEST(Invoice, FormatAmount) {
  EXPECT_EQ(formatAmount(0), "0.00");
  EXPECT_EQ(formatAmount(5), "0.05");
  EXPECT_EQ(formatAmount(123450), "1234.50");
  // In integer arithmetic -5 / 100 is 0, which has no sign, so the minus must be produced
  // separately from the whole part.
  EXPECT_EQ(formatAmount(-5), "-0.05");
  // The magnitude of INT64_MIN does not fit in int64_t, so plain negation cannot be used to drop
  // the sign.
  EXPECT_EQ(formatAmount(INT64_MIN), "-92233720368547758.08");
}

TEST(Invoice, ReceiptRendersAsAPersonWouldReadIt) {
  Invoice inv;
  inv.store_name = "Chai Point";
  inv.number = "INV-000007";
  inv.date_time = "2026-12-15 10:30";
  inv.items = {{"Masala Chai", 2, 2000}, {"Samosa", 1, 1500}};
  inv.columns = 32;
  std::string bytes = invoiceReceipt(inv);
  EXPECT_EQ(bytes.substr(0, 2), "\x1b@");
  EXPECT_EQ(bytes.substr(bytes.size() - 3), "\x1dV\x01");

  std::string text = renderEscpos(bytes, 32);
  // The store name is centred at double size: 20 columns wide, 6 columns of padding.
  EXPECT_EQ(text.substr(0, text.find('\n')), "      [[Chai Point]]");
  EXPECT_NE(text.find("Invoice: INV-000007\n"), std::string::npos);
  // The amounts follow from the items: 2 * 20.00 + 15.00 = 55.00, 5% of that is 2.75, and the
  // total is 57.75.
  EXPECT_NE(text.find("Masala Chai\n  2 x 20.00                40.00\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Subtotal                   55.00\n"), std::string::npos) << text;
  EXPECT_NE(text.find("GST 5%                      2.75\n"), std::string::npos) << text;
  EXPECT_NE(text.find("**[[TOTAL Rs                   57.75]]**\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\n\n\n- - - - - - - cut - - - - - - -\n"), std::string::npos) << text;

  std::string preview = invoicePreview(inv);
  EXPECT_NE(preview.find("TOTAL Rs"), std::string::npos);
  EXPECT_EQ(preview.find('\x1b'), std::string::npos);
}

TEST(Invoice, SampleInvoicesDiffer) {
  Invoice a = sampleInvoice("S", 1, "t");
  Invoice b = sampleInvoice("S", 2, "t");
  EXPECT_EQ(a.number, "INV-000001");
  EXPECT_FALSE(a.items.empty());
  EXPECT_NE(invoiceReceipt(a), invoiceReceipt(b));
}

TEST(Base64, Rfc4648Vectors) {
  // The last vector covers a NUL byte and the / character: ff fe 00 splits into the six-bit values
  // 63, 63, 56 and 0, giving //4A.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\x00"s, "//4A"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(base64Encode(in), want) << in;
}
