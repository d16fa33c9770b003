#!/bin/sh
# The Debian package's life on a minimal Debian: installed into a chroot made
# with debootstrap from the configured mirror, the agent run there as an
# ordinary user against the stand-in server and a virtual printer, the
# package upgraded, then purged. Checks: the upgraded agent is the one running,
# also after the next login; nothing starts after the purge; nothing of the
# package is left.
#
# usage: lifecycle_check.sh BUILD_DIR STANDIN_SERVER VIRTUAL_PRINTER SYSTEMCTL_STANDIN
#
# The previous package is this build's, under the version before it and with
# its agent's bytes changed, so that which one runs can be told apart:
# building the previous commit would double the build.
#
# systemd does not run in a chroot: the systemctl stand-in of tools/ stands
# in for the user's service manager, and "the next login" is what a login
# does with the user's units (stop at logout, start default.target at login).
#
# The chroot with the package's dependencies is kept in BUILD_DIR/debootstrap
# (one tarball per mirror, suite and dependency list), so later runs do not
# fetch it again. Without root, debootstrap or a reachable mirror the check
# says so and exits 77 (skipped).
set -eu
build=$(readlink -f "$1")
standin=$2
vprinter=$3
systemctl_standin=$4
cache=$build/debootstrap

skip() { echo "skipped: $1"; exit 77; }
fail() { echo "$1"; [ -z "${2:-}" ] || cat "$2"; exit 1; }

[ "$(id -u)" = 0 ] || skip "making a chroot needs root"
command -v debootstrap >/dev/null || skip "debootstrap is not installed (scripts/install-deps.sh installs it)"
# The configured Debian mirror: deb822 sources first, then one-line ones.
mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -n1)
[ -n "$mirror" ] ||
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | awk '$1 == "deb" && $0 !~ /security/ { print $2; exit }')
[ -n "$mirror" ] || skip "no Debian mirror is configured in /etc/apt"
. /etc/os-release
suite=${VERSION_CODENAME:-bookworm}
curl -sf --max-time 30 -o /dev/null "$mirror/dists/$suite/Release" || skip "the Debian mirror $mirror cannot be reached"

tmp=$(mktemp -d /tmp/kassora-lifecycle-XXXXXX)
root=$tmp/root
server_pid=""
printer_pid=""
# The processes whose root is the chroot's.
chroot_pids() {
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && echo "${p#/proc/}"
  done
  return 0
}
cleanup() {
  for p in $(chroot_pids); do kill -KILL "$p" 2>/dev/null || true; done
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  [ -z "$printer_pid" ] || kill "$printer_pid" 2>/dev/null || true
  umount "$root/proc" 2>/dev/null || umount -l "$root/proc" 2>/dev/null || true
  # Never into a mounted /proc.
  if grep -q " $root/proc " /proc/mounts; then echo "left $tmp: $root/proc is still mounted"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Waits up to $1 seconds for the command after it to succeed.
await() {
  limit=$(($1 * 5))
  shift
  n=0
  while [ $n -lt $limit ]; do
    "$@" && return 0
    sleep 0.2
    n=$((n + 1))
  done
  return 1
}

# The packages: this build's, and the one before it.
(cd "$build" && cpack -G DEB -B "$tmp/out") >"$tmp/cpack.log" 2>&1 || fail "cpack failed" "$tmp/cpack.log"
set -- "$tmp"/out/tillwise_*_*.deb
[ -f "$1" ] || fail "no package was made" "$tmp/cpack.log"
new_deb=$1
new_version=$(dpkg-deb -f "$new_deb" Version)
case "$new_version" in
  *+git*) count=${new_version##*+git}; old_version="${new_version%+git*}+git$((count - 1))" ;;
  *) old_version="$new_version~1" ;;
esac
dpkg --compare-versions "$old_version" lt "$new_version" || fail "$old_version is not older than $new_version"
dpkg-deb -R "$new_deb" "$tmp/old"
sed -i "s/^Version: .*/Version: $old_version/" "$tmp/old/DEBIAN/control"
printf 'previous build\n' >>"$tmp/old/usr/lib/kassora/kassora-print-agent"
(cd "$tmp/old" && find usr -type f -exec md5sum {} + >DEBIAN/md5sums)
dpkg-deb --root-owner-group -b "$tmp/old" "$tmp/out/old.deb" >/dev/null
old_deb=$tmp/out/old.deb

# The chroot with the package's dependencies, from the cache or made now.
key=$(printf '%s\n' "$mirror" "$suite" "$(dpkg-deb -f "$new_deb" Depends)" | sha256sum | cut -c1-16)
rootball=$cache/$suite-$key.tar.gz
mkdir -p "$cache" "$root"
if [ ! -f "$rootball" ]; then
  echo "making a $suite chroot from $mirror (kept in $cache)"
  debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$tmp/debootstrap.log" 2>&1 ||
    fail "debootstrap failed" "$tmp/debootstrap.log"
  # The same suites as the build machine's, so the package's dependencies resolve.
  cp /etc/apt/sources.list.d/*.sources "$root/etc/apt/sources.list.d/" 2>/dev/null || true
  for key_file in $(sed -n 's/^Signed-By: *//p' /etc/apt/sources.list.d/*.sources 2>/dev/null); do
    [ -f "$root$key_file" ] || { mkdir -p "$(dirname "$root$key_file")"; cp "$key_file" "$root$key_file"; }
  done
  rm -f "$root/etc/apt/sources.list.d/"*.disabled* "$root/etc/apt/sources.list"
  cp "$new_deb" "$root/tmp/deps.deb"
  mount -t proc proc "$root/proc"
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    sh -c 'apt-get update -qq && apt-get install -y -qq --no-install-recommends /tmp/deps.deb && dpkg -r tillwise &&
           apt-get clean' >"$tmp/deps.log" 2>&1 || fail "the package's dependencies did not install" "$tmp/deps.log"
  umount "$root/proc"
  rm -f "$root/tmp/deps.deb"
  tar -C "$root" -czf "$rootball.part" . && mv "$rootball.part" "$rootball"
  # Older chroots of other dependency lists are not needed again.
  for other in "$cache"/*.tar.gz; do [ "$other" = "$rootball" ] || rm -f "$other"; done
else
  tar -C "$root" -xzf "$rootball"
fi
mount -t proc proc "$root/proc"
install -m 755 "$systemctl_standin" "$root/usr/local/bin/systemctl"
cp "$old_deb" "$new_deb" "$root/tmp/"
chroot "$root" useradd -m -u 4242 -s /bin/sh shop

in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"
}
# The shop's user, as a login session would have it. (What the stand-in
# service manager starts there ends with the check's clean-up.)
as_shop() {
  chroot --userspec=4242:4242 "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/home/shop USER=shop "$@"
}
home=$root/home/shop
unit_pid() { cat "$home/unit.pid" 2>/dev/null; }
agent_log() { cat "$home/.local/share/kassora/agent.log" 2>/dev/null; }
# True when the unit's program runs the installed agent as the package ships it now.
runs_installed() {
  pid=$(unit_pid) && [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null &&
    cmp -s "/proc/$pid/exe" "$root/usr/lib/kassora/kassora-print-agent" &&
    ! readlink "/proc/$pid/exe" | grep -q deleted
}

# The stand-in server and a virtual printer on the host's loopback, which the chroot shares.
"$standin" --port 0 >"$tmp/server.out" 2>&1 &
server_pid=$!
"$vprinter" --port 0 --dir "$tmp/printed" >"$tmp/printer.out" 2>&1 &
printer_pid=$!
mkdir -p "$tmp/printed"
await 30 grep -q '^listening on http://127.0.0.1:' "$tmp/server.out" || fail "the stand-in server did not start" "$tmp/server.out"
await 30 grep -q '^listening on 127.0.0.1:' "$tmp/printer.out" || fail "the virtual printer did not start" "$tmp/printer.out"
server=$(sed -n 's/^listening on \(http:[^ ]*\).*/\1/p' "$tmp/server.out" | head -n1)
printer=$(sed -n 's/^listening on \(127[^ ]*\).*/\1/p' "$tmp/printer.out" | head -n1)
printed() { find "$tmp/printed" -name '*.bin' | wc -l; }
invoice() { curl -sf -H 'Content-Type: application/json' -d '{}' "$server/demo/invoice" >/dev/null; }

# Installed, paired, a printer, start at login: the first invoice prints.
in_root apt-get install -y -qq --no-install-recommends /tmp/old.deb >"$tmp/install.log" 2>&1 ||
  fail "the previous package did not install" "$tmp/install.log"
echo demo123 | as_shop kassora-print-agent --setup --server "$server" --user demo --password-stdin --station Till \
  >"$tmp/setup.log" 2>&1 || fail "pairing failed" "$tmp/setup.log"
as_shop kassora-print-agent --add-lan "$printer" --auto --default >"$tmp/add.log" 2>&1 || fail "adding the printer failed" "$tmp/add.log"
as_shop kassora-print-agent --install-startup >"$tmp/startup.log" 2>&1 || fail "--install-startup failed" "$tmp/startup.log"
grep -q 'will start at login: /usr/lib/systemd/user/in.orvane.printagent.service' "$tmp/startup.log" ||
  fail "the package's unit is not the one enabled" "$tmp/startup.log"
[ ! -e "$home/.config/systemd/user/in.orvane.printagent.service" ] || fail "a unit was written into the home folder"
[ ! -e "$home/.local/share/kassora/kassora-print-agent" ] || fail "a copy of the agent in the home folder"
await 60 runs_installed || fail "the installed agent does not run" "$home/systemctl.log"
invoice || fail "the stand-in made no invoice"
await 60 sh -c "[ \$(find '$tmp/printed' -name '*.bin' | wc -l) -ge 1 ]" || { agent_log; fail "the first invoice did not print"; }

# The upgrade reaches the running agent: it runs the new program, in the same process.
before=$(unit_pid)
in_root apt-get install -y -qq --no-install-recommends /tmp/$(basename "$new_deb") >"$tmp/upgrade.log" 2>&1 ||
  fail "the upgrade did not install" "$tmp/upgrade.log"
await 90 sh -c "[ \$(grep -c 'Kassora Print Agent .*: store ' '$home/.local/share/kassora/agent.log') -ge 2 ]" ||
  { agent_log; fail "the agent did not restart after the upgrade"; }
[ "$(unit_pid)" = "$before" ] && runs_installed || { agent_log; fail "the running agent is not the upgraded one"; }
agent_log | grep -q "Kassora Print Agent $new_version: store" || { agent_log; fail "the new version did not start"; }
invoice
await 60 sh -c "[ \$(find '$tmp/printed' -name '*.bin' | wc -l) -ge 2 ]" || { agent_log; fail "the invoice after the upgrade did not print"; }

# The next login starts the upgraded agent.
as_shop systemctl --user stop in.orvane.printagent.service
await 60 sh -c "! kill -0 $before 2>/dev/null" || fail "the agent did not stop at logout"
as_shop systemctl --user start default.target
await 60 runs_installed || fail "the next login does not start the upgraded agent" "$home/systemctl.log"
[ "$(printed)" -eq 2 ] || fail "a receipt printed twice: $(printed) prints for 2 invoices"

# Purged: the agent stops, nothing starts at the next login, nothing of the package is left.
running=$(unit_pid)
dpkg-deb -c "$new_deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' >"$tmp/files"
in_root apt-get purge -y -qq tillwise >"$tmp/purge.log" 2>&1 || fail "the purge failed" "$tmp/purge.log"
await 60 sh -c "! kill -0 $running 2>/dev/null" || { agent_log; fail "the agent still runs after the purge"; }
rm -f "$home/unit.pid"
# The stand-in starts a unit before it returns.
as_shop systemctl --user start default.target
[ -z "$(unit_pid)" ] || fail "something started at login after the purge" "$home/systemctl.log"
for p in $(chroot_pids); do
  grep -q kassora "/proc/$p/cmdline" 2>/dev/null && fail "a kassora program runs after the purge: $(tr '\0' ' ' <"/proc/$p/cmdline")"
done
while read -r f; do
  [ ! -e "$root$f" ] && [ ! -L "$root$f" ] || fail "left after the purge: $f"
done <"$tmp/files"
if in_root dpkg-query -W -f='${Status}' tillwise 2>/dev/null | grep -q installed; then fail "dpkg still knows tillwise"; fi
echo "installed, upgraded in place (the new agent runs, also after the next login), purged with nothing left or started"
