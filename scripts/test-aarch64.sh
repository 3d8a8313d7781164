#!/usr/bin/env bash
# Cross-builds the library and every test for 64-bit Arm and runs the tests
# under qemu-user. Installs the cross compiler, qemu and the GoogleTest
# sources first when they are missing (scripts/install-packages.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=()
command -v aarch64-linux-gnu-g++ >/dev/null || packages+=(g++-aarch64-linux-gnu)
command -v qemu-aarch64 >/dev/null || packages+=(qemu-user)
[ -f /usr/src/googletest/CMakeLists.txt ] || packages+=(googletest)
scripts/install-packages.sh "${packages[@]}"

cmake --workflow --preset aarch64
