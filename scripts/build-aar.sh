#!/usr/bin/env bash
# Builds libkestrum.so and libkestrum.a for Android arm64-v8a and x86_64 at
# API level 21 and writes them as a Prefab package in an AAR,
# OUTPUT_DIR/kestrum-VERSION.aar (OUTPUT_DIR is build/aar unless given),
# then checks the archive with tests/install/aar_test.cmake.
#
# With ANDROID_NDK_HOME set it builds with that NDK (the android-arm64 and
# android-x86_64 presets), and abi.json records the NDK's major version.
# Without it, it builds with the check toolchains of the API-21 kit (see
# scripts/check-android.sh), which are no NDK: abi.json then records
# "ndk": 0, a placeholder that names no NDK release, and the script says so.
# An AAR to publish is built with the NDK.
#
#   scripts/build-aar.sh [OUTPUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/android-common.sh

output=${1:-build/aar}
builds=()
if [ -n "${ANDROID_NDK_HOME:-}" ]; then
  ndk_major=$(sed -n 's/^Pkg\.Revision *= *\([0-9][0-9]*\).*/\1/p' "$ANDROID_NDK_HOME/source.properties" 2>/dev/null || true)
  if [ -z "$ndk_major" ]; then
    echo "ANDROID_NDK_HOME=$ANDROID_NDK_HOME: no Pkg.Revision in its source.properties; is it an NDK?" >&2
    exit 1
  fi
  echo "Building with the NDK at $ANDROID_NDK_HOME (major version $ndk_major)"
  for abi in "${ANDROID_ABIS[@]}"; do
    preset=$(android_ndk_preset "$abi")
    cmake --workflow --preset "$preset" >/dev/null
    builds+=("-DBUILD_$abi=build/$preset")
  done
else
  ndk_major=0
  echo "ANDROID_NDK_HOME is not set: building with the API-21 kit's check toolchains (Debian's clang"
  echo "and lld against bionic's headers), which are no NDK. abi.json says \"ndk\": 0, a placeholder"
  echo "that names no NDK release. Set ANDROID_NDK_HOME to build an AAR to publish."
  android_kit_install_tools
  for abi in "${ANDROID_ABIS[@]}"; do
    android_kit_build "$abi" >/dev/null
    builds+=("-DBUILD_$abi=build/android-api21-$abi")
  done
fi

version=$(sed -n 's/^Version: *//p' "${builds[0]#*=}/kestrum.pc")
abis="${ANDROID_ABIS[*]}"
cmake -DOUTPUT_DIR="$output" -DVERSION="$version" -DNDK_MAJOR="$ndk_major" -DABIS="${abis// /;}" \
  "${builds[@]}" -DHEADER=include/kestrum.h -P cmake/android/aar.cmake
cmake -DAAR="$output/kestrum-$version.aar" -DVERSION="$version" -DNDK_MAJOR="$ndk_major" \
  -DHEADER=include/kestrum.h -DEXPORTS=tests/abi/exports.txt -P tests/install/aar_test.cmake
