#!/usr/bin/env bash
# The Android check, without an NDK: builds libkestrum.so for arm64-v8a and
# x86_64 with the toolchains of the API-21 kit (bionic's headers, and link
# stubs holding exactly what bionic's C library gives each ABI at API level
# 21; ../shared/android-api21 beside the project or the checkout it was
# cloned from, or KESTRUM_ANDROID_KIT),
# and fails unless cmake/android/check_library.cmake passes each library.
# A probe then links the library with one call of a function bionic has
# from API level 28 only, and the check fails unless that link fails.
# Installs clang, lld, LLVM's tools and the compiler's builtins when they
# are missing (scripts/install-packages.sh).
#
#   scripts/check-android.sh            both ABIs
#   scripts/check-android.sh x86_64     one of them
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/android-common.sh

abis=("${ANDROID_ABIS[@]}")
if [ $# -gt 0 ]; then abis=("$@"); fi
android_kit_install_tools

for abi in "${abis[@]}"; do
  echo "== $abi: libkestrum.so for API level 21"
  android_kit_build "$abi"
  cmake -DLIBRARY="build/android-api21-$abi/libkestrum.so" -DABI="$abi" -DEXPORTS=tests/abi/exports.txt \
    -DLIBC="$(android_kit_libc "$abi")" -P cmake/android/check_library.cmake

  echo "== $abi: the probe, a call of getrandom (API level 28), must not link"
  probe=build/android-api21-probe-$abi
  android_kit_configure "$abi" "$probe" -DCMAKE_PROJECT_kestrum_INCLUDE="$PWD/cmake/android/probe.cmake"
  if cmake --build "$probe" --target kestrum -j "$(nproc)" >"$probe/probe.log" 2>&1; then
    echo "the probe linked: this check would miss a call newer than API level 21" >&2
    exit 1
  fi
  if ! refusal=$(grep -m1 'undefined symbol: getrandom' "$probe/probe.log"); then
    cat "$probe/probe.log" >&2
    echo "the probe failed, but not for its call of getrandom" >&2
    exit 1
  fi
  echo "refused: ${refusal#*error: }"
done
echo "Android check passed: ${abis[*]}"
