#!/usr/bin/env bash
# Installs what is missing, builds everything and starts the editor.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
if [ -z "${DISPLAY:-}" ]; then
  echo "No display: starting the editor under Xvfb."
  exec xvfb-run -a build/bin/Ravlin "$@"
fi
exec build/bin/Ravlin "$@"
