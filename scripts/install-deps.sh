#!/usr/bin/env bash
# Installs every Debian package that building, testing and the demo need.
# Idempotent: packages already present are skipped, apt runs only when something is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake pkg-config git
  # print agent
  libcurl4-openssl-dev nlohmann-json3-dev ca-certificates libcups2-dev libproxy-dev libproxy1-plugin-gsettings
  # desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libssl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  openssl cups cups-client cups-daemon cups-bsd curl nginx-light tinyproxy
  xvfb xauth dbus dbus-x11 procps tmux xdotool iproute2
  # a window manager for the full-screen test, and a dictionary for spell checking
  evilwm hunspell-en-us
  librsvg2-bin
  # office printers' device IDs (their PPDs), which the USB classifier's test runs over
  printer-driver-escpr printer-driver-hpcups printer-driver-gutenprint printer-driver-brlaser
  foomatic-db-compressed-ppds
  # the demo: a notification service for the shell's own session bus on a bare X display
  notification-daemon
  # the Debian package and its checks
  dpkg-dev fakeroot lintian desktop-file-utils appstream man-db groff-base
  # the package test: a minimal Debian made from the mirror, the package installed, upgraded and purged there
  debootstrap
  # fuzzing the agent's readers (scripts/fuzz.sh)
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
