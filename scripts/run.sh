#!/usr/bin/env bash
# Builds the suite (release), installs it into the per-user installation
# folder and starts it: the local web service first, then the hub.
#   scripts/run.sh            build, install, start
#   TOVU_HOME=<folder> scripts/run.sh   install somewhere else
#   TOVU_PRESET=debug scripts/run.sh    use the debug build instead
#   TOVU_SKIP_DEPS=1 scripts/run.sh     the build tools are installed already
# Clicking a tool that is not installed downloads its package from the local
# service, unpacks it into the installation folder and starts the tool.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
preset="${TOVU_PRESET:-release}"
build="build/$preset"

[ "${TOVU_SKIP_DEPS:-0}" = 1 ] || bash scripts/install-deps.sh
# Sanitizer builds: see scripts/ubsan.supp.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-suppressions=$root/scripts/ubsan.supp}"
cmake --preset "$preset"
# Only what is installed and run here: the tests are built by scripts/test.sh.
cmake --build --preset "$preset" --parallel "$(nproc)" --target suite_programs hub_local_cloud_document

home="${TOVU_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/TovuSoft/Tovu}"
state="${XDG_DATA_HOME:-$HOME/.local/share}/TovuSoft"
data="$state/service"
certs="$state/certs"
bash service/make-test-certs.sh "$certs"

# The installation bundle (what the .tar.gz holds), then its installer: the
# folder, InstallPath, the uninstall entry, the desktop and menu entries, the
# context-menu registration, deploy.ini with fresh keys (kept when present)
# and the local web service (a systemd user unit started by its socket where
# a user service manager runs).
bundle="$build/bundle"
rm -rf "$bundle"
cmake --install "$build" --prefix "$bundle" >/dev/null
"$bundle/tovu-setup" --prefix "$home" --host https://127.0.0.1:8443 --ca-file "$certs/ca.pem"
# Every host, the account host too, is the service's HTTPS port: the programs
# and the sign-in window's web view trust its CA through [tls] ca_file.
# An account host kept from an older run's plain-HTTP setting is moved over.
sed -i 's#^account=http://127.0.0.1:8080$#account=https://127.0.0.1:8443#' "$home/deploy.ini"
echo "run: installed the suite into $home (remove it with $home/Unwinder.exe --silent)"

pids=()
cleanup() { [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true; }
trap cleanup EXIT INT TERM

# The installer set the local web service up (same data folder and
# certificates): where the user's service manager runs, its socket starts
# the service on demand; elsewhere start it here, through the same launcher
# the hub uses (it returns at once when the service manager runs it).
"$home/tovu-service-start" > "$state/service.out" 2>&1 &
pids+=($!)
# The hub asks for its cloud document right away: wait until the service
# listens (or has given up).
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/8443) 2>/dev/null && break
  sleep 0.1
done
(exec 3<>/dev/tcp/127.0.0.1/8443) 2>/dev/null ||
  { echo "run: the web service did not start, see $state/service.log and $state/service.out" >&2; exit 1; }
echo "run: web service on https://127.0.0.1:8443/ and http://127.0.0.1:8080/ (log $state/service.log)"
echo "run: admin page https://127.0.0.1:8443/admin: user admin, password in $data/service.ini"

if [ -x "$home/Velmora.exe" ]; then
  # The hub starts the account service itself.
  "$home/Velmora.exe" &
  hub=$!
  echo "run: started the hub $home/Velmora.exe; closing it (or Ctrl+C) stops a service started here"
  wait "$hub" || true
else
  echo "run: press Ctrl+C to stop"
  wait
fi
