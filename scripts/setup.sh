#!/usr/bin/env bash
# Installs every Debian package Tidewell needs, then configures and builds.
# Safe to run again: apt skips what is installed, CMake rebuilds what changed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/need_root.sh"

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TIDEWELL_BUILD:-$root/build}
build_type=${TIDEWELL_BUILD_TYPE:-RelWithDebInfo}

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libjsoncpp-dev libjson-c-dev libssl-dev
  libboost-filesystem-dev libboost-system-dev
  libsodium-dev libicu-dev libsqlite3-dev
  libcurl4-openssl-dev libmicrohttpd-dev
  libbtrfsutil-dev libbtrfs-dev btrfs-progs
  uuid-runtime openssl iproute2 util-linux procps
  libfuse3-dev fuse3
  rsync
  clang libclang-rt-14-dev
  # The slow-link tests: their link emulator binds a netfilter queue through
  # libmnl, iptables sends a unit's packets to it, ping measures the link.
  libmnl-dev iptables iputils-ping
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" ${TIDEWELL_CMAKE_ARGS:-}
cmake --build "$build" -j "$(nproc)"
