#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")" && pwd)
EXTRA_PACKAGES=(xchm xdg-utils)
source "$ROOT/scripts/setup.sh"
build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec "$ROOT/build/tuner458" "$@"
