#!/usr/bin/env bash
# Builds the Debian package of vuskclient and vusksetup from this tree:
# installs what is needed, configures a release build in build-package/
# (no tests, benchmarks or stand-ins) with the flags of dpkg-buildflags
# (hardening=+all: stack protector, fortified functions, full RELRO, PIE)
# and runs cpack. Prints the path of the .deb. Run as root on Debian, from
# anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release \
  -DZELVANE_TESTS=OFF -DZELVANE_BENCH=OFF -DZELVANE_TOOLS=OFF \
  "-DCMAKE_C_FLAGS=$(flags CFLAGS) $(flags CPPFLAGS)" \
  "-DCMAKE_CXX_FLAGS=$(flags CXXFLAGS) $(flags CPPFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(flags LDFLAGS)" >/dev/null
cmake --build build-package -j"$(nproc)"
(cd build-package && cpack -G DEB >/dev/null)
ls build-package/*.deb
