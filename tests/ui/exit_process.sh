#!/usr/bin/env bash
# Starts the real tool, clicks its Exit button with the X pointer and checks the exit code.
set -u
exe=$1
"$exe" &
pid=$!
trap 'kill $pid 2>/dev/null' EXIT
win=$(timeout 60 xdotool search --sync --onlyvisible --name '^CorluneV1\.2$' | head -n 1)
[ -n "$win" ] || { echo "window never appeared"; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$win")"
# The Exit button lies at (896,16) in the top strip and is 105 x 41.
xdotool mousemove $((X + 896 + 50)) $((Y + 16 + 20)) click 1
for _ in $(seq 1 100); do
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
if kill -0 $pid 2>/dev/null; then echo "still running after Exit"; exit 1; fi
wait $pid
rc=$?
echo "exit code $rc"
trap - EXIT
[ "$rc" -eq 0 ]
