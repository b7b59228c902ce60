#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build first,
# then the logic tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")" && pwd)
source "$ROOT/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen

build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
build "$ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address,undefined -DBUILD_APP=OFF -DBUILD_BENCH=OFF

status=0
echo "== Sanitizer build (address, undefined)"
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir "$ROOT/build-asan" -j"$(nproc)" --output-on-failure || status=1
echo "== Normal build"
ctest --test-dir "$ROOT/build" -j"$(nproc)" --output-on-failure || status=1
exit $status
