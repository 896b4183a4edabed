#!/usr/bin/env bash
# Builds the suite (release), installs it into the per-user installation
# folder and starts it: the local web service first, then the hub.
#   scripts/run.sh            build, install, start
#   TOVU_HOME=<folder> scripts/run.sh   install somewhere else
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --parallel "$(nproc)"

home="${TOVU_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/TovuSoft/Tovu}"
mkdir -p "$home"
cmake --install build/release --prefix "$home" >/dev/null
echo "run: installed the suite into $home"

# Other programs of the suite find the installation through this key.
if [ -x "$home/reg.exe" ]; then
  "$home/reg.exe" add 'HKCU\Software\TOVUINFO' /v InstallPath /t REG_SZ /d "$home/" /f >/dev/null
  echo "run: HKCU\\Software\\TOVUINFO InstallPath = $home/"
fi

started=()
if [ -x "$home/tovu-service" ]; then
  data="${XDG_DATA_HOME:-$HOME/.local/share}/TovuSoft/service"
  mkdir -p "$data"
  "$home/tovu-service" --data "$data" --packages "$home/packages" &
  started+=("web service (pid $!)")
fi
if [ -x "$home/Velmora.exe" ]; then
  "$home/Velmora.exe" &
  started+=("hub Velmora.exe (pid $!)")
fi
if [ ${#started[@]} -eq 0 ]; then
  echo "run: nothing to start yet; the installation folder holds:"
  ls "$home"
else
  printf 'run: started %s\n' "${started[@]}"
  wait
fi
