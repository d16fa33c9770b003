/*
 * Runs jobs on their own threads and ends them together. One mutex guards the job list, the
 * stopping mark and the flags; a job that loops can wait in pause_background and leave when it
 * returns false.
 */
#include "background_work.h"

#include <cstdio>
#include <exception>
#include <utility>

bool start_background(BackgroundWork& work, std::function<void()> job) {
  std::list<BackgroundJob> finished;
  std::lock_guard<std::mutex> lock(work.mutex);
  if (work.stopping) return false;
  for (auto it = work.jobs.begin(); it != work.jobs.end();) {
    auto next = std::next(it);
    if (it->done) finished.splice(finished.end(), work.jobs, it);
    it = next;
  }
  // The thread keeps a reference to its entry; list nodes stay put when others are spliced out or
  // the list is swapped.
  BackgroundJob& entry = work.jobs.emplace_back();
  entry.thread = std::thread([&work, &entry, job = std::move(job)] {
    // A job that throws ends alone, with a line in the log, not the shell.
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "background job ended: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "background job ended by an unknown exception\n");
    }
    std::lock_guard<std::mutex> done_lock(work.mutex);
    entry.done = true;
  });
  // A finished thread has only its last lock to release: joining is quick.
  for (BackgroundJob& old : finished) old.thread.join();
  return true;
}

bool pause_background(BackgroundWork& work, std::chrono::milliseconds period, bool* flag) {
  std::unique_lock<std::mutex> lock(work.mutex);
  work.wake.wait_for(lock, period, [&] { return work.stopping || (flag && *flag); });
  // The flag is consumed under the lock: a raise before the wait ends it at once, and several
  // raises count as one.
  if (flag) *flag = false;
  return !work.stopping;
}

void raise_background_flag(BackgroundWork& work, bool* flag) {
  {
    std::lock_guard<std::mutex> lock(work.mutex);
    *flag = true;
  }
  work.wake.notify_all();
}

void stop_background(BackgroundWork& work) {
  std::list<BackgroundJob> jobs;
  {
    std::lock_guard<std::mutex> lock(work.mutex);
    work.stopping = true;
    jobs.swap(work.jobs);
  }
  work.wake.notify_all();
  // Joined without the lock, because each job takes it to set done.
  for (BackgroundJob& job : jobs) job.thread.join();
}
