// A power cut for the agent's journal, preloaded into the agent program
// (LD_PRELOAD). It lets every write through and remembers how much of
// "jobs.journal" was synced (fsync, fdatasync, or a synced file renamed onto
// it); at the chosen moment it cuts the file back to that length, as a
// power cut drops what only the page cache held, and ends the process at once.
//
//   KASSORA_POWER_CUT_AT=TEXT     cut when a journal write carries TEXT
//                                 (e.g. "job":7,"step":"printed")
//   KASSORA_POWER_CUT_AFTER=N     cut at the Nth journal write (1 is the first)
//
// The write that triggers the cut is dropped with the rest of what was not
// synced; what had been written is kept beside the journal in
// "jobs.journal.before-cut". The process ends with status 137.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
static char journal[PATH_MAX];  // the journal's path, once seen
static off_t synced = -1;       // its length on disk; -1 until first seen
static long writes;             // journal writes so far

static int isJournalPath(const char* path) {
  size_t n = strlen(path);
  const char* name = "/jobs.journal";
  size_t m = strlen(name);
  return n >= m && strcmp(path + n - m, name) == 0;
}

// Whether `fd` is the journal; learns its path the first time.
static int isJournal(int fd) {
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = 0;
  if (!isJournalPath(path)) return 0;
  if (!journal[0]) snprintf(journal, sizeof journal, "%s", path);
  return 1;
}

static off_t sizeOf(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_size : 0;
}

// Keeps what was written (for the test to compare) in "jobs.journal.before-cut",
// then drops what was not synced.
static void cut(void) {
  if (journal[0] && synced >= 0) {
    char keep[PATH_MAX + 16];
    snprintf(keep, sizeof keep, "%s.before-cut", journal);
    FILE* in = fopen(journal, "rb");
    FILE* out = fopen(keep, "wb");
    char buf[8192];
    size_t n;
    while (in && out && (n = fread(buf, 1, sizeof buf, in)) > 0) fwrite(buf, 1, n, out);
    if (in) fclose(in);
    if (out) fclose(out);
    if (truncate(journal, synced) != 0) perror("power cut: truncate");
  }
  _exit(137);
}

static int triggers(const void* buf, size_t len) {
  writes++;
  const char* after = getenv("KASSORA_POWER_CUT_AFTER");
  if (after && atol(after) == writes) return 1;
  const char* at = getenv("KASSORA_POWER_CUT_AT");
  return at && *at && memmem(buf, len, at, strlen(at)) != NULL;
}

ssize_t write(int fd, const void* buf, size_t len) {
  static ssize_t (*real)(int, const void*, size_t);
  if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (fd > 2 && isJournal(fd)) {
    pthread_mutex_lock(&mu);
    if (synced < 0) synced = sizeOf(fd);  // what an earlier run left is on disk
    if (triggers(buf, len)) cut();
    pthread_mutex_unlock(&mu);
  }
  return real(fd, buf, len);
}

static void noteSync(int fd) {
  if (fd <= 2 || !isJournal(fd)) return;
  pthread_mutex_lock(&mu);
  synced = sizeOf(fd);
  pthread_mutex_unlock(&mu);
}

int fdatasync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  int r = real(fd);
  if (r == 0) noteSync(fd);
  return r;
}

int fsync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  int r = real(fd);
  if (r == 0) noteSync(fd);
  return r;
}

// A rewrite syncs its temporary file before renaming it onto the journal.
int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  int r = real(from, to);
  if (r == 0 && isJournalPath(to)) {
    struct stat st;
    pthread_mutex_lock(&mu);
    if (!journal[0]) snprintf(journal, sizeof journal, "%s", to);
    if (stat(to, &st) == 0) synced = st.st_size;
    pthread_mutex_unlock(&mu);
  }
  return r;
}
