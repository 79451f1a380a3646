#!/usr/bin/env bash
# Runs a command with an X display: the current one, or a private Xvfb when none is set.
set -euo pipefail
if [ "$(id -u)" -eq 0 ]; then
  # Chromium refuses to start its sandbox as root.
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24" "$@"
