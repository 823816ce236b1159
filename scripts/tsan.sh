#!/usr/bin/env bash
# Builds the programs where threads meet with ThreadSanitizer in build-tsan/
# and runs them: the transfer slots, the orderly stop (the client itself as
# a child process), the project threads, the keep-alive threads, the message
# queue, the socket, the packing of uploads (deflate workers and the MD5
# thread) and the dev server's download producer beside the client's chunk
# loop. The first report ends the program that made it with
# status 66, so any report fails the run.
#
#   scripts/tsan.sh [test program...]     (default: all of the above)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${ZELVANE_TSAN_BUILD:-build-tsan}
if [ $# -gt 0 ]; then
  TESTS=("$@")
else
  TESTS=(TransferSlots_test vuskclientStop_test CProjectHandler_test CNetzwerkHandling_test
         CNetzwerkHandlingLogin_test CMessageQueue_test CMessageQueueClose_test CSocketClass_test
         CSocketClassLimits_test CUploadPacker_test Download_test DevServerArchives_test)
fi

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVANE_TSAN=ON \
  -DZELVANE_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target "${TESTS[@]}" vuskclient zelvane-devserver

# Known reports that are not ours (glibc's hidden locks) are listed, with
# why, in scripts/tsan-suppressions.txt.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan-suppressions.txt ${TSAN_OPTIONS:-}"
STATUS=0
for test in "${TESTS[@]}"; do
  echo "== $test"
  if ! "$BUILD/tests/$test"; then
    echo "== $test: FAILED"
    STATUS=1
  fi
done
exit $STATUS
