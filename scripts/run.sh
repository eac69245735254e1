#!/usr/bin/env bash
# Sets up the machine, builds, and opens the workbench on the sample project.
# Arguments are passed to the program (for example --mcp).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >&2
bash scripts/build.sh build >&2
if [ "$#" -eq 0 ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: the workbench needs a graphical session. Agents can use: scripts/run.sh --mcp" >&2
    exit 1
  fi
  exec ./build/kestrova "$PWD/samples/paper"
fi
exec ./build/kestrova "$@"
