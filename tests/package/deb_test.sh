#!/usr/bin/env bash
# Builds the .deb from a build directory and checks what Debian checks: the
# version with its revision, the runtime libraries it depends on, the binary
# stripped (and, in a Release build, hardened), the man page, copyright and
# changelogs, and, when lintian is installed, no error or warning from it.
#   deb_test.sh <build dir> <project version> <build type>
set -euo pipefail
build=$1 version=$2 build_type=${3:-}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$out" > "$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/korvanta-mcp_*.deb)
info=$(dpkg-deb --info "$deb")
echo "$info"
[[ "$(dpkg-deb --field "$deb" Version)" == "$version-1" ]] || fail "Version is not $version-1"
[[ "$(basename "$deb")" == "korvanta-mcp_${version}-1_$(dpkg --print-architecture).deb" ]] || fail "file name $deb"
depends=$(dpkg-deb --field "$deb" Depends)
for library in libcurl4 libboost-json1.81.0 libstdc++6 libc6; do
  grep -q "$library" <<< "$depends" || fail "Depends lacks $library"
done

contents=$(dpkg-deb --contents "$deb")
for file in usr/bin/korvanta-mcp usr/libexec/korvanta-mcp/korvanta-mcp-tls \
            usr/share/man/man1/korvanta-mcp.1.gz usr/share/doc/korvanta-mcp/copyright \
            usr/share/doc/korvanta-mcp/changelog.gz usr/share/doc/korvanta-mcp/changelog.Debian.gz; do
  grep -q " \./$file\$" <<< "$contents" || fail "no $file"
done

dpkg-deb -x "$deb" "$out/unpacked"
binary=$out/unpacked/usr/bin/korvanta-mcp
[[ "$("$binary" --version)" == "korvanta-mcp v$version"$'\n'* ]] || fail "--version does not say v$version"
# --tls-cert hands over to korvanta-mcp-tls, found in ../libexec/korvanta-mcp.
tls=$("$binary" --http 127.0.0.1:0 --tls-cert "$out/none.pem" --tls-key "$out/none.key" 2>&1 || true)
grep -q "reading the TLS certificate $out/none.pem" <<< "$tls" || fail "--tls-cert did not reach korvanta-mcp-tls: $tls"
sections=$(readelf -S -W "$binary")
for section in .symtab .comment; do
  ! grep -q " \\$section " <<< "$sections" || fail "the binary keeps $section"
done
grep -q KORVANTA_API_TOKEN <<< "$(zcat "$out/unpacked/usr/share/man/man1/korvanta-mcp.1.gz")" || fail "man page without --help"
[[ "$(zcat "$out/unpacked/usr/share/doc/korvanta-mcp/changelog.Debian.gz")" == "korvanta-mcp ($version-1) "* ]] \
  || fail "changelog.Debian.gz does not begin with $version-1"
if [[ "$build_type" == Release ]]; then
  # Captured first: grep -q ends early, which would fail the pipe.
  dynamic=$(readelf -d -W "$binary")
  symbols=$(readelf --dyn-syms -W "$binary")
  grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<< "$dynamic" || fail "not linked with -z now"
  grep -q '__[a-z_]*_chk' <<< "$symbols" || fail "no fortified libc call"
fi

if command -v lintian > /dev/null; then
  verdict=$(lintian "$deb" 2>&1 || true)
  echo "lintian: ${verdict:-no tags}"
  ! grep -Eq '^[EW]: ' <<< "$verdict" || fail "lintian reports errors or warnings"
fi
