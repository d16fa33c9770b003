#pragma once
// The station's printers whose auto-print is off, as the last printer
// listing showed them. The running agent never lists the station's printers,
// so the shell keeps what each listing said in "auto_print_off.json" beside
// the agent's configuration; the menu's status item reads it between listings
// and across restarts.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

/// "auto_print_off.json" beside the agent's configuration file `config_path`.
std::string auto_print_off_path(const std::string& config_path);

/// The names (the address when a printer has none) of the registered printers
/// in an agent listing ({registered:[{name,address,auto_print}]}) with
/// auto_print false, in the listing's order; nullopt when the listing has no
/// registered printers member (the agent is not paired: nothing is known).
std::optional<std::vector<std::string>> auto_print_off_names(const nlohmann::json& listing);

/// Keeps `names` at `path` (written whole, then renamed); false when it could not be written.
bool save_auto_print_off(const std::string& path, const std::vector<std::string>& names);

/// The names kept at `path`; none when the file is missing or does not read.
std::vector<std::string> read_auto_print_off(const std::string& path);
