#include "terminal_echo.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "process.h"

namespace {

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
termios terminalBefore;
struct sigaction handlersBefore[sizeof kEndingSignals / sizeof kEndingSignals[0]];

// Only async-signal-safe calls: no child process here.
void restoreTerminalAndEnd(int sig) {
  tcsetattr(0, TCSANOW, &terminalBefore);
  raise(sig);  // the handler was reset, so this ends the process once we return
}

void guardTerminal() {
  struct sigaction sa {};
  sa.sa_handler = restoreTerminalAndEnd;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
    sigaction(kEndingSignals[i], &sa, &handlersBefore[i]);
  }
}

void unguardTerminal() {
  for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
    sigaction(kEndingSignals[i], &handlersBefore[i], nullptr);
  }
}

}  // namespace

std::function<void()> echoOff() {
  bool guarded = tcgetattr(0, &terminalBefore) == 0;
  // Guarded before stty runs: echo is off as soon as stty has set it, before
  // it has even exited.
  if (guarded) guardTerminal();
  // stty reads the terminal from its standard input, so it inherits ours.
  if (processRun({"stty", "-echo"}, /*inheritStdin=*/true)) {
    if (guarded) unguardTerminal();
    return {};
  }
  return [guarded] {
    // Nothing is left to try when stty cannot turn echo back on; the shell's
    // own prompt resets the terminal once the program has ended.
    (void)processRun({"stty", "echo"}, /*inheritStdin=*/true);
    if (guarded) unguardTerminal();
  };
}
