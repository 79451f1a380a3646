#!/usr/bin/env bash
# Runs one test program on an X display of its own: a private Xvfb, started for it and ended when
# it ends. CTest runs tests side by side; on one shared display their windows would overlap, take
# each other's focus and receive each other's clicks.
#
# The server picks a free display number itself (-displayfd), so that servers started at the same
# moment never contend for one. The test is exec'd, keeping this process id, so that CTest's
# timeout ends the test itself; a watcher ends the server once that process has gone.
set -euo pipefail
if [ "$(id -u)" -eq 0 ]; then
  # Chromium refuses to start its sandbox as root.
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/corlune-display.XXXXXX")
# What the test preloads (a stand-in resolver, the sanitizers' helpers) is not for the server.
env -u LD_PRELOAD Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp \
  3>"$dir/display" >"$dir/server.log" 2>&1 &
server=$!
for _ in $(seq 1 600); do
  [ -s "$dir/display" ] && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "own-display: Xvfb did not start:" >&2
    cat "$dir/server.log" >&2
    rm -rf "$dir"
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$dir/display" ]; then
  echo "own-display: Xvfb gave no display within a minute" >&2
  kill "$server" 2>/dev/null || true
  rm -rf "$dir"
  exit 1
fi
DISPLAY=:$(head -n 1 "$dir/display")
export DISPLAY
me=$$
(
  trap '' HUP INT TERM
  while kill -0 "$me" 2>/dev/null; do sleep 1; done
  kill "$server" 2>/dev/null || true
  rm -rf "$dir"
) </dev/null >/dev/null 2>&1 &
exec "$@"
