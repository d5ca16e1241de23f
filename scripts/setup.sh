#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the main job need. Quick when all are present.
set -euo pipefail
PACKAGES=(cmake ninja-build g++ pkg-config
  libbsd-dev libzstd-dev libsqlite3-dev libinih-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev qt6-base-dev
  sqlite3 curl xvfb xauth clang-format ccache
  libpq-dev postgresql libboost-dev libssl-dev openssl libsodium-dev python3 python3-jsonschema
  haproxy nginx-light vde2 iproute2 zstd python3-prometheus-client dpkg-dev lintian clang-16 libfuzzer-16-dev)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (run as root, or: sudo apt-get install ${missing[*]})" >&2
  exit 1
fi
echo "installing the Debian packages the build needs: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-upgrade "${missing[@]}" >/dev/null
echo "installed ${#missing[@]} packages" >&2
