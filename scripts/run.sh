#!/usr/bin/env bash
# Sets up the machine, builds the programs and runs the main job: the corvane
# daemon on a socket in a temporary directory, answering "ping" from its
# client; then the front panel with its generated inputs on the off-screen
# display for a few seconds, with Enter on its standard input to save the
# panel and the previews as pictures (converted to PNG into build/pictures)
# and Escape to end it.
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

# The front panel. Its system root is an empty directory: no FPGA, no DRM
# card, no console, so it draws on Mesa's off-screen display, on the software
# renderer whatever GPU the machine has, and generates its six inputs. It runs
# in a working folder of its own, where Enter saves frontis.ppm and one
# lcd_preview<n>.ppm per preview; its standard input is a pipe this script
# holds.
frontis=$PWD/build/release/apps/frontis/frontis
pictures=$PWD/build/pictures
root=$(mktemp -d)
work=$(mktemp -d)
trap 'kill -KILL "$pid" 2>/dev/null || true; rm -rf "$root" "$work"' EXIT
mkfifo "$work/keys"
(cd "$work" && EGL_PLATFORM=surfaceless LIBGL_ALWAYS_SOFTWARE=1 FRONTIS_ROOT="$root" exec "$frontis" --fake <keys 2>frontis.log) &
pid=$!
exec 3>"$work/keys"
echo
echo "frontis --fake is running"
sleep 3
printf '\n' >&3
for _ in $(seq 100); do grep -q "Saved frontis.ppm" "$work/frontis.log" && break; sleep 0.1; done
sleep 1
printf '\033' >&3
exec 3>&-
status=0
wait "$pid" || status=$?
cat "$work/frontis.log"
echo "frontis ended (status $status)"

rm -rf "$pictures"
mkdir -p "$pictures"
for ppm in "$work"/*.ppm; do
  [ -e "$ppm" ] || continue
  name=$(basename "$ppm" .ppm)
  pnmtopng "$ppm" >"$pictures/$name.png" 2>/dev/null
done
echo "pictures of the panel and its previews in $pictures:"
ls "$pictures"
trap - EXIT
rm -rf "$root" "$work"
