/*
 * Checks how a test's origin replaces the built-in addresses of the shell, and how a page's text
 * is rewritten to match. The changed settings from the first step are what the page rewriting
 * takes as its input.
 */
#include "settings.h"

#include <gtest/gtest.h>

namespace {

ShellSettings loopback() {
  return ShellSettings{"http://127.0.0.1:8787/",   {"127.0.0.1", "localhost"}, "http://127.0.0.1:8787",
                       "payments.invalid",         "127.0.0.1:8787",           "http://127.0.0.1:8787"};
}

}  // namespace

TEST(Settings, TestOriginMovesTheAppServerAndUpdateHostTogether) {
  ShellSettings moved = with_test_settings(loopback(), "http://127.0.0.1:40123/", nullptr);
  EXPECT_EQ(moved.app_url, "http://127.0.0.1:40123/");
  EXPECT_EQ(moved.server_url, "http://127.0.0.1:40123");
  EXPECT_EQ(moved.update_host, "127.0.0.1:40123");
  EXPECT_EQ(moved.app_hosts, loopback().app_hosts);
  // page_origin keeps the old origin, which is the one the page text in the next test still
  // contains.
  EXPECT_EQ(moved.page_origin, "http://127.0.0.1:8787");

  // A server given on its own wins over the origin for server_url. The origin comes without its
  // final slash here, and app_url still ends in one.
  ShellSettings server = with_test_settings(loopback(), "http://127.0.0.1:40123", "http://127.0.0.1:5000");
  EXPECT_EQ(server.app_url, "http://127.0.0.1:40123/");
  EXPECT_EQ(server.server_url, "http://127.0.0.1:5000");

  // Null and empty both mean no override.
  for (const char* nothing : {static_cast<const char*>(nullptr), ""}) {
    ShellSettings same = with_test_settings(loopback(), nothing, nothing);
    EXPECT_EQ(same.app_url, loopback().app_url);
    EXPECT_EQ(same.server_url, loopback().server_url);
    EXPECT_EQ(same.update_host, loopback().update_host);
  }
}

TEST(Settings, PagesFollowTheAppOriginOfTheRun) {
  const std::string page =
      "var APP_URL = \"http://127.0.0.1:8787/\"; var M = \"http://127.0.0.1:8787/desktop/latest.json\";";
  EXPECT_EQ(page_for_settings(page, loopback()), page);
  EXPECT_EQ(page_for_settings(page, with_test_settings(loopback(), "http://127.0.0.1:40123", nullptr)),
            "var APP_URL = \"http://127.0.0.1:40123/\"; var M = \"http://127.0.0.1:40123/desktop/latest.json\";");
}
