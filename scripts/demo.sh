#!/usr/bin/env bash
# The main job: installs what is missing, builds the Linux flavour and shows
# what the driver finds.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux
echo
build/linux/bin/chassis-report "$@" Quellmark QX-1084
