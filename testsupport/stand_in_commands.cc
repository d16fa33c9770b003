/*
 * Generates executable shell scripts in a test's directory, either composed from the caller's
 * strings or copied from a file named at build time.
 */
#include "stand_in_commands.h"

#include <gtest/gtest.h>

#include "files.h"

void writeStandInCommand(const std::string& dir, const std::string& name, const std::string& log,
                         const std::string& failures, const std::string& failOn) {
  // With 2 in `failures`, two matching runs store 1 then 0 and exit 5; the third succeeds. A
  // missing file counts as 0.
  writeFile(dir + "/" + name,
            "#!/bin/sh\n"
            "echo \"$*\" >> '" + log + "'\n"
            "case \"$*\" in " + failOn + ") ;; *) exit 0 ;; esac\n"
            "n=$(cat '" + failures + "' 2>/dev/null || echo 0)\n"
            "if [ \"$n\" -gt 0 ]; then echo $((n - 1)) > '" + failures + "'; echo '  boom  '; exit 5; fi\n",
            0755);
}

void writeSystemctlStandIn(const std::string& dir) {
  // The demo runs the same script: one stand-in service manager for both.
  std::string script = readFile(KASSORA_SYSTEMCTL_STANDIN);
  if (script.empty()) ADD_FAILURE() << "cannot read " << KASSORA_SYSTEMCTL_STANDIN;
  writeFile(dir + "/systemctl", script, 0755);
}
