#!/usr/bin/env bash
# Sets up the machine, builds the programs and runs the main job: the corvane
# daemon on a socket in a temporary directory, answering "ping" from its client.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
JOBS=${JOBS:-$(nproc)}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j"$JOBS"

corvane=build/release/apps/corvane/corvane
dir=$(mktemp -d)
"$corvane" --daemon --socket "$dir/corvane.sok" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
for _ in $(seq 100); do [ -S "$dir/corvane.sok" ] && break; sleep 0.1; done
echo "corvane ping:"
"$corvane" --socket "$dir/corvane.sok" ping
echo
kill -TERM "$pid"
wait "$pid"
echo "corvane daemon stopped (status $?)"
trap - EXIT
rm -rf "$dir"
