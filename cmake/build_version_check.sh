#!/bin/sh
# The build's version grows with every commit and falls back to the release
# outside git: build_version.cmake run on a scratch repository.
#   usage: build_version_check.sh SOURCE_DIR
set -eu
script=$1/cmake/build_version.cmake
tmp=$(mktemp -d /tmp/kassora-version-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
version_of() {
  cmake -DSOURCE_DIR="$1" -DRELEASE=1.0.1 -DOUT_DIR="$tmp/out" -P "$script"
  cat "$tmp/out/kassora_build_version.txt"
}
mkdir -p "$tmp/out" "$tmp/plain" "$tmp/repo"
[ "$(version_of "$tmp/plain")" = 1.0.1 ] || { echo "outside git: $(version_of "$tmp/plain")"; exit 1; }
git -C "$tmp/repo" init -q
for n in 1 2; do
  git -C "$tmp/repo" -c user.name=t -c user.email=t@localhost commit -q --allow-empty -m "commit $n"
  [ "$(version_of "$tmp/repo")" = "1.0.1+git$n" ] || { echo "after $n commits: $(version_of "$tmp/repo")"; exit 1; }
  grep -q "\"1.0.1+git$n\"" "$tmp/out/kassora_build_version.h" || { echo "the header lags"; exit 1; }
done
# Debian orders them as they were made.
dpkg --compare-versions 1.0.1+git1 lt 1.0.1+git2
dpkg --compare-versions 1.0.1 lt 1.0.1+git1
echo "versions grow with the commits"
