# Sourced by the benchmark scripts: bench_build_folder <given folder> <program>
# prints the build folder to use: the given one, else build/release, else
# build/debug, whichever holds <program> (a path below the build folder).
bench_build_folder() {
  local given="$1" program="$2" root
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  if [[ -n "$given" ]]; then echo "$given"; return; fi
  for b in "$root/build/release" "$root/build/debug"; do
    [[ -x "$b/$program" ]] && { echo "$b"; return; }
  done
  echo "$root/build/release"
}
