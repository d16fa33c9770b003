#pragma once
// Settings fixed when the shell is built (CMake cache variables). The release
// build and the loopback build used by tests and the demo differ only here.

#include <string>
#include <vector>

struct ShellSettings {
  std::string app_url;                 // start address of the web app
  std::vector<std::string> app_hosts;  // the four app hosts
  std::string server_url;              // base URL of the point-of-sale server
  std::string payment_domain;          // registrable domain of the payment gateway
  std::string update_host;             // host serving /desktop/latest.json
  std::string page_origin;             // the app's origin as written into the embedded pages
};

/// This executable's settings: those compiled in, and in the loopback build
/// the test settings of the environment on top (see with_test_settings).
ShellSettings shell_settings();

/// The loopback build's run-time settings, so that test runs on one machine
/// each serve the app on a port of their own: a non-empty `app_origin`
/// ("http://127.0.0.1:40123") takes the place of the compiled app origin in
/// the app URL, the server URL and the update host; a non-empty `server_url`
/// then replaces the server URL. Null or empty values change nothing.
ShellSettings with_test_settings(ShellSettings compiled, const char* app_origin, const char* server_url);

/// `page` (an embedded page's text) with the compiled app origin replaced by
/// the app origin of `settings`; unchanged when the two are the same.
std::string page_for_settings(std::string page, const ShellSettings& settings);
