/*
 * Finds the proxy for a request and puts it in the form libcurl takes. A request first passes the
 * loopback and no_proxy tests, then the resolver's cache for its origin, and only then costs a
 * libproxy call, whose answers are tried in order until one translates. The table of library
 * functions is shared by the whole process, while factory and cache belong to the caller's
 * resolver and are used without a lock, so two threads must not share one resolver at the same
 * time.
 */
#include "proxy_resolver.h"

#include <dlfcn.h>
#include <proxy.h>

#include <cstdlib>

namespace {

// How long an answer holds: a PAC file is not run for every poll, and a
// changed setting still reaches a running agent within a minute.
constexpr auto kAnswerFor = std::chrono::minutes(1);

struct LibProxy {
  decltype(&::px_proxy_factory_new) factoryNew = nullptr;
  decltype(&::px_proxy_factory_get_proxies) getProxies = nullptr;
  decltype(&::px_proxy_factory_free_proxies) freeProxies = nullptr;
  decltype(&::px_proxy_factory_free) factoryFree = nullptr;
  bool ok() const { return factoryNew && getProxies && freeProxies && factoryFree; }
};

LibProxy loadLibProxy() {
  LibProxy p;
  // The handle is not closed, so the function pointers stay valid for resolvers destroyed late in
  // the process.
  void* lib = ::dlopen("libproxy.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return p;
  p.factoryNew = reinterpret_cast<decltype(p.factoryNew)>(::dlsym(lib, "px_proxy_factory_new"));
  p.getProxies = reinterpret_cast<decltype(p.getProxies)>(::dlsym(lib, "px_proxy_factory_get_proxies"));
  p.freeProxies = reinterpret_cast<decltype(p.freeProxies)>(::dlsym(lib, "px_proxy_factory_free_proxies"));
  p.factoryFree = reinterpret_cast<decltype(p.factoryFree)>(::dlsym(lib, "px_proxy_factory_free"));
  return p;
}

// Loaded once, never changed after.
const LibProxy& libProxy() {
  // A failed load is kept too: a libproxy installed later is found only after a restart.
  static const LibProxy loaded = loadLibProxy();
  return loaded;
}

bool isLoopbackName(const std::string& host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

bool noProxyForAll() {
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* v = std::getenv(name);
    // The first variable that is not empty decides: with no_proxy=localhost and NO_PROXY=*, the
    // result is false.
    if (v && *v) return std::string(v) == "*";
  }
  return false;
}

}  // namespace

ProxyResolver::~ProxyResolver() {
  // A factory is made only after ok() held, so factoryFree is not null here.
  if (factory) libProxy().factoryFree(static_cast<pxProxyFactory*>(factory));
}

bool curlProxyOf(const std::string& answer, std::string& out) {
  size_t sep = answer.find("://");
  if (sep == std::string::npos) return false;
  std::string scheme = answer.substr(0, sep), rest = answer.substr(sep + 3);
  if (scheme == "direct") {
    out.clear();
  } else if (scheme == "http" || scheme == "https" || scheme == "socks5h" || scheme == "socks4a") {
    out = answer;
  } else if (scheme == "socks" || scheme == "socks5") {
    out = "socks5h://" + rest;
  } else if (scheme == "socks4") {
    out = "socks4a://" + rest;
  } else {
    return false;
  }
  return true;
}

std::optional<std::string> proxyFor(ProxyResolver& r, const std::string& scheme, const std::string& host,
                                    const std::string& port) {
  // A proxy elsewhere could not reach this PC's own server anyway.
  if (isLoopbackName(host) || noProxyForAll()) return std::string();
  const LibProxy& lib = libProxy();
  if (!lib.ok()) return std::nullopt;
  std::string origin = scheme + "://" + host + ":" + port;
  auto now = std::chrono::steady_clock::now();
  auto cached = r.answers.find(origin);
  if (cached != r.answers.end() && now - cached->second.at < kAnswerFor) return cached->second.proxy;
  if (!r.factory) r.factory = lib.factoryNew();
  // This failure is not cached, so the next request tries to make the factory again.
  if (!r.factory) return std::nullopt;
  std::string proxy;
  char** list = lib.getProxies(static_cast<pxProxyFactory*>(r.factory), (origin + "/").c_str());
  // The first the desktop lists that libcurl can use; none usable: direct.
  for (char** p = list; p && *p; ++p) {
    if (curlProxyOf(*p, proxy)) break;
  }
  if (list) lib.freeProxies(list);
  r.answers[origin] = {proxy, now};
  return proxy;
}
