#!/usr/bin/env bash
# Installs what is needed, builds everything and runs all tests: once in a
# normal build and once under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

run_suite() {  # build-dir, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  # Many tests spend their time waiting on a socket, a child program or a
  # time limit, so twice as many run at once as there are processors.
  ctest --test-dir "$dir" --output-on-failure -j"$((jobs * 2))"
}

# The normal build uses the system's compiler (GCC, as the package does); the
# sanitizer build uses Clang, which builds it in less than half GCC's time
# and brings its own warnings. Line tables are all a failure report needs;
# full debug information costs a large share of the compile time of the
# test programs on two cores.
run_suite build "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan -DZELVANE_SANITIZE=ON -DZELVANE_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
