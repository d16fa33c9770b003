#!/bin/sh
# Installs the build into a temporary prefix, checks the layout, and starts the
# installed shell through its launcher as a new user would: a fresh home on a
# private display. The shell must find the agent beside itself, register it for
# start at login where it is (no copy in the home folder) and show the printer
# setup window of an unpaired PC.
#
# usage: install_check.sh cmake|deb BUILD_DIR LOOPBACK_SHELL
#   cmake  installs with `cmake --install`
#   deb    makes the Debian package with `cpack -G DEB`, checks it with lintian,
#          unpacks it into a scratch root and checks its desktop entry,
#          AppStream file, man pages, changelog and copyright
# The installed release shell is swapped for the loopback one, so that nothing
# but 127.0.0.1 is contacted.
set -eu
mode=$1
build=$2
loopback_shell=$3
tmp=$(mktemp -d /tmp/kassora-install-XXXXXX)
group=""
# True while a process of the shell's group is alive (zombies aside).
group_alive() {
  ps -e -o pgid=,stat= | awk -v g="$group" '$1 == g && $2 !~ /^Z/ { found = 1 } END { exit !found }'
}
# Waits up to $1 tenths of a second for the shell's group to end.
await_group_end() {
  n=0
  while [ $n -lt "$1" ] && group_alive; do
    sleep 0.1
    n=$((n + 1))
  done
}
cleanup() {
  if [ -n "$group" ]; then
    # Its processes write under $tmp until they are gone (Mesa's shader cache).
    # (dash's kill takes no "--".)
    kill -TERM "-$group" 2>/dev/null || true
    await_group_end 100
    kill -KILL "-$group" 2>/dev/null || true
    await_group_end 50
  fi
  pkill -f "^$tmp/" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
# A stopped check (ctest's time limit, Ctrl-C) still ends the session it started.
trap 'exit 1' INT TERM HUP

fail() { echo "$1"; [ -z "${2:-}" ] || cat "$2"; exit 1; }

if [ "$mode" = deb ]; then
  (cd "$build" && cpack -G DEB -B "$tmp/out") >"$tmp/cpack.log" 2>&1 || fail "cpack failed" "$tmp/cpack.log"
  set -- "$tmp"/out/tillwise_*_*.deb
  [ -f "$1" ] || fail "no tillwise_VERSION_ARCH.deb" "$tmp/cpack.log"
  deb=$1
  # Errors fail; warnings are shown.
  # lintian keeps scratch files in TMPDIR and leaves some behind.
  TMPDIR=$tmp lintian --fail-on error "$deb" >"$tmp/lintian.log" 2>&1 || fail "lintian reports errors" "$tmp/lintian.log"
  grep '^W:' "$tmp/lintian.log" || true
  # The dependencies come from the binaries.
  dpkg-deb -f "$deb" Depends | grep -q 'libwebkit2gtk-4.1-0' || fail "Depends lacks the shell's libraries"
  dpkg-deb -f "$deb" Depends | grep -q 'libcurl' || fail "Depends lacks the agent's libraries"
  dpkg -x "$deb" "$tmp/root"
  prefix=$tmp/root/usr
  desktop-file-validate "$prefix/share/applications/in.orvane.kassora.desktop" || fail "the desktop entry is not valid"
  appstreamcli validate --no-net "$prefix/share/metainfo/in.orvane.kassora.metainfo.xml" >"$tmp/appstream.log" 2>&1 ||
    fail "the AppStream file is not valid" "$tmp/appstream.log"
  for page in kassora kassora-print-agent; do
    man_page=$prefix/share/man/man1/$page.1.gz
    MANWIDTH=80 man --warnings -l "$man_page" >"$tmp/$page.txt" 2>"$tmp/$page.warnings" || fail "man $page failed"
    [ ! -s "$tmp/$page.warnings" ] || fail "man $page warns" "$tmp/$page.warnings"
    grep -q '^NAME' "$tmp/$page.txt" || fail "man $page has no NAME section" "$tmp/$page.txt"
  done
  # The agent's page lists its options, as its own help does.
  grep -q -- '--install-startup' "$tmp/kassora-print-agent.txt" || fail "the agent's page lacks its options"
  grep -q 'systemd user service' "$tmp/kassora-print-agent.txt" || fail "the agent's page lacks the Linux help texts"
  # The agent's start-at-login unit, where systemd finds packages' user units.
  grep -qx 'ExecStart="/usr/lib/kassora/kassora-print-agent" "--run" "--config" "%h/.local/share/kassora/config.json"' \
    "$prefix/lib/systemd/user/in.orvane.printagent.service" || fail "the package lacks the agent's user unit"
  doc=$prefix/share/doc/tillwise
  gzip -t "$doc/changelog.gz" || fail "changelog.gz is broken"
  # gzip -n: no file name, no time stamp.
  [ "$(od -An -tx1 -j3 -N5 "$doc/changelog.gz" | tr -d ' ')" = 0000000000 ] || fail "changelog.gz carries a name or time stamp"
  head -n1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not machine-readable"
  # The package carries the programs' own version, which grows with each build.
  version=$(dpkg-deb -f "$deb" Version)
  case "$version" in 1.0.1+git*|1.0.1) ;; *) fail "unexpected package version $version" ;; esac
  [ "$("$prefix/bin/kassora-print-agent" --version)" = "Kassora Print Agent $version" ] ||
    fail "the agent's link does not run it, or the agent's version is not the package's"
  [ "$("$prefix/lib/kassora/Kassora" --version)" = "Tillwise $version" ] || fail "the shell's version is not the package's"
  if ldd "$prefix/lib/kassora/Kassora" "$prefix/lib/kassora/kassora-print-agent" | grep 'not found'; then
    fail "a library is missing"
  fi
else
  prefix=$tmp/prefix
  cmake --install "$build" --prefix "$prefix" >/dev/null
fi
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
# (Mesa's shader cache goes to XDG_CACHE_HOME, else under the passwd home.)
# Xvfb picks a free display itself and names it on descriptor 3, in the
# shell's group: a display number chosen by looking (xvfb-run -a) can be the
# one another test run is starting its server on at the same moment.
env -i HOME="$home" PATH="$prefix/bin:$tmp/bin:/usr/bin:/bin" XDG_RUNTIME_DIR="$tmp/run" TMPDIR="$tmp" \
  XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" NO_AT_BRIDGE=1 \
  setsid sh -c '
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$1/display" >"$1/xvfb.log" 2>&1 &
    i=0
    while [ ! -s "$1/display" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
    [ -s "$1/display" ] || { echo "Xvfb named no display within 60 s"; cat "$1/xvfb.log"; exit 1; }
    DISPLAY=":$(cat "$1/display")" exec dbus-run-session -- kassora' sh "$tmp" >"$tmp/shell.log" 2>&1 &
group=$!

unit="$home/.config/systemd/user/in.orvane.printagent.service"
marker="$home/.local/share/in.orvane.kassora/printer_setup_shown"
i=0
while [ $i -lt 600 ]; do
  if [ -f "$unit" ] && [ -f "$marker" ] && grep -q "restart in.orvane.printagent" "$tmp/systemctl.log" 2>/dev/null; then
    break
  fi
  sleep 0.2
  i=$((i + 1))
done
[ -f "$marker" ] || { echo "the printer setup window was not shown"; cat "$tmp/shell.log"; exit 1; }
# The installed agent runs in place: no copy of it in the home folder. (Outside
# /usr the package's own unit does not name it, so it writes its unit.)
[ ! -e "$home/.local/share/kassora/kassora-print-agent" ] || { echo "a copy of the agent in the home folder"; exit 1; }
grep -q "^ExecStart=\"$(readlink -f "$prefix/lib/kassora/kassora-print-agent")\" " "$unit" 2>/dev/null ||
  { echo "the start-at-login unit does not run the installed agent"; cat "$unit" "$tmp/shell.log"; exit 1; }
echo "installed shell found its agent, registered it in place and opened printer setup"
