#!/usr/bin/env bash
# Cross-builds the library and every test for 64-bit Arm and runs the tests
# under qemu-user. Installs the cross compiler, qemu and the GoogleTest
# sources first when they are missing (Debian packages, through apt-get as
# root or with sudo).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=()
command -v aarch64-linux-gnu-g++ >/dev/null || packages+=(g++-aarch64-linux-gnu)
command -v qemu-aarch64 >/dev/null || packages+=(qemu-user)
[ -f /usr/src/googletest/CMakeLists.txt ] || packages+=(googletest)

if ((${#packages[@]})); then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${packages[@]}"
fi

cmake --workflow --preset aarch64
