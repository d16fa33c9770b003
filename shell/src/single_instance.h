#pragma once
// One shell per user without a session bus: a Unix socket in the user's
// runtime folder. (With a session bus, GApplication keeps the rule itself.)

#include "shell_state.h"

/// Hands over to a running shell (which shows its main window), or claims the
/// socket for this one, whose main window then comes up on each later
/// request. False when another shell took over (this process should exit 0);
/// a socket that can be neither reached nor claimed lets this shell run.
bool claim_instance_socket(ShellState* state);

/// Removes the socket this shell claimed, if any.
void release_instance_socket(ShellState* state);
