#!/usr/bin/env bash
# Installs everything the build, the tests, the demo and the benchmarks need
# on a fresh Debian machine. Idempotent and non-interactive; run as root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  clang libclang-rt-14-dev lld  # lld links the test programs
  libtinyxml2-dev libzip-dev libisal-dev liblzma-dev libbz2-dev libcurl4-openssl-dev libssl-dev
  libqrcodegencpp-dev libiw-dev libgtest-dev
  locales openssl python3 rsync findutils
  dpkg-dev file lintian
  systemd  # systemd-analyze rates the unit's sandboxing in the package test
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Every conversion between wide text and UTF-8 depends on this locale.
if ! locale -a 2>/dev/null | grep -qi '^en_US\.utf-\?8$'; then
  if ! grep -q '^en_US.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'en_US.UTF-8 UTF-8' >> /etc/locale.gen
  fi
  locale-gen en_US.UTF-8
fi
