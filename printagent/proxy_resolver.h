#pragma once
// Which proxy a request to the server goes through, as the desktop says: the
// environment, GNOME's or KDE's proxy settings, a PAC file or WPAD, all read
// by libproxy (loaded on first use, so an agent on loopback never maps it).
// The start-at-login service gets no proxy variables of its own; this is how
// it finds the one the shop's web app uses. no_proxy=* means no proxy at all.

#include <chrono>
#include <map>
#include <optional>
#include <string>

/// One libproxy factory and its answers of the last minute, per origin; one
/// per connection (one request at a time).
struct ProxyResolver {
  void* factory = nullptr;  // pxProxyFactory, made on the first request that needs it
  struct Answer {
    std::string proxy;
    std::chrono::steady_clock::time_point at;
  };
  std::map<std::string, Answer> answers;  // by scheme://host:port
  ProxyResolver() = default;
  ~ProxyResolver();
  ProxyResolver(const ProxyResolver&) = delete;
  ProxyResolver& operator=(const ProxyResolver&) = delete;
};

/// The proxy for a request to scheme://host:port as libcurl takes it
/// ("http://proxy:3128", "socks5h://proxy:1080"), or "" for a direct
/// connection: always for localhost, 127.0.0.1 and ::1, and for everything
/// when no_proxy is "*". nullopt when libproxy cannot be loaded: libcurl then
/// reads the environment itself.
std::optional<std::string> proxyFor(ProxyResolver& resolver, const std::string& scheme, const std::string& host,
                                    const std::string& port);

/// A proxy URL as libproxy gives it, in the form libcurl takes: "direct://"
/// is "", socks:// and socks5:// resolve names at the proxy (socks5h://),
/// socks4:// is socks4a://; a scheme libcurl cannot use is nullopt.
bool curlProxyOf(const std::string& libproxyAnswer, std::string& out);
