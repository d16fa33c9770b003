/*
 * Passes labels to one registered sink, which is copied under the mutex but called after
 * unlocking, so a sink may itself call these functions without deadlock.
 */
#include "status_label.h"

#include <mutex>

namespace {
std::mutex sink_mutex;
std::function<void(const std::string&)> label_sink;
}  // namespace

void set_status_label(const std::string& label) {
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard<std::mutex> lock(sink_mutex);
    sink = label_sink;
  }
  if (sink) sink(label);
}

void set_status_label_sink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(sink_mutex);
  label_sink = std::move(sink);
}
