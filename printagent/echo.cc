#include "echo.h"

#include "process.h"

std::function<void()> echoOff() {
  // stty reads the terminal from its standard input, so it inherits ours.
  if (processRun({"stty", "-echo"}, /*inheritStdin=*/true)) return {};
  return [] { processRun({"stty", "echo"}, /*inheritStdin=*/true); };
}
