#!/usr/bin/env bash
# Sets up the machine, builds everything with AddressSanitizer and UBSan and
# runs every test; then runs the property-model tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/check-format.sh

JOBS=${JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/cmake/lsan.supp:print_suppressions=0}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEPHRA_SANITIZE=address,undefined
cmake --build build/asan -j"$JOBS"

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEPHRA_SANITIZE=thread \
  "-DZEPHRA_ONLY=libs/zarn_logger;libs/properties"
cmake --build build/tsan -j"$JOBS"
(cd build/tsan && ctest --output-on-failure -j"$JOBS")

(cd build/asan && ctest --output-on-failure -j"$JOBS")
