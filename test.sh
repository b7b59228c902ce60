#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the reply parsers' fuzz targets
# briefly, a check that every file the builds used comes from the set-up's package list, the
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, then under ThreadSanitizer,
# and last the tests of the normal build, whose summary closes the run.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")" && pwd)
source "$ROOT/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen

build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
build "$ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address,undefined -DBUILD_APP=OFF -DBUILD_BENCH=OFF
build "$ROOT/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread -DBUILD_APP=OFF -DBUILD_BENCH=OFF

status=0
echo "== Fuzz targets of the reply parsers (libFuzzer, 20 s each)"
# Only the fuzz targets and the libraries they need are built here. New inputs go to a work
# corpus in the build folder; the committed seeds under fuzz/corpus stay as they are.
if CC=clang CXX=clang++ cmake -S "$ROOT" -B "$ROOT/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
     -DBUILD_FUZZ=ON -DBUILD_APP=OFF -DBUILD_BENCH=OFF >/dev/null &&
   cmake --build "$ROOT/build-fuzz" -j"$(nproc)" --target fuzz_targets; then
  fuzzed=0
  for seeds in "$ROOT"/fuzz/corpus/*/; do
    target=$(basename "$seeds")
    work="$ROOT/build-fuzz/corpus/$target"
    mkdir -p "$work"
    ASAN_OPTIONS=detect_leaks=0 "$ROOT/build-fuzz/fuzz/$target" -max_total_time=20 -timeout=10 \
      -artifact_prefix="$ROOT/build-fuzz/$target-" "$work" "$seeds" >"$ROOT/build-fuzz/$target.log" 2>&1 || {
        echo "$target found a crash (see build-fuzz/$target.log)"; tail -n 30 "$ROOT/build-fuzz/$target.log"; status=1; }
    fuzzed=$((fuzzed + 1))
  done
  echo "$fuzzed fuzz targets run"
else
  echo "The fuzz targets did not build"; status=1
fi
echo "== Package check"
# Every file the builds found or used must come from the set-up's list, so a name missing
# from it fails here on any machine, not only on a fresh one.
if ! "$ROOT/scripts/check_packages.sh" "$ROOT/build" "$ROOT/build-asan" "$ROOT/build-tsan" "$ROOT/build-fuzz" \
       -- "${PACKAGES[@]}"; then
  packages_ok=no; status=1
fi
echo "== Sanitizer build (address, undefined)"
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir "$ROOT/build-asan" -j"$(nproc)" --output-on-failure || status=1
echo "== Thread sanitizer build"
TSAN_OPTIONS="suppressions=$ROOT/tests/tsan.supp" ctest --test-dir "$ROOT/build-tsan" -j"$(nproc)" --output-on-failure || status=1
echo "== Normal build"
ctest --test-dir "$ROOT/build" -j"$(nproc)" --output-on-failure || status=1
[ "${packages_ok:-}" != no ] || echo "The package check failed (see \"== Package check\" above)"
exit $status
