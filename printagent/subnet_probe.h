#pragma once
// The search for receipt printers on the PC's own IPv4 subnets: every host of
// each (at most a /24) is tried on the raw printing port, and a host that
// takes the connection is sent DLE EOT 1 and nothing else. It is kept when it
// answers as an ESC/POS printer does: one byte of the DLE EOT answer's shape
// (an office printer on the same port stays silent or says something else).
// Runs only when the user asks, with a short limit per host, a bounded number
// of connections at once and a bound on the whole search.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "error.h"

/// An IPv4 subnet, network and prefix in host order.
struct Subnet {
  uint32_t network = 0;
  int prefix = 24;
  /// The PC's own address in it, left out of the search (0: none).
  uint32_t own = 0;
};

/// "10.77.0.0/24".
std::string subnetText(const Subnet& subnet);

/// Whether the IPv4 address `ip` (text) lies in one of `subnets`.
bool inSubnets(const std::string& ip, const std::vector<Subnet>& subnets);

/// The hosts a subnet is searched at: all but its network and broadcast
/// addresses (a /31 or /32 has none of those) and the PC's own.
std::vector<uint32_t> subnetHosts(const Subnet& subnet);

/// The subnets of the PC's up, non-loopback IPv4 interfaces; a wider one is
/// narrowed to the /24 around the PC's address in it.
std::vector<Subnet> ownSubnets();

/// The subnets a setting names: "10.77.0.0/24, 192.168.1.64/26" (an address
/// alone is a /32), the PC's own address in them marked as ownSubnets does. Refused: what is not an IPv4 subnet, and one wider than
/// a /24 ("search_subnets: 10.0.0.0/16 is wider than a /24: name the /24s to
/// search").
Result<std::vector<Subnet>> parseSubnets(const std::string& setting);

struct ProbeLimits {
  int port = 9100;
  std::chrono::milliseconds connect{600};  // for a host to take the connection
  std::chrono::milliseconds answer{600};   // for its answer to DLE EOT 1
  // After the first byte, for more: one that keeps talking is no receipt printer.
  std::chrono::milliseconds quiet{150};
  int atOnce = 128;                     // connections open at the same time
  std::chrono::milliseconds total{5000};  // for the whole search; hosts not tried by then are not
};

struct ProbeResult {
  std::vector<std::string> found;  // "10.77.0.12:9100", in address order
  int hosts = 0;                   // hosts in the subnets
  int connections = 0;             // connections opened (tried)
  int untried = 0;                 // hosts the total limit left untried
  std::chrono::milliseconds took{0};
};

/// Whether the bytes a host sent after DLE EOT 1 are an ESC/POS printer's
/// answer: exactly one byte shaped 0xx1xx10, maybe after automatic status
/// blocks, and nothing else.
bool answersAsReceiptPrinter(const std::string& bytes);

/// Searches the hosts of `subnets` as the file's comment says.
ProbeResult probeSubnets(const std::vector<Subnet>& subnets, const ProbeLimits& limits = {});

/// True when the calling thread runs in a network namespace made with
/// "ip netns add" (one of /run/netns): never the machine's own, whose
/// interfaces face real networks. Tests and the demo search only there.
bool inNamedNetworkNamespace();
