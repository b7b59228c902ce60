#!/usr/bin/env bash
# Installs what is missing, builds the program and its help file, and starts it. The tests and
# benchmarks are left to ./test.sh, so the window comes up without waiting for them.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")" && pwd)
EXTRA_PACKAGES=(xchm xdg-utils)
source "$ROOT/scripts/setup.sh"
cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$ROOT/build" -j"$(nproc)" --target tuner458 help_chm
exec "$ROOT/build/tuner458" "$@"
