#!/usr/bin/env bash
# Builds the .deb from a build directory and checks that its metadata names
# the runtime libraries the binary needs and that it installs bin/korvanta-mcp.
#   deb_test.sh <build dir>
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

(cd "$build" && cpack -G DEB -B "$out" > "$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/korvanta-mcp_*.deb)
info=$(dpkg-deb --info "$deb")
echo "$info"
depends=$(grep '^ Depends:' <<< "$info")
for library in libcurl4 libboost-json1.81.0 libstdc++6 libc6; do
  grep -q "$library" <<< "$depends" || { echo "Depends lacks $library"; exit 1; }
done
dpkg-deb --contents "$deb" | grep -q ' \./usr/bin/korvanta-mcp$' || { echo "no usr/bin/korvanta-mcp"; exit 1; }
