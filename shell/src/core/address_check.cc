#include "address_check.h"

#include <nlohmann/json.hpp>

#include "printer_command_rules.h"

std::string printer_endpoint(const std::string& target) {
  std::string t = trim_space(target);
  if (t.empty() || t.find(':') != std::string::npos) return t;
  return t + ":" + std::to_string(kRawPrintPort);
}

TextPair unreachable_warning(const std::string& endpoint) {
  return {endpoint + " par koi printer jawab nahi de raha. Save ho gaya; address check karein aur printer on karein.",
          "No printer answered at " + endpoint + ". Saved anyway; check the address and that the printer is on."};
}

std::string address_check_json(const std::string& endpoint, bool reachable) {
  TextPair warning = reachable ? TextPair{} : unreachable_warning(endpoint);
  nlohmann::ordered_json answer = {
      {"address", endpoint}, {"reachable", reachable}, {"hindi", warning.hindi}, {"english", warning.english}};
  return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
