#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, then configures and builds.
# Sourced by run.sh and test.sh; BUILD_DIR and CMAKE_ARGS may be set by the caller.
set -euo pipefail

# Installed without Recommends; test.sh's package check (scripts/check_packages.sh) proves the
# list complete: every file the builds use must come from it or from what it depends on.
PACKAGES=(g++ cmake make pkg-config clang
          qt6-base-dev qt6-charts-dev libqt6opengl6-dev qt6-serialport-dev libgl-dev libegl-dev libglu1-mesa-dev
          libjpeg-dev libgtest-dev libmodbus-dev fp-utils libclang-rt-dev llvm lld qt6-translations-l10n
          libwmf-bin fonts-urw-base35)
PACKAGES+=("${EXTRA_PACKAGES[@]:-}")

missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "$p" ] || continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "These packages are missing. Install them, then run this again:"
    echo "  sudo apt-get install ${missing[*]}"
    exit 1
  fi
fi

build() {
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}
