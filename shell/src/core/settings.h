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
};

/// The settings compiled into this executable (defined per build variant).
const ShellSettings& shell_settings();
