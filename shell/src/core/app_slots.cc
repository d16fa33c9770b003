/*
 * Keeps the resource folder: call_once lets the first caller set it, and the mutex guards that
 * write against readers on other threads.
 */
#include "app_slots.h"

#include <mutex>

namespace {
std::once_flag resource_once;
std::optional<std::string> resource_value;
std::mutex resource_mutex;
}  // namespace

void set_resource_dir(std::string dir) {
  std::call_once(resource_once, [&] {
    std::lock_guard<std::mutex> lock(resource_mutex);
    resource_value = std::move(dir);
  });
}

std::optional<std::string> resource_dir() {
  std::lock_guard<std::mutex> lock(resource_mutex);
  return resource_value;
}
