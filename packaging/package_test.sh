#!/usr/bin/env bash
# The Debian package made from a build tree: cpack into a temporary folder,
# the package unpacked into a temporary root (dpkg -x), its control fields,
# contents and modes checked, both programs run from there, and lintian
# reports no error (skipped when lintian is not installed).
#   packaging/package_test.sh BUILD-DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/*.deb)
[ "$(basename "$deb")" = "zelvane_6.21_$(dpkg --print-architecture).deb" ] || fail "package name $(basename "$deb")"

for field in "Package: zelvane" "Version: 6.21" "Section: net"; do
  dpkg-deb -f "$deb" | grep -qx "$field" || fail "control field $field"
done
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends lacks libc6"

root="$work/root"
dpkg-deb -x "$deb" "$root"
# path, mode, type: everything the package holds and nothing else.
expected=$(cat <<'LIST'
usr/bin/vuskclient 755 regular file
usr/bin/vusksetup 755 regular file
usr/share/doc/zelvane/changelog.gz 644 regular file
usr/share/doc/zelvane/copyright 644 regular file
usr/share/man/man8/vuskclient.8.gz 644 regular file
usr/share/man/man8/vusksetup.8.gz 644 regular file
usr/share/vuskclient/SetLocales 755 regular file
usr/share/vuskclient/ZelvaneClient_default.xml 644 regular file
usr/share/vuskclient/vuskclient 777 symbolic link
usr/share/vuskclient/vuskclient.service 644 regular file
LIST
)
actual=$(cd "$root" && find . ! -type d -printf '%P\n' | sort | while read -r f; do
  echo "$f $(stat -c '%a %F' "$f")"; done)
[ "$actual" = "$expected" ] || { diff <(echo "$expected") <(echo "$actual") >&2 || true; fail "contents"; }
[ "$(readlink "$root/usr/share/vuskclient/vuskclient")" = "../../bin/vuskclient" ] || fail "client link"
[ -z "$(find "$root" -type d ! -perm 755)" ] || fail "folder modes"
# Every entry of the archive belongs to root.
dpkg-deb -c "$deb" | awk '{print $2}' | grep -vqx 'root/root' && fail "owner other than root/root"

# The programs run from the unpacked root; the pages are well-formed.
"$root/usr/bin/vuskclient" --version | grep -qx 'vuskclient 6.21' || fail "vuskclient --version"
ZELVANE_SERVICE_BASE=https://127.0.0.1:1 "$root/usr/bin/vusksetup" --version | grep -qx 'Version: 6.21' \
  || fail "vusksetup --version"
for page in vuskclient vusksetup; do
  zcat "$root/usr/share/man/man8/$page.8.gz" | grep -q "^\.TH ${page^^} 8" || fail "manual page $page"
done
grep -q '^ExecStart=/usr/bin/vuskclient$' "$root/usr/share/vuskclient/vuskclient.service" || fail "unit"

if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian reports an error"; }
else
  echo "lintian not installed: skipped"
fi
echo "package test passed: $(basename "$deb")"
