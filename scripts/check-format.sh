#!/usr/bin/env bash
# Fails when a C or C++ source of the tree differs from what clang-format (.clang-format) makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c' 'libs/zarn_logger/src/zarn/logger/logger')
else
  mapfile -t files < <(find apps libs bench \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print; \
                       echo libs/zarn_logger/src/zarn/logger/logger)
fi
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! clang-format --dry-run --Werror "${files[@]}" 2>"$report"; then
  grep -E '^[^ ].*: (error|warning):' "$report" | cut -d: -f1 | sort -u | sed 's/^/not formatted: /'
  echo "check-format: run clang-format -i on the files above" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
