#!/usr/bin/env bash
# Shows the suite's menu in Nautilus under Xvfb and saves a screenshot:
#   menu_ext/bridges/nautilus_screenshot.sh <release build folder> <output.png>
# writes <output.png> (the menu of a PDF) and <output>-submenu.png.
# Needs nautilus, python3-nautilus, xdotool, xvfb and imagemagick. Works in
# a scratch home, so the user's own files and settings are never touched.
set -euo pipefail
build=$(realpath "$1")
out=$(realpath -m "$2")
src=$(cd "$(dirname "$0")/../.." && pwd)
sandbox=$(mktemp -d /tmp/tovu-nautilus-shot.XXXXXX)
trap 'rm -rf "$sandbox"' EXIT
export HOME=$sandbox XDG_CONFIG_HOME=$sandbox/config XDG_DATA_HOME=$sandbox/data
export XDG_CACHE_HOME=$sandbox/cache XDG_RUNTIME_DIR=$sandbox/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

install=$sandbox/TovuSoft
mkdir -p "$install" "$sandbox/Documents"
cp "$build/menu_ext/Menuvine.dll" "$build/menu_ext/menuvine.exe" "$install/"
cp "$build/platform/reg.exe" "$build/platform/regsvr32.exe" "$install/"
cp -r "$src/icon" "$install/icon"
cp "$src/icon/logo.ico" "$install/"
printf '#!/bin/sh\n' > "$install/Velmora.exe"
chmod +x "$install/Velmora.exe"
"$install/reg.exe" add 'HKCU\Software\TOVUINFO' /v InstallPath /t REG_SZ /d "$install/" /f >/dev/null
"$install/regsvr32.exe" /s "$install/Menuvine.dll"
printf '%%PDF-1.4\n' > "$sandbox/Documents/report.pdf"

xvfb-run -a -s "-screen 0 1024x700x24" dbus-run-session -- bash -c '
  shown() {
    px=$(import -window root -crop 1x1+350+120 -depth 8 txt:- 2>/dev/null | tail -1)
    case "$px" in *"#FFFFFF"*|"") return 1 ;; *) return 0 ;; esac
  }
  # The folder sometimes stays "Loading..." in a bare session: start again.
  for attempt in 1 2 3 4 5; do
    nautilus --new-window "'"$sandbox"'/Documents" >/dev/null 2>&1 &
    for i in $(seq 1 100); do
      xdotool search --name "Documents" >/dev/null 2>&1 && break
      sleep 0.2
    done
    win=$(xdotool search --name "Documents" | head -1)
    xdotool windowsize "$win" 1024 700 windowmove "$win" 0 0
    ok=0
    for i in $(seq 1 8); do
      sleep 1
      if shown; then ok=1; break; fi
    done
    [ "$ok" = 1 ] && break
    nautilus -q >/dev/null 2>&1 || true
    sleep 1
  done
  sleep 1
  # The only file, then the suite'"'"'s sub-menu.
  xdotool mousemove 330 190 click 3
  sleep 1.5
  import -window root "'"$out"'"
  xdotool mousemove 375 541 click 1
  sleep 1.5
  import -window root "'"${out%.png}"'-submenu.png"
  nautilus -q || true
'
ls "$out" "${out%.png}-submenu.png"
