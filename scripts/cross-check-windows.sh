#!/usr/bin/env bash
# Keeps the Windows build possible: compiles, with the mingw-w64 cross
# compiler, every public header of the layers that hide the platform
# (platform/, taskkit/, uikit/, browserkit/) and every source of common/
# that the Windows build uses. Exit status non-zero on the first failure
# list. Run from anywhere; CTest runs it as "windows_cross_compile".
set -uo pipefail
cd "$(dirname "$0")/.."
CXX="${TOVU_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"
if ! command -v "$CXX" >/dev/null; then
  echo "cross-check: $CXX not found (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
flags=(-std=c++20 -Wall -Wextra -Wno-unused-parameter -Werror=return-type -I.)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=()
checked=0

check_header() {
  printf '#include "%s"\n#include "%s"\n' "$1" "$1" > "$out/h.cc"
  if ! "$CXX" "${flags[@]}" -fsyntax-only "$out/h.cc" 2> "$out/err"; then
    failed+=("$1"); sed -n 1,20p "$out/err" >&2
  fi
  checked=$((checked + 1))
}

check_source() {
  if ! "$CXX" "${flags[@]}" -c "$1" -o "$out/o.o" 2> "$out/err"; then
    failed+=("$1"); sed -n 1,20p "$out/err" >&2
  fi
  checked=$((checked + 1))
}

# Public headers: everything but internal ones and test helpers.
for h in platform/*.h platform/msgwin/*.h taskkit/*.h uikit/*.h browserkit/*.h; do
  case "$h" in
    *internal.h|*test_util.h|*_test_peer.h|*_wire.h) continue ;;
  esac
  check_header "$h"
done

# common/ as the Windows build chooses it (see common/CMakeLists.txt).
for s in common/*.cc; do
  case "$s" in
    *_test.cc|*_posix.cc|*_iconv.cc) continue ;;
  esac
  check_source "$s"
done

# The platform layer's own platform-neutral sources.
for s in platform/command_line.cc platform/cpuinfo.cc platform/os_version.cc \
         platform/pending_delete.cc; do
  check_source "$s"
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "cross-check: ${#failed[@]} of $checked failed: ${failed[*]}" >&2
  exit 1
fi
echo "cross-check: $checked headers and sources compile for Windows"
