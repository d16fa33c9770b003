/*
 * Times one printer search by the agent, run on one host of a test network with the virtual
 * printer on another, and takes the counts from the JSON it prints. A failed step returns early
 * with `error` set.
 */
#include "search_bench.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "child.h"
#include "files.h"
#include "test_network.h"
#include "virtual_printer.h"

SearchFigures benchSearch(const std::string& agent) {
  SearchFigures out;
  TestNetwork net;
  std::string agentNs = net.addHost("agent", 1), printerNs = net.addHost("receipt", 10);
  if (!net.error.empty()) {
    out.error = net.error;
    return out;
  }
  // Declared outside the lambda so the printer outlives it and still listens during the search.
  VirtualPrinterStart printer;
  net.runInside(printerNs, [&] {
    VirtualPrinterOptions o;
    o.bind = TestNetwork::address(10);
    printer = startVirtualPrinter(o);
  });
  if (!printer.printer) {
    out.error = "virtual printer: " + printer.error;
    return out;
  }
  ScratchDir dir;
  auto start = std::chrono::steady_clock::now();
  // No CUPS_SERVER: the agent then leaves CUPS out, as the probe is what is measured.
  ProgramRun run = runSearchInside(net, agentNs, agent,
                                   {"--find-printers", "--json", "--subnets", net.subnet(), "--config", dir / "config.json"},
                                   {{"CUPS_SERVER", ""}});
  out.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Without exceptions, bad JSON gives a discarded value, which is_object() rejects below.
  nlohmann::json listing = nlohmann::json::parse(run.out, nullptr, false);
  if (run.status != 0 || !listing.is_object()) {
    out.error = "the search failed: " + run.out + run.err;
    return out;
  }
  out.connections = listing.value("connections", 0);
  // A missing "printers" key becomes null here, whose size is 0.
  out.found = static_cast<int>(listing["printers"].size());
  return out;
}
