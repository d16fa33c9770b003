#include "main_trace.h"

#include <cstdio>
#include <cstdlib>

#include "url.h"

void trace_main_view(const ShellSettings& settings, const std::string& what) {
  if (!std::getenv("KASSORA_TRACE_MAIN_LOADS")) return;
  auto url = parse_url(settings.app_url);
  if (!url || !url->host || (*url->host != "127.0.0.1" && *url->host != "localhost")) return;
  std::fprintf(stderr, "main view: %s\n", what.c_str());
}
