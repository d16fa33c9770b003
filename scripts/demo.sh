#!/usr/bin/env bash
# The main job on one machine: an invoice becomes a printed receipt.
#
# Installs what is missing, builds, starts the point-of-sale stand-in and two
# virtual receipt printers on 127.0.0.1 (the counter's, for invoices, and the
# kitchen's, for test pages only), pairs the print agent as a station,
# registers the printers, makes an invoice, runs the agent's loop until the
# receipt has printed, confirmed by the printer, and shows it. It then takes
# the paper out of the counter printer: the next two invoices are held by the
# agent (listed by --recent, nothing reported failed); with paper back both
# print by themselves, once each. With a
# display and the shell built, it then opens the shell on the stand-in web app
# and reads commands typed here (paper-out, ready, invoice, ...), so you can
# watch the shell notice a failed print: a desktop notification, the printer's
# status in the printer window and the Printer menu, each printer's outcome of
# a test print. The agent runs as on a shop's PC: the installed program where
# it is, started by the (stand-in) service manager. Everything it starts is stopped
# at the end (Ctrl-C too); the agent's files live in a temporary folder, never
# in your home.
#
#   bash scripts/demo.sh            (KASSORA_BUILD_DIR=... to build elsewhere)
#   KEEP=1 bash scripts/demo.sh     keep the temporary folder (receipts, logs)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KASSORA_BUILD_DIR:-$root/build}"
agent="$build/printagent/kassora-print-agent"
server_bin="$build/tools/kassora-standin-server"
printer_bin="$build/tools/kassora-virtual-printer"
shell_bin="$build/shell/Kassora-loopback"

work="$(cd "$(mktemp -d "${TMPDIR:-/tmp}/kassora-demo.XXXXXX")" && pwd -P)"
mkdir -p "$work/home" "$work/printed/counter" "$work/printed/kitchen" "$work/logs" "$work/bin"
pids=()
groups=()
step_no=0
step_name=""

# Stops one process and waits for it: five seconds to stop by itself, then made to.
stop_pid() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}

stop_all() {
  local pid group
  # Process groups first: the shell with its session bus, accessibility bus and web processes.
  for group in "${groups[@]}"; do
    kill -TERM -- "-$group" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 -- "-$group" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$group" 2>/dev/null || true
    wait "$group" 2>/dev/null || true
  done
  groups=()
  # The agent that the stand-in service manager started.
  if [ -s "$work/home/unit.pid" ]; then stop_pid "$(cat "$work/home/unit.pid")"; rm -f "$work/home/unit.pid"; fi
  for pid in "${pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      # Give it five seconds to stop by itself, then make it.
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
  done
  pids=()
}

finish() {
  local status=$?
  stop_all
  if [ "${KEEP:-}" = 1 ]; then
    echo "Kept: $work"
  else
    rm -rf "$work"
  fi
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM

step() {
  step_no=$((step_no + 1))
  step_name="$1"
  printf '\n[%d] %s\n' "$step_no" "$step_name"
}

# Ends the demo naming the step and the cause; shows the end of a log when given.
fail() {
  printf '\nDemo failed at step %d (%s): %s\n' "$step_no" "$step_name" "$1" >&2
  if [ -n "${2:-}" ] && [ -s "$2" ]; then
    echo "--- last lines of $(basename "$2") ---" >&2
    tail -n 20 "$2" >&2
  fi
  exit 1
}

# Runs a command with its output in a log; on failure names the step and shows the log.
run_logged() {
  local log="$work/logs/$1.log"
  shift
  "$@" >"$log" 2>&1 || fail "\"$*\" exited with status $?" "$log"
}

# The stand-in's record of one job ({"bytes":...,"status":...}), or nothing.
job_record() {
  curl -sS "$server_url/_test/jobs" | grep -oE "\{[^{}]*\"job_id\":$1,[^{}]*\}" || true
}

# Makes an invoice; prints its job number.
make_invoice() {
  local answer job
  answer="$(curl -sS -H 'Content-Type: application/json' -d '{}' "$server_url/demo/invoice" 2>&1)" ||
    fail "the server did not take the invoice: $answer"
  job="$(sed -nE 's/.*"job_ids":\[([0-9]+).*/\1/p' <<<"$answer")"
  [ -n "$job" ] || fail "the server did not queue the invoice: $answer"
  echo "$job"
}

# Waits until the server has the job's outcome; prints its record.
wait_for_outcome() {
  local job="$1" record
  for _ in $(seq 600); do
    record="$(job_record "$job")"
    if grep -qE '"status":"(printed|failed)"' <<<"$record"; then
      echo "$record"
      return 0
    fi
    sleep 0.1
  done
  fail "the server never got the outcome of job $job" "$work/logs/agent.out"
}

# Switches the counter printer's condition and waits for its acknowledgement.
printer_condition() {
  local acks
  acks="$(grep -c "^now $1\$" "$work/logs/printer.out" || true)"
  echo "$1" >&3
  for _ in $(seq 100); do
    [ "$(grep -c "^now $1\$" "$work/logs/printer.out" || true)" -gt "$acks" ] && return 0
    kill -0 "$printer_pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "the printer did not switch to $1" "$work/logs/printer.log"
}

# Waits until a file holds a line matching a pattern; prints that line.
wait_for_line() {
  local file="$1" pattern="$2" seconds="$3" pid="$4" line
  for _ in $(seq $((seconds * 10))); do
    line="$(grep -m1 -E "$pattern" "$file" 2>/dev/null || true)"
    if [ -n "$line" ]; then
      echo "$line"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# True while the process runs (an ended child not yet waited for does not).
still_running() {
  local state
  state="$(ps -o stat= -p "$1" 2>/dev/null)" || return 1
  [ -n "$state" ] && [ "${state#Z}" = "$state" ]
}

# True when the session bus has a notification service, running or started on demand.
notifications_served() {
  local call=(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method)
  { "${call[@]}" org.freedesktop.DBus.ListNames; "${call[@]}" org.freedesktop.DBus.ListActivatableNames; } 2>/dev/null |
    grep -q "'org.freedesktop.Notifications'"
}

show_walk_through() {
  cat <<WALK
  The shell shows the stand-in web app; the Printer menu's status item reads
  "Printer: connected (Demo PC)". Try what a cashier meets at the till:
    1. Printer > Printer setup: the printer step lists "Counter printer" and
       "Kitchen printer" with the status the agent last reported.
    2. Take the paper out of the counter printer: type  paper-out  here and press
       Enter (the demo hands it to the virtual printer; from another terminal:
       echo paper-out > $work/printer.ctl).
    3. Make two invoices: press "Make invoice" in the page twice, or type
       invoice  here twice. The counter printer holds them (nothing is lost):
       the agent lists them as held (kassora-print-agent --recent), and the
       printer window and the Printer menu show the counter printer "Out of
       paper".
    4. Type  ready  to put paper back: both held invoices print by themselves,
       once each, and the problem leaves the menu.
  Commands here: paper-out, near-end, cover-open, offline, error, ready (the counter
  printer's condition), invoice (make an invoice), help (this text).
WALK
}

# One command typed while the shell is open.
run_command() {
  local job
  case "$1" in
    "") ;;
    paper-out | near-end | cover-open | offline | error | ready)
      printer_condition "$1"
      echo "  the counter printer is now: $1" ;;
    invoice)
      job="$(make_invoice)"
      echo "  invoice made: print job $job on the counter printer" ;;
    help) show_walk_through ;;
    *) echo "  unknown command \"$1\" (help lists them)" ;;
  esac
}

open_shell=0
shell_note="No display: to see the shell too, run the demo in a desktop session (DISPLAY set); it then opens
build/shell/Kassora-loopback on the stand-in web app and walks you through a failed print in the shell
(a desktop notification, the printer's status in the printer window, each printer's test print outcome)."
if [ -n "${DISPLAY:-}" ]; then open_shell=1; fi
install_note="To install afterwards, build everything first: cmake --build $build (README, Installing)."

step "Installing missing packages"
if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
  echo "  (not root and no sudo: skipping; missing packages will show up as build errors)"
else
  run_logged install bash "$root/scripts/install-deps.sh"
  echo "  packages are in place"
fi

step "Building the agent and the stand-ins in $build"
run_logged configure cmake -S "$root" -B "$build"
run_logged build cmake --build "$build" -j2 --target kassora-print-agent kassora-standin-server kassora-virtual-printer
echo "  built $(basename "$agent"), $(basename "$server_bin"), $(basename "$printer_bin")"
if [ "$open_shell" = 1 ]; then
  # The release shell too, so that `cmake --install` works after the demo.
  if cmake --build "$build" -j2 --target Kassora-loopback Kassora >"$work/logs/shell.log" 2>&1 && [ -x "$shell_bin" ]; then
    echo "  built the shell (loopback settings, and the release one for installing)"
    install_note="To install what the demo built: cmake --install $build --prefix ~/.local"
  else
    open_shell=0
    shell_note="The shell did not build (cmake --build $build --target Kassora-loopback shows why), so it was not opened."
    echo "  the shell does not build yet; the demo goes on without it"
  fi
fi

step "Starting the point-of-sale stand-in server"
# The shell's loopback build has the app's port compiled in (8787 unless the
# build sets KASSORA_LOOPBACK_PORT); without the shell any free port will do.
server_port=0
if [ "$open_shell" = 1 ]; then
  app_port="$(sed -n 's/^KASSORA_LOOPBACK_PORT:[A-Z]*=//p' "$build/CMakeCache.txt")"
  app_port="${app_port:-8787}"
  if (exec 3<>"/dev/tcp/127.0.0.1/$app_port") 2>/dev/null; then
    open_shell=0
    shell_note="Port $app_port was taken by another program, so the shell was not opened (its loopback build expects the app there)."
    echo "  port $app_port is taken by another program, so the shell will not be opened (its loopback build expects the app there)"
  else
    server_port=$app_port
  fi
fi
"$server_bin" --port "$server_port" >"$work/logs/server.out" 2>"$work/logs/server.log" &
pids+=($!)
line="$(wait_for_line "$work/logs/server.out" '^listening on ' 10 "${pids[-1]}")" ||
  fail "the server did not start" "$work/logs/server.log"
server_url="${line#listening on }"
echo "  $line (user demo, password demo123, store \"Demo Store\")"

step "Starting two virtual receipt printers: the counter's and the kitchen's"
# The counter printer's standard input takes commands ("paper-out", "ready"): a
# FIFO kept open on fd 3.
mkfifo "$work/printer.ctl"
"$printer_bin" --port 0 --dir "$work/printed/counter" <"$work/printer.ctl" >"$work/logs/printer.out" 2>"$work/logs/printer.log" &
pids+=($!)
exec 3>"$work/printer.ctl"
printer_pid="${pids[-1]}"
line="$(wait_for_line "$work/logs/printer.out" '^listening on ' 10 "$printer_pid")" ||
  fail "the counter printer did not start" "$work/logs/printer.log"
printer_port="$(sed -E 's/^listening on 127\.0\.0\.1:([0-9]+).*/\1/' <<<"$line")"
echo "  counter printer: $line"
"$printer_bin" --port 0 --dir "$work/printed/kitchen" </dev/null >"$work/logs/kitchen.out" 2>"$work/logs/kitchen.log" &
pids+=($!)
line="$(wait_for_line "$work/logs/kitchen.out" '^listening on ' 10 "${pids[-1]}")" ||
  fail "the kitchen printer did not start" "$work/logs/kitchen.log"
kitchen_port="$(sed -E 's/^listening on 127\.0\.0\.1:([0-9]+).*/\1/' <<<"$line")"
echo "  kitchen printer: $line"

# The agent sees a private home folder, never yours, and runs the way it does
# on a shop's PC: the built program where it is (no copy in the home folder),
# started at "login" by the service manager. Here the stand-in for `systemctl --user`
# (tools/systemctl-standin, the tests' too) runs the unit the agent writes, so
# the demo leaves your own services alone; the agent's output goes to
# logs/agent.out, and the agent ends with the demo however the demo ends.
# The X server's key stays where it was found.
if [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ]; then
  export XAUTHORITY="$HOME/.Xauthority"
fi
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
export PATH="$work/bin:$PATH"
export KASSORA_STANDIN_UNIT_OUTPUT="$work/logs/agent.out" KASSORA_TEST_PID=$$
# The demo's printers are on loopback: "Find printers on this network" would
# probe this machine's real networks, so the agent refuses to search outside a
# network namespace made for it (the tests make theirs).
export KASSORA_SEARCH_NAMESPACE_ONLY=1
data="$XDG_DATA_HOME/kassora"
config="$data/config.json"
mkdir -p "$data"
chmod 700 "$data"
cp "$root/tools/systemctl-standin" "$work/bin/systemctl"
run_agent() { "$agent" "$@" --config "$config"; }

step "Pairing the print agent as station \"Demo PC\""
printf 'demo123\n' | run_agent --setup --server "$server_url" --user demo --password-stdin --station "Demo PC" \
  >"$work/logs/setup.log" 2>&1 || fail "the agent's setup failed" "$work/logs/setup.log"
grep -m1 '^OK:' "$work/logs/setup.log" | sed 's/^/  /' || fail "the agent's setup printed no OK line" "$work/logs/setup.log"

step "Registering the printers: the counter's prints invoices, the kitchen's only test pages"
run_agent --add-lan "127.0.0.1:$printer_port" --auto --default --name "Counter printer" \
  >"$work/logs/add.log" 2>&1 || fail "registering the counter printer failed" "$work/logs/add.log"
grep -m1 '^OK:' "$work/logs/add.log" | sed 's/^/  /' || fail "the agent printed no OK line" "$work/logs/add.log"
run_agent --add-lan "127.0.0.1:$kitchen_port" --name "Kitchen printer" \
  >"$work/logs/add-kitchen.log" 2>&1 || fail "registering the kitchen printer failed" "$work/logs/add-kitchen.log"
grep -m1 '^OK:' "$work/logs/add-kitchen.log" | sed 's/^/  /' || fail "the agent printed no OK line" "$work/logs/add-kitchen.log"

step "Making an invoice on the web app stand-in"
answer="$(curl -sS -H 'Content-Type: application/json' -d '{}' "$server_url/demo/invoice" 2>&1)" ||
  fail "the server did not take the invoice: $answer"
invoice="$(sed -nE 's/.*"invoice":"([^"]+)".*/\1/p' <<<"$answer")"
[ -n "$invoice" ] || fail "the server did not queue the invoice: $answer"
echo "  invoice $invoice queued for printing"

step "Starting the agent at \"login\" and waiting for the receipt"
touch "$work/logs/agent.out"
run_agent --install-startup >"$work/logs/startup.log" 2>&1 || fail "the agent did not register for login" "$work/logs/startup.log"
grep -m1 '^OK:' "$work/logs/startup.log" | sed 's/^/  /'
[ -s "$work/home/unit.pid" ] || fail "the service manager stand-in did not start the agent" "$work/home/systemctl.log"
agent_pid="$(cat "$work/home/unit.pid")"
wait_for_line "$work/logs/agent.out" 'printed on|FAILED' 60 "$agent_pid" >/dev/null ||
  fail "the agent printed nothing within 60 seconds" "$work/logs/agent.out"
if grep -q 'FAILED' "$work/logs/agent.out"; then
  fail "the agent could not print: $(grep -m1 FAILED "$work/logs/agent.out")"
fi
# The receipt is out; wait until the server has the outcome too.
reported=0
for _ in $(seq 100); do
  if curl -sS "$server_url/_test/jobs" | grep -q '"status":"printed"'; then reported=1; break; fi
  sleep 0.1
done
[ "$reported" = 1 ] || fail "the server never got the job's outcome" "$work/logs/agent.out"
grep -E 'printed on' "$work/logs/agent.out" | head -n1 | sed 's/^/  agent: /'
grep '^job ' "$work/logs/printer.out" | tail -n1 | sed 's/^/  printer: /'
status_file="$(dirname "$config")/status.json"
grep -q '"confirmed":true' "$status_file" 2>/dev/null || fail "the printer did not confirm the receipt" "$status_file"
echo "  confirmed by the printer: $(grep -oE '"printer_status":"[^"]*"' "$status_file")"
# The agent keeps polling until the end, so invoices made in the shell print too.

step "The receipt as printed"
receipt="$(ls "$work/printed/counter"/job-*.txt 2>/dev/null | head -n1)"
[ -n "$receipt" ] || fail "the printer kept no job"
echo "  ================================================"
sed 's/^/  /' "$receipt"
echo "  ================================================"
echo "  (**bold**, [[double size]]; raw bytes in $(basename "${receipt%.txt}").bin)"

step "Taking the paper out of the counter printer, then making two invoices"
printer_condition paper-out
printed_before="$(ls "$work/printed/counter"/job-*.txt | wc -l)"
held1="$(make_invoice)"
held2="$(make_invoice)"
wait_for_line "$work/logs/agent.out" "^.{20}job $held1 .* held: " 60 "$agent_pid" | sed 's/^/  agent: /' ||
  fail "the agent did not hold the invoices while the paper was out" "$work/logs/agent.out"
# The second waits behind the first; the agent lists both as held.
for _ in $(seq 300); do
  run_agent --recent 2>/dev/null | grep -q "^  job $held2 " && break
  sleep 0.1
done
run_agent --recent 2>/dev/null | grep -q "^  job $held2 " || fail "the agent does not list the second invoice as held"
echo "  the till's list (kassora-print-agent --recent):"
run_agent --recent | sed -n '/^Held/,/^Recent/p' | grep -v '^Recent' | sed 's/^/    /'
for job in "$held1" "$held2"; do
  grep -q '"status":"printing"' <<<"$(job_record "$job")" || fail "held job $job was reported: $(job_record "$job")"
done

step "Loading paper again: the held invoices print by themselves, once each"
printer_condition ready
for job in "$held1" "$held2"; do
  record="$(wait_for_outcome "$job")"
  grep -q '"status":"printed"' <<<"$record" || fail "held invoice $job did not print: $record"
  grep -E "^.{20}job $job .*printed on" "$work/logs/agent.out" | head -n1 | sed 's/^/  agent: /'
done
[ "$(ls "$work/printed/counter"/job-*.txt | wc -l)" -eq $((printed_before + 2)) ] ||
  fail "the counter printer did not print each held invoice exactly once"
echo "  the counter printer printed both, once each"

if [ "$open_shell" = 1 ]; then
  step "Opening the shell on the stand-in web app"
  # Shows each new receipt and test page as it arrives.
  (
    seen=" $(echo "$work"/printed/*/job-*.txt) "
    while sleep 0.5; do
      for f in "$work"/printed/*/job-*.txt; do
        [ -e "$f" ] || continue
        case "$seen" in *" $f "*) continue ;; esac
        seen="$seen$f "
        echo "  ---- $(basename "$(dirname "$f")") printer: $(basename "$f") ----"
        sed 's/^/  /' "$f"
      done
    done
  ) &
  pids+=($!)
  # The failure notice is a desktop notification (org.freedesktop.Notifications,
  # which GNOME, KDE, Xfce and notification-daemon all serve; the shell not
  # being installed, GNOME's own application notifications would not know it).
  export GNOTIFICATION_BACKEND=freedesktop
  notifier=/usr/lib/notification-daemon/notification-daemon
  notice_note=""
  # The shell runs in a process group of its own so that everything it starts
  # (bus, accessibility bus, web processes) goes with it.
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    # A bare X display: the shell gets a session bus of its own, which ends
    # with the demo, with a notification service on it.
    if [ -x "$notifier" ]; then
      setsid dbus-run-session -- sh -c '"$1" & exec "$2"' sh "$notifier" "$shell_bin" >"$work/logs/shell.out" 2>&1 &
    else
      setsid dbus-run-session -- "$shell_bin" >"$work/logs/shell.out" 2>&1 &
      notice_note="no notification service here (bash scripts/install-deps.sh installs notification-daemon), so the notification will not show"
    fi
  else
    if ! notifications_served; then
      if [ -x "$notifier" ]; then
        setsid "$notifier" >"$work/logs/notifier.out" 2>&1 &
        groups+=($!)
        notice_note="your desktop runs no notification service: notification-daemon shows them while the demo runs"
      else
        notice_note="your desktop runs no notification service, so the notification will not show (install notification-daemon, or run the demo in a desktop that shows notifications)"
      fi
    fi
    setsid "$shell_bin" >"$work/logs/shell.out" 2>&1 &
  fi
  shell_pid=$!
  groups+=("$shell_pid")
  show_walk_through
  [ -z "$notice_note" ] || echo "  Note: $notice_note."
  echo
  echo "  To end the demo, press Ctrl-C here or close the window."
  # Commands typed here, until the shell ends. Without input (not a terminal,
  # or closed) the demo just waits for the shell.
  while still_running "$shell_pid"; do
    if IFS= read -r -t 1 command; then
      run_command "$command"
    elif [ $? -le 128 ]; then
      break
    fi
  done
  wait "$shell_pid" ||
    echo "  the shell ended with status $? (its output: $work/logs/shell.out; KEEP=1 keeps it)"
else
  echo
  echo "$shell_note"
fi

step "Stopping everything the demo started"
exec 3>&-
stop_all
echo "  done"
echo
echo "$install_note"
