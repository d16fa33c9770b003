#!/bin/sh
# Installs the build into a temporary prefix, checks the layout, and starts the
# installed shell through its launcher as a new user would: a fresh home on a
# private display. The shell must find the agent beside itself, put its working
# copy in place and show the printer setup window of an unpaired PC.
#
# usage: install_check.sh BUILD_DIR LOOPBACK_SHELL
# The installed release shell is swapped for the loopback one, so that nothing
# but 127.0.0.1 is contacted.
set -eu
build=$1
loopback_shell=$2
tmp=$(mktemp -d /tmp/kassora-install-XXXXXX)
group=""
cleanup() {
  [ -n "$group" ] && kill -TERM -- "-$group" 2>/dev/null || true
  pkill -f "^$tmp/" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in lib/kassora/Kassora lib/kassora/kassora-print-agent bin/kassora \
         share/applications/in.orvane.kassora.desktop \
         share/icons/hicolor/32x32/apps/in.orvane.kassora.png \
         share/icons/hicolor/128x128/apps/in.orvane.kassora.png \
         share/icons/hicolor/256x256/apps/in.orvane.kassora.png; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
[ -x "$prefix/lib/kassora/kassora-print-agent" ] || { echo "the agent is not executable"; exit 1; }
grep -qx 'Exec=kassora' "$prefix/share/applications/in.orvane.kassora.desktop" || { echo "bad desktop entry"; exit 1; }
cp "$loopback_shell" "$prefix/lib/kassora/Kassora"

home=$tmp/home
mkdir -p "$home" "$tmp/bin" "$tmp/run"
chmod 700 "$tmp/run"
# No real service manager: the agent's start-at-login request is only recorded.
printf '#!/bin/sh\necho "$*" >> "%s/systemctl.log"\n' "$tmp" > "$tmp/bin/systemctl"
chmod 755 "$tmp/bin/systemctl"

# A desktop session starts the launcher found on PATH from the desktop entry.
env -i HOME="$home" PATH="$prefix/bin:$tmp/bin:/usr/bin:/bin" XDG_RUNTIME_DIR="$tmp/run" \
  XDG_DATA_HOME="$home/.local/share" NO_AT_BRIDGE=1 \
  setsid xvfb-run -a dbus-run-session -- kassora >"$tmp/shell.log" 2>&1 &
group=$!

copy="$home/.local/share/kassora/kassora-print-agent"
marker="$home/.local/share/in.orvane.kassora/printer_setup_shown"
i=0
while [ $i -lt 600 ]; do
  if [ -f "$copy" ] && [ -f "$marker" ] && grep -q "restart in.orvane.printagent" "$tmp/systemctl.log" 2>/dev/null; then
    break
  fi
  sleep 0.2
  i=$((i + 1))
done
[ -f "$copy" ] || { echo "no working copy of the agent"; cat "$tmp/shell.log"; exit 1; }
cmp -s "$copy" "$prefix/lib/kassora/kassora-print-agent" || { echo "working copy differs"; exit 1; }
[ -f "$marker" ] || { echo "the printer setup window was not shown"; cat "$tmp/shell.log"; exit 1; }
echo "installed shell found its agent and opened printer setup"
