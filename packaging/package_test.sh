#!/usr/bin/env bash
# The Debian package made from a build tree: cpack into a temporary folder,
# the package unpacked into a temporary root (dpkg -x), its control fields,
# contents and modes checked, both programs run from there and checked for
# their hardening, the unit's sandboxing measured (systemd-analyze security
# --offline), the maintainer scripts run by dpkg through install, upgrade,
# remove and purge in a root of their own, and lintian -I --pedantic
# reports no error and no hardening tag (skipped when lintian is not
# installed).
#   packaging/package_test.sh BUILD-DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
max_exposure=6.0

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/*.deb)
[ "$(basename "$deb")" = "zelvane_6.21_$(dpkg --print-architecture).deb" ] || fail "package name $(basename "$deb")"

for field in "Package: zelvane" "Version: 6.21" "Section: net"; do
  dpkg-deb -f "$deb" | grep -qx "$field" || fail "control field $field"
done
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libc6 libisal2 ca-certificates openssl; do
  grep -qw "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
# path, mode, type: everything the package holds and nothing else.
expected=$(cat <<'LIST'
lib/systemd/system/vuskclient.service 644 regular file
usr/bin/vuskclient 755 regular file
usr/bin/vusksetup 755 regular file
usr/share/doc/zelvane/changelog.gz 644 regular file
usr/share/doc/zelvane/copyright 644 regular file
usr/share/man/man8/vuskclient.8.gz 644 regular file
usr/share/man/man8/vusksetup.8.gz 644 regular file
usr/share/vuskclient/SetLocales 755 regular file
usr/share/vuskclient/ZelvaneClient_default.xml 644 regular file
usr/share/vuskclient/vuskclient 777 symbolic link
LIST
)
actual=$(cd "$root" && find . ! -type d -printf '%P\n' | sort | while read -r f; do
  echo "$f $(stat -c '%a %F' "$f")"; done)
[ "$actual" = "$expected" ] || { diff <(echo "$expected") <(echo "$actual") >&2 || true; fail "contents"; }
[ "$(readlink "$root/usr/share/vuskclient/vuskclient")" = "../../bin/vuskclient" ] || fail "client link"
[ -z "$(find "$root" -type d ! -perm 755)" ] || fail "folder modes"
# Every entry of the archive belongs to root.
dpkg-deb -c "$deb" | awk '{print $2}' | grep -vqx 'root/root' && fail "owner other than root/root"
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  [ "$(stat -c %a "$work/control/$script")" = 755 ] || fail "maintainer script $script"
done

# The programs run from the unpacked root; the pages are well-formed.
"$root/usr/bin/vuskclient" --version | grep -qx 'vuskclient 6.21' || fail "vuskclient --version"
ZELVANE_SERVICE_BASE=https://127.0.0.1:1 "$root/usr/bin/vusksetup" --version | grep -qx 'Version: 6.21' \
  || fail "vusksetup --version"
for page in vuskclient vusksetup; do
  zcat "$root/usr/share/man/man8/$page.8.gz" | grep -q "^\.TH ${page^^} 8" || fail "manual page $page"
done
unit="$root/lib/systemd/system/vuskclient.service"
grep -q '^ExecStart=/usr/bin/vuskclient$' "$unit" || fail "unit"

# Hardened: stack protector, position-independent, full RELRO (the
# programs are stripped, so their dynamic symbols tell). Each listing is
# read whole: grep -q could end it early, and pipefail would take that for
# a failure.
for program in vuskclient vusksetup; do
  binary="$root/usr/bin/$program"
  nm -D --undefined-only "$binary" >"$work/symbols"
  grep -q '__stack_chk_fail' "$work/symbols" || fail "$program: no stack protector"
  readelf -hldW "$binary" >"$work/headers"
  grep -q 'Type:.*DYN' "$work/headers" || fail "$program: not position-independent"
  grep -q 'GNU_RELRO' "$work/headers" || fail "$program: no RELRO"
  grep -q 'BIND_NOW\|FLAGS.*NOW' "$work/headers" || fail "$program: no immediate binding"
done

# The unit's sandboxing, as systemd rates it.
if systemd-analyze security --offline=true "$unit" >"$work/security.log" 2>&1; then
  exposure=$(sed -n 's/.*Overall exposure level for vuskclient.service: \([0-9.]*\).*/\1/p' "$work/security.log")
  [ -n "$exposure" ] || { cat "$work/security.log"; fail "no exposure figure"; }
  awk -v e="$exposure" -v m="$max_exposure" 'BEGIN { exit !(e <= m) }' \
    || { cat "$work/security.log"; fail "exposure $exposure above $max_exposure"; }
  echo "unit exposure: $exposure"
else
  echo "systemd-analyze security --offline not available: exposure not measured"
fi

# The maintainer scripts, run by dpkg in a root of their own; needs root.
if [ "$(id -u)" = 0 ]; then
  bash "$here/maintainer_scripts_test.sh" "$deb" "$work/sysroot"
else
  echo "not root: maintainer scripts not run"
fi

if command -v lintian >/dev/null; then
  lintian -I --pedantic --fail-on error "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian reports an error"; }
  grep -q 'hardening' "$work/lintian.log" && { cat "$work/lintian.log"; fail "lintian reports a hardening tag"; }
  [ -s "$work/lintian.log" ] && cat "$work/lintian.log"
else
  echo "lintian not installed: skipped"
fi
echo "package test passed: $(basename "$deb")"
