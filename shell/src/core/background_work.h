#pragma once
// The shell's background threads. Each is started here; at shutdown all are
// asked to stop and joined together, so none outlives the state it works on.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

struct BackgroundJob {
  std::thread thread;
  bool done = false;  // guarded by BackgroundWork::mutex
};

struct BackgroundWork {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::list<BackgroundJob> jobs;
};

/// Runs `job` on a thread of its own; false (and nothing runs) once stopping.
/// Threads of finished jobs are joined here, so short jobs do not pile up.
bool start_background(BackgroundWork& work, std::function<void()> job);

/// Waits up to `period`, or until `*flag` is set (it is cleared then), or
/// until stopping. False once stopping: the job should return. `flag`, when
/// given, is guarded by the work's mutex.
bool pause_background(BackgroundWork& work, std::chrono::milliseconds period, bool* flag = nullptr);

/// Sets `*flag` and wakes the paused jobs.
void raise_background_flag(BackgroundWork& work, bool* flag);

/// Asks every job to stop, wakes the paused ones and joins them all. Jobs
/// that are not paused finish their current step first.
void stop_background(BackgroundWork& work);
