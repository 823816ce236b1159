#!/usr/bin/env bash
# The maintainer scripts of the package, run by dpkg itself through
# install, upgrade (the same version again), remove and purge, against a
# root of their own (dpkg --root), never against this machine's system:
# dpkg runs the scripts chrooted into that root, which holds a shell, rm
# and cat, and stubs of deb-systemd-helper, deb-systemd-invoke and
# systemctl that only record how they were called. /run/systemd/system in
# the root stands for a running systemd. Needs root (dpkg chroots).
#   packaging/maintainer_scripts_test.sh PACKAGE.deb NEW-FOLDER
set -euo pipefail
deb=$1
sysroot=$2
fail() { echo "FAIL: maintainer scripts: $*" >&2; exit 1; }

mkdir -p "$sysroot"/{bin,usr/bin,dev,etc/rsyslog.d,run/systemd/system,var/lib/dpkg/info,var/lib/dpkg/updates,var/log}
: >"$sysroot/var/lib/dpkg/status"
: >"$sysroot/dev/null"  # a plain file: the scripts only write to it
calls="$sysroot/calls"

# A program of this machine with the libraries it loads, at the same paths.
copy_in() {
  local program=$1 target=$2 library
  install -D "$program" "$sysroot$target"
  for library in $(ldd "$program" | grep -o '/[^ ]*'); do
    [ -e "$sysroot$library" ] || install -D "$library" "$sysroot$library"
  done
}
copy_in /bin/sh /bin/sh
copy_in "$(command -v rm)" /bin/rm
copy_in "$(command -v cat)" /bin/cat
for stub in deb-systemd-helper deb-systemd-invoke systemctl; do
  printf '#!/bin/sh\necho "${0##*/} $*" >>/calls\n' >"$sysroot/usr/bin/$stub"
  chmod 755 "$sysroot/usr/bin/$stub"
done

dpkg_root() {
  : >"$calls"
  PATH=/usr/sbin:/usr/bin:/sbin:/bin dpkg --root="$sysroot" --log=/dev/null --force-depends \
    --force-not-root "$@" >"$sysroot/dpkg.log" 2>&1 || { cat "$sysroot/dpkg.log" >&2; fail "dpkg $*"; }
}
expect_calls() {  # what, then the expected lines
  local what=$1; shift
  local expected
  expected=$(printf '%s\n' "$@")
  [ "$(cat "$calls")" = "$expected" ] || { diff <(echo "$expected") "$calls" >&2 || true; fail "$what"; }
}

# Install: the unit is there, its links are recorded, nothing is enabled or started.
dpkg_root --install "$deb"
[ -f "$sysroot/lib/systemd/system/vuskclient.service" ] || fail "install: no unit"
expect_calls "install" \
  "deb-systemd-helper update-state vuskclient.service" \
  "systemctl --system daemon-reload"

# The owner's setup enables the service (as systemctl enable would).
mkdir -p "$sysroot/etc/systemd/system/multi-user.target.wants"
ln -s /lib/systemd/system/vuskclient.service "$sysroot/etc/systemd/system/multi-user.target.wants/vuskclient.service"

# Upgrade: a running client is restarted with the new program (the first
# reload is the old package's postrm).
dpkg_root --install "$deb"
expect_calls "upgrade" \
  "systemctl --system daemon-reload" \
  "deb-systemd-helper update-state vuskclient.service" \
  "systemctl --system daemon-reload" \
  "deb-systemd-invoke try-restart vuskclient.service"

# Remove: stopped, then disabled; the unit goes with the package.
dpkg_root --remove zelvane
[ ! -e "$sysroot/lib/systemd/system/vuskclient.service" ] || fail "remove: the unit stayed"
expect_calls "remove" \
  "deb-systemd-invoke stop vuskclient.service" \
  "deb-systemd-helper disable vuskclient.service" \
  "systemctl --system daemon-reload"

# Purge: what the client and the setup tool left goes; other files stay.
rule="if \$programname == 'vuskclient' then /var/log/vuskclient.log"
left=(etc/ZelvaneClient.xml etc/VUSK_Scanresult_1_Docs.xml etc/VUSK_Scanresult_1_Docs.xml.old
  etc/VUSK_Server_1_Docs.xml etc/VUSK_Server_1_Docs.xml.old etc/.VUSK_Server_1_Docs.xml.part-9-ab
  var/lib/vuskclient/tmp/transfer.dat var/log/vuskclient.log var/log/vuskclient.log.1)
for file in "${left[@]}"; do install -D /dev/null "$sysroot/$file"; done
echo "$rule" >"$sysroot/etc/rsyslog.d/30-debugging.conf"
echo "other" >"$sysroot/etc/other.conf"
dpkg_root --purge zelvane
expect_calls "purge" \
  "deb-systemd-helper purge vuskclient.service" \
  "systemctl --system daemon-reload"
for file in "${left[@]}" var/lib/vuskclient etc/rsyslog.d/30-debugging.conf; do
  [ ! -e "$sysroot/$file" ] || fail "purge left $file"
done
[ -f "$sysroot/etc/other.conf" ] || fail "purge removed another file"
# A rule file with other rules keeps them, and the rule: it matches nothing now.
dpkg_root --install "$deb"
printf '*.* /var/log/all.log\n%s\n' "$rule" >"$sysroot/etc/rsyslog.d/30-debugging.conf"
dpkg_root --purge zelvane
[ -f "$sysroot/etc/rsyslog.d/30-debugging.conf" ] || fail "purge removed a shared rule file"
echo "maintainer scripts: install, upgrade, remove and purge as expected"
