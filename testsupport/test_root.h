#pragma once
// One scratch root per test process, and a guard process that outlives it:
// whatever way the test ends, the guard stops the child process groups the
// test named and removes the root with everything under it.

#include <sys/types.h>

#include <string>

/// The test process's scratch root (created, and the guard started, on first
/// use). TMPDIR points into it, so children's temporary files land there too.
const std::string& testRoot();

/// Names a child's process group to the guard, to be stopped if the test dies.
void guardGroup(pid_t pgid);

/// The group has ended: the guard forgets it (its number may be reused).
void releaseGroup(pid_t pgid);
