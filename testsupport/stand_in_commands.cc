#include "stand_in_commands.h"

#include "files.h"

void writeStandInCommand(const std::string& dir, const std::string& name, const std::string& log,
                         const std::string& failures, const std::string& failOn) {
  writeFile(dir + "/" + name,
            "#!/bin/sh\n"
            "echo \"$*\" >> '" + log + "'\n"
            "case \"$*\" in " + failOn + ") ;; *) exit 0 ;; esac\n"
            "n=$(cat '" + failures + "' 2>/dev/null || echo 0)\n"
            "if [ \"$n\" -gt 0 ]; then echo $((n - 1)) > '" + failures + "'; echo '  boom  '; exit 5; fi\n",
            0755);
}

void writeSystemctlStandIn(const std::string& dir) {
  writeFile(dir + "/systemctl", R"SH(#!/bin/sh
echo "$*" >> "$HOME/systemctl.log"
[ "$1" = "--user" ] || exit 1
unit="${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user/$3"
stop_unit() {
  [ -f "$HOME/unit.pid" ] && kill "$(cat "$HOME/unit.pid")" 2>/dev/null
  rm -f "$HOME/unit.pid"
}
case "$2" in
  restart)
    [ -f "$unit" ] || { echo "Unit $3 not found." >&2; exit 5; }
    stop_unit
    exec_line=$(sed -n 's/^ExecStart=//p' "$unit")
    eval "set -- $exec_line"
    setsid "$@" </dev/null >/dev/null 2>&1 &
    agent=$!
    echo $agent > "$HOME/unit.pid"
    # Like a user unit, the program runs outside its caller's group; it still
    # does not outlive the test, however the test ends. Its watcher has a
    # session of its own too: the test's guard may end the caller's group
    # first, and the watcher must stay to end the program.
    setsid sh -c 'while kill -0 "$1" 2>/dev/null && kill -0 "$2" 2>/dev/null; do sleep 1; done
      kill "$2" 2>/dev/null' watcher "$KASSORA_TEST_PID" $agent </dev/null >/dev/null 2>&1 & ;;
  disable)
    [ "$3" = "--now" ] && stop_unit ;;
esac
exit 0
)SH",
            0755);
}
