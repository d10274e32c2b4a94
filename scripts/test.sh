#!/usr/bin/env bash
# Sets up the machine and builds everything with AddressSanitizer and UBSan;
# then builds with ThreadSanitizer and runs the tests of what the front
# panel's main and pool threads share (label "tsan": the logger, the property
# model, the server link, the properties controller, the layout engine, the
# preview capture and the rotary encoder), only those tests and what they
# link; then runs every test of the first build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/check-format.sh

JOBS=${JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/cmake/lsan.supp:print_suppressions=0}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
# Sanitized builds at -O1 with line tables only: the sanitizers' reports keep
# file and line, and the build takes about half the time of -O2 -g.
SANITIZED=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

cmake -S . -B build/asan "${SANITIZED[@]}" -DZEPHRA_SANITIZE=address,undefined
cmake --build build/asan -j"$JOBS"

cmake -S . -B build/tsan "${SANITIZED[@]}" -DZEPHRA_SANITIZE=thread \
  "-DZEPHRA_ONLY=libs/testkit;libs/geometry;libs/zarn_logger;libs/properties;libs/rpc;libs/color;libs/layout;apps/frontis"
# Each test is a target of its own name.
mapfile -t tsan_tests < <(cd build/tsan && ctest -N -L tsan | sed -n 's/^ *Test *#[0-9]*: //p')
if [ "${#tsan_tests[@]}" -eq 0 ]; then
  echo "No test carries the label tsan" >&2
  exit 1
fi
cmake --build build/tsan -j"$JOBS" --target "${tsan_tests[@]}"
(cd build/tsan && ctest --output-on-failure -j"$JOBS" -L tsan)

(cd build/asan && ctest --output-on-failure -j"$JOBS")
