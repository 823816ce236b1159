#!/bin/sh
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs each of them for the given number
# of seconds (default 180). Corpora and crash files stay in the build
# folder (build-fuzz/corpus/<target>, build-fuzz/crashes/<target>).
#
#   scripts/fuzz.sh [seconds] [target...]
set -eu

SECONDS_PER_TARGET=${1:-180}
[ $# -gt 0 ] && shift
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${ZELVANE_FUZZ_BUILD:-$ROOT/build-fuzz}
SANITIZERS=address,undefined

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" \
  -DZELVANE_FUZZ=ON -DZELVANE_TESTS=OFF -DZELVANE_BENCH=OFF -DZELVANE_HARDEN=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link,$SANITIZERS -fno-omit-frame-pointer" \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,$SANITIZERS -fno-omit-frame-pointer" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=$SANITIZERS" >/dev/null

if [ $# -gt 0 ]; then
  TARGETS="$*"
else
  TARGETS=$(for f in "$ROOT"/fuzz/*_fuzz.cpp; do basename "$f" .cpp; done)
fi
# shellcheck disable=SC2086
cmake --build "$BUILD" -j"$(nproc)" --target $TARGETS

STATUS=0
for target in $TARGETS; do
  corpus="$BUILD/corpus/$target"
  crashes="$BUILD/crashes/$target"
  mkdir -p "$corpus" "$crashes"
  echo "== $target: $SECONDS_PER_TARGET s"
  if ! UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
       "$BUILD/fuzz/$target" -max_total_time="$SECONDS_PER_TARGET" \
       -artifact_prefix="$crashes/" "$corpus"; then
    echo "== $target: FAILED (inputs in $crashes)"
    STATUS=1
  fi
done
exit $STATUS
