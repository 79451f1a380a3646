#!/usr/bin/env bash
# Installs the built Debian package with apt-get, starts the installed /usr/bin/corlune on a
# display (a private Xvfb when none is set), checks that its window appears and that "定位"
# loads the map page from the installed folder, and removes the package again, also when a
# step fails. Needs root or sudo.
#
# The page is checked through the web engine's own remote-debugging endpoint on loopback, which
# lists the address of every page the tool's view holds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

if [ -z "${DISPLAY:-}" ]; then
  exec "$root/scripts/with-display.sh" "$0" "$@"
fi

debs=("$build"/package/corlune_*.deb)
[ -f "${debs[0]}" ] || { echo "package-test: no package in $build/package (make package)" >&2; exit 1; }
deb=$(readlink -f "${debs[-1]}")

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
  export QTWEBENGINE_DISABLE_SANDBOX=1 # Chromium refuses its sandbox to root
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "package-test: installing a package needs root or sudo" >&2
  exit 1
fi

if dpkg-query -W -f='${Status}' corlune 2>/dev/null | grep -q 'ok installed'; then
  echo "package-test: corlune is installed already; it is left alone and nothing is tested" >&2
  exit 1
fi

work=$(mktemp -d)
app_pid=
installed=0
finish() {
  status=$?
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  if [ "$installed" -eq 1 ]; then
    echo "== removing corlune"
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get remove -y --purge corlune >/dev/null ||
      { echo "package-test: removing corlune failed" >&2; status=1; }
  fi
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT
trap 'exit 1' INT TERM

echo "== installing $deb"
installed=1
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "$deb"
for path in /usr/bin/corlune /usr/lib/corlune/Corlune /usr/lib/corlune/bdmap.html \
            /usr/share/applications/corlune.desktop /usr/share/icons/hicolor/32x32/apps/corlune.png \
            /usr/share/metainfo/com.xicen.Corlune.metainfo.xml /usr/share/doc/corlune/copyright; do
  [ -e "$path" ] || { echo "package-test: $path is not installed" >&2; exit 1; }
done

# Every command-line program of the package runs from where it was installed.
for program in $(dpkg-query -L corlune | grep '^/usr/bin/' | grep -v '^/usr/bin/corlune$' || true); do
  version=$("$program" --version) || { echo "package-test: $program --version failed" >&2; exit 1; }
  echo "$program: $version"
done

# A port for the debugging endpoint that nothing listens on yet.
port=
for candidate in $(seq $((20000 + $$ % 20000)) $((20000 + $$ % 20000 + 50))); do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "package-test: no free loopback port" >&2; exit 1; }

echo "== starting /usr/bin/corlune"
mkdir -p "$work/config" "$work/data" "$work/cache"
XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache \
QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:$port \
  /usr/bin/corlune >"$work/corlune.log" 2>&1 &
app_pid=$!

window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$app_pid" --name . | head -1) || true
[ -n "$window" ] || { echo "package-test: no window of the tool appeared" >&2; cat "$work/corlune.log" >&2; exit 1; }
echo "window $window: $(xdotool getwindowname "$window")"

# "定位" in window coordinates, from the stored layout: its group box, then the button in it.
ui=$root/ui/Unit1.ui
at() { xmllint --xpath "string(//widget[@name='$1']/property[@name='geometry']/rect/$2)" "$ui"; }
x=$(($(at GroupBox4 x) + $(at SpeedButton1 x) + $(at SpeedButton1 width) / 2))
y=$(($(at GroupBox4 y) + $(at SpeedButton1 y) + $(at SpeedButton1 height) / 2))
sleep 1 # the window takes input once it is mapped and laid out
xdotool mousemove --window "$window" "$x" "$y" click 1

# Loaded and parsed: the view holds the installed page, and its title is the page's own.
want="file:///usr/lib/corlune/bdmap.html?"
title=$(sed -n 's:.*<title>\(.*\)</title>.*:\1:p' /usr/lib/corlune/bdmap.html | head -1)
pages=
for _ in $(seq 120); do
  pages=$(curl -s --noproxy '*' --max-time 2 "http://127.0.0.1:$port/json/list" || true)
  url=$(grep -o '"url": *"[^"]*"' <<<"$pages" | grep -F "\"$want" | head -1 || true)
  if [ -n "$url" ] && grep -qF "\"title\": \"$title\"" <<<"$pages"; then
    echo "the view holds $url, titled \"$title\""
    echo "package test passed"
    exit 0
  fi
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.5
done
echo "package-test: \"定位\" did not show $want… (pages: ${pages:-none})" >&2
cat "$work/corlune.log" >&2
exit 1
