/*
 * Checks which pages may ask for a permission and how the question to the user reads.
 * asking_origin reduces a page URL to its origin, or to nothing when the page may not ask.
 */
#include "permission_rule.h"

#include <gtest/gtest.h>

namespace {

ShellSettings settings() {
  ShellSettings s;
  s.app_url = "https://app.example.in/";
  s.app_hosts = {"app.example.in", "pos.example.in"};
  s.payment_domain = "payments.example";
  return s;
}

// The whole host must match, not its beginning, and the scheme counts too, as the ftp row shows. A
// port stays in the origin although the host list has none.
TEST(PermissionRule, OnlyPagesOnTheAppHostsMayAsk) {
  const struct {
    const char* page;
    const char* origin;  // nullptr: refused without asking
  } cases[] = {
      {"https://app.example.in/billing/new?x=1", "https://app.example.in"},
      {"https://pos.example.in:8443/", "https://pos.example.in:8443"},
      {"https://checkout.payments.example/pay", nullptr},  // the payment gateway shows in the window, asks nothing
      {"https://app.example.in.evil.example/", nullptr},
      {"kassora://localhost/offline.html", nullptr},
      {"about:blank", nullptr},
      {"", nullptr},
      {"ftp://app.example.in/", nullptr},
  };
  for (const auto& c : cases) {
    std::optional<std::string> origin = asking_origin(c.page, settings());
    if (c.origin)
      EXPECT_EQ(origin.value_or("(none)"), c.origin) << c.page;
    else
      EXPECT_FALSE(origin) << c.page << " -> " << *origin;
  }
}

TEST(PermissionRule, TheQuestionNamesTheHostInBothLanguages) {
  // English comes first, then Hindi after a line break, with the host in both.
  EXPECT_EQ(permission_question("notifications", "app.example.in"),
            "app.example.in wants to show notifications.\napp.example.in notifications dikhana chahta hai.");
  EXPECT_EQ(permission_question("camera", "a"), "a wants to use the camera.\na camera use karna chahta hai.");
}

}  // namespace
