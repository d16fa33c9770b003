/*
 * Pins down where a URL may go: stay in the window, open in an outside program, or be refused.
 * Each address is first split by parse_url, and the decision then rests on its scheme and host
 * together with the configured app hosts and payment domain. New windows are judged by a separate
 * function, which is stricter about embedded pages.
 */
#include "navigation_policy.h"

#include <gtest/gtest.h>

namespace {

// The bare orvane.in is not listed, so its download page counts as an outside site.
ShellSettings test_settings() {
  ShellSettings settings;
  settings.app_hosts = {"app.orvane.in", "pos.orvane.in", "app.tillwise.in", "pos.tillwise.in"};
  settings.payment_domain = "paygate.example";
  return settings;
}

struct Case {
  const char* url;
  NavigationDecision expected;
};

TEST(NavigationPolicy, DecidesByEmbeddedSchemeHostAndExternalScheme) {
  using D = NavigationDecision;
  const Case cases[] = {
      {"kassora://localhost/offline.html", D::Stay},
      {"about:blank", D::Stay},
      {"data:text/html,<p>x</p>", D::Stay},
      {"blob:https://app.orvane.in/1234-5678", D::Stay},
      {"javascript:void(0)", D::Stay},
      {"https://app.orvane.in/", D::Stay},
      {"https://pos.tillwise.in:8443/invoices?id=3#top", D::Stay},
      {"http://app.orvane.in/login", D::Stay},
      {"HTTPS://APP.ORVANE.IN/Upper", D::Stay},
      {"https://user:pw@app.tillwise.in/", D::Stay},
      {"https://www.app.orvane.in/", D::OpenExternal},
      {"https://orvane.in/download", D::OpenExternal},
      {"https://app.orvane.in.evil.example/", D::OpenExternal},
      {"https://app.orvane.in@evil.example/", D::OpenExternal},
      {"https://paygate.example/checkout", D::Stay},
      {"https://secure.paygate.example/3ds", D::Stay},
      {"https://evilpaygate.example/", D::OpenExternal},
      {"mailto:shop@example.com", D::OpenExternal},
      {"tel:+911234567890", D::OpenExternal},
      {"sms:+911234567890", D::OpenExternal},
      {"whatsapp://send?text=hi", D::OpenExternal},
      {"upi://pay?pa=shop@bank", D::OpenExternal},
      {"file:///etc/passwd", D::Refuse},
      {"ftp://app.orvane.in/", D::Refuse},
      {"zoommtg://join", D::Refuse},
      {"http:///nohost", D::Refuse},
      {"https:app.orvane.in", D::Refuse},
  };
  for (const Case& c : cases) {
    std::optional<ParsedUrl> url = parse_url(c.url);
    // Must be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(decide_navigation(*url, test_settings()), c.expected) << c.url;
  }
}

TEST(NavigationPolicy, NewWindowsNeverShowEmbeddedPages) {
  using D = NavigationDecision;
  const Case cases[] = {
      {"kassora://localhost/offline.html", D::Refuse},
      {"about:blank", D::Stay},
      {"https://app.orvane.in/print", D::Stay},
      {"https://orvane.in/download", D::OpenExternal},
      {"upi://pay?pa=shop@bank", D::OpenExternal},
      {"file:///etc/passwd", D::Refuse},
  };
  for (const Case& c : cases) EXPECT_EQ(decide_new_window(*parse_url(c.url), test_settings()), c.expected) << c.url;
}

TEST(NavigationPolicy, PaymentGatewayMatchesWholeLabelsOnly) {
  EXPECT_TRUE(is_payment_gateway_host("paygate.example", "paygate.example"));
  EXPECT_TRUE(is_payment_gateway_host("a.b.paygate.example", "paygate.example"));
  EXPECT_FALSE(is_payment_gateway_host("xpaygate.example", "paygate.example"));
  EXPECT_FALSE(is_payment_gateway_host(".paygate.example", "paygate.example"));
  EXPECT_FALSE(is_payment_gateway_host("paygate.example.com", "paygate.example"));
  EXPECT_FALSE(is_payment_gateway_host("anything", ""));
}

TEST(NavigationPolicy, ParsesSchemeHostAndOrigin) {
  EXPECT_FALSE(parse_url("no scheme here"));
  EXPECT_FALSE(parse_url("1http://x/"));
  // The scheme is lowercased, and the user part and port are dropped from the host. The brackets
  // stay, and the colons inside them don't start a port.
  std::optional<ParsedUrl> url = parse_url("HTTP://User@[::1]:8080/p");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->host, "[::1]");
  EXPECT_FALSE(parse_url("mailto:a@b")->host);
  EXPECT_EQ(url_origin("kassora://localhost/printer.html?x#y"), "kassora://localhost");
  // An origin keeps the port but loses the user part, path, query and fragment. A URL without a
  // host, such as about:blank, has none.
  EXPECT_EQ(url_origin("http://u:p@127.0.0.1:8787/a"), "http://127.0.0.1:8787");
  EXPECT_EQ(url_origin("about:blank"), std::nullopt);
}

}  // namespace
