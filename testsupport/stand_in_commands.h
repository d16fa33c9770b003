#pragma once
// Scripts that stand in for system commands the tests cannot run here.

#include <string>

/// Writes `dir`/`name`, a script that appends its arguments (one line per run,
/// space separated) to `log`, and when they match the shell pattern `failOn`,
/// fails (status 5, printing "boom") while the count in the file `failures` is above 0.
void writeStandInCommand(const std::string& dir, const std::string& name, const std::string& log,
                         const std::string& failures, const std::string& failOn = "*");

/// Writes `dir`/systemctl, a copy of tools/systemctl-standin: a stand-in for
/// `systemctl --user` that starts and stops the unit's ExecStart as systemd
/// would, logging each call to $HOME/systemctl.log. The started program ends
/// when the process $KASSORA_TEST_PID does.
void writeSystemctlStandIn(const std::string& dir);
