# Shared by the package benchmarks (sourced): the programs they need, a
# scratch folder that goes at exit, and the web service serving that
# folder's packages over HTTPS on a free port.
#
#   package_bench_setup <build dir> <scratch name>
#     checks tovu-service and cloud_install_bench, makes $work (with
#     $work/packages) and points TMPDIR, HOME and the XDG folders into it;
#     sets $service_bin, $driver and $work.
#   start_package_service [service arguments...]
#     starts the service on $work/packages; sets $pid, $url (pdf_tools.zip)
#     and $ca.

package_bench_setup() {
  service_bin="$1/service/tovu-service"
  driver="$1/bench/cloud_install_bench"
  for f in "$service_bin" "$driver"; do
    [ -x "$f" ] || { echo "missing $f (build tovu_service and cloud_install_bench)" >&2; exit 1; }
  done
  work=$(mktemp -d "${TMPDIR:-/tmp}/$2.XXXXXX")
  pid=
  trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; fi; wait 2>/dev/null; rm -rf "$work"' EXIT
  # Everything, the hub's temporary folder included, lives on one file
  # system, as the baselines' files do.
  export TMPDIR="$work/tmp" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_CACHE_HOME="$work/home/.cache"
  mkdir -p "$TMPDIR" "$HOME" "$work/packages"
}

start_package_service() {
  bash "$root/service/make-test-certs.sh" "$work/certs" > /dev/null
  "$service_bin" --data "$work/data" --packages "$work/packages" --port 0 --https-port 0 \
    --cert "$work/certs/server.pem" --key "$work/certs/server.key" \
    --ready-file "$work/ready" --dev "$@" > "$work/service.log" 2>&1 &
  pid=$!
  for _ in $(seq 200); do [ -s "$work/ready" ] && break; sleep 0.05; done
  local https
  https=$(sed -n 's/^https=//p' "$work/ready")
  url="https://127.0.0.1:$https/packages/pdf_tools.zip"
  ca="$work/certs/ca.pem"
}
