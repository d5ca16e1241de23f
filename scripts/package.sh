#!/usr/bin/env bash
# Makes the two Debian packages, out/dimesc-server_V_ARCH.deb and out/dimesc-host_V_ARCH.deb, from a
# build tree (default build/; built first when it is not there), and checks them with lintian.
# Usage: scripts/package.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  bash "$root/scripts/build.sh" "$build"
fi
# The packages' layout only changes what is installed: the tree built already is used as it is, and
# is given back with its own layout however this ends, so that a later install is not a package's.
restore_layout() {
  cmake -DDIMESC_DEBIAN_LAYOUT=OFF "$build" >/dev/null
}
trap restore_layout EXIT
cmake -DDIMESC_DEBIAN_LAYOUT=ON "$build" >/dev/null
cmake --build "$build" -j"${DIMESC_JOBS:-$(nproc)}" >/dev/null
mkdir -p "$root/out"
rm -f "$root"/out/dimesc-server_*.deb "$root"/out/dimesc-host_*.deb
(cd "$build" && cpack -G DEB >/dev/null)

status=0
for deb in "$root"/out/dimesc-server_*.deb "$root"/out/dimesc-host_*.deb; do
  echo "$deb"
  if command -v lintian >/dev/null; then
    # Errors fail the packaging; warnings are shown.
    lintian --fail-on error --suppress-tags-from-file "$root/packaging/debian/lintian-suppressed" "$deb" ||
      status=1
  fi
done
exit $status
