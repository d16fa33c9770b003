/*
 * Extracts the printers with auto-print off from an agent listing and keeps them as a JSON array
 * of strings beside the agent's configuration. A listing without a registered array gives nullopt
 * rather than an empty list, so a caller can tell "nothing known" from "none off" and leave the
 * kept file alone.
 */
#include "auto_print_off.h"

#include <cstdio>
#include <fstream>

#include "file_text.h"

std::string auto_print_off_path(const std::string& config_path) {
  // A bare file name has no slash and gives "./auto_print_off.json".
  size_t slash = config_path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : config_path.substr(0, slash);
  return folder + "/auto_print_off.json";
}

std::optional<std::vector<std::string>> auto_print_off_names(const nlohmann::json& listing) {
  if (!listing.is_object() || !listing.contains("registered") || !listing["registered"].is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const nlohmann::json& p : listing["registered"]) {
    // Just a literal false counts; a missing or null auto_print is passed over.
    if (!p.is_object() || !p.contains("auto_print") || p["auto_print"] != false) continue;
    std::string name = p.contains("name") && p["name"].is_string() ? p["name"].get<std::string>() : "";
    if (name.empty() && p.contains("address") && p["address"].is_string()) name = p["address"].get<std::string>();
    names.push_back(name);
  }
  return names;
}

bool save_auto_print_off(const std::string& path, const std::vector<std::string>& names) {
  // A reader never sees half a file: the status item reads it while a listing writes it.
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << nlohmann::json(names).dump() << "\n";
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

std::vector<std::string> read_auto_print_off(const std::string& path) {
  // With exceptions off, unreadable text parses to a discarded value, which is not an array.
  nlohmann::json kept = nlohmann::json::parse(read_file_or_empty(path), nullptr, false);
  std::vector<std::string> names;
  if (!kept.is_array()) return names;
  for (const nlohmann::json& n : kept)
    if (n.is_string()) names.push_back(n.get<std::string>());
  return names;
}
