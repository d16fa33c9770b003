#pragma once
// The application frame: start-up, the single-instance rule (single_instance.h)
// and the event loop.

/// Runs the shell: builds its state, keeps the single-instance rule, runs the
/// event loop and ends the background work. Returns the exit status.
int run_shell(int argc, char** argv);
