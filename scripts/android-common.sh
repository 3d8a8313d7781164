# Sourced from the project's root by the Android scripts: the ABIs the
# library is built for, the API-21 kit that checks those builds without an
# NDK, and the builds themselves.

ANDROID_ABIS=(arm64-v8a x86_64)

# The kit's directory, made absolute: KESTRUM_ANDROID_KIT, else
# ../shared/android-api21 beside the project, else the same beside the
# checkout this one was cloned from (a clone made elsewhere, as CI makes).
android_kit_dir() {
  local kit candidates=() origin
  if [ -n "${KESTRUM_ANDROID_KIT:-}" ]; then
    candidates=("$KESTRUM_ANDROID_KIT")
  else
    candidates=(../shared/android-api21)
    origin=$(git remote get-url origin 2>/dev/null || true)
    if [ -n "$origin" ] && [ -d "$origin" ]; then candidates+=("$origin/../shared/android-api21"); fi
  fi
  for kit in "${candidates[@]}"; do
    if [ -f "$kit/android-api21.cmake" ]; then
      (cd "$kit" && pwd)
      return 0
    fi
  done
  echo "no API-21 kit at ${candidates[*]}: set KESTRUM_ANDROID_KIT to its directory" >&2
  return 1
}

# The kit's toolchains drive Debian's clang and lld; x86_64 links the
# compiler's builtins; LLVM's binary tools read and write objects of either
# ABI, and readelf reads them for the checks.
android_kit_install_tools() {
  local packages=()
  command -v clang >/dev/null || packages+=(clang)
  command -v ld.lld >/dev/null || packages+=(lld)
  command -v llvm-objcopy >/dev/null || packages+=(llvm)
  compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.builtins-x86_64.a' >/dev/null ||
    packages+=(libclang-rt-14-dev)
  command -v readelf >/dev/null || packages+=(binutils)
  scripts/install-packages.sh "${packages[@]}"
}

# The stub of the C library that ABI links against.
android_kit_libc() {
  local triple
  case $1 in
    arm64-v8a) triple=aarch64-linux-android ;;
    x86_64) triple=x86_64-linux-android ;;
    *) echo "unknown ABI '$1'" >&2; return 1 ;;
  esac
  echo "$(android_kit_dir)/sysroot/usr/lib/$triple/21/libc.so"
}

# android_kit_configure ABI DIR [CMAKE ARGS...]: a Release build of the
# library alone in DIR with the kit's toolchain for ABI, warnings as errors.
android_kit_configure() {
  local abi=$1 dir=$2 kit
  shift 2
  kit=$(android_kit_dir)
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$kit/$abi.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DKESTRUM_WERROR=ON -DKESTRUM_BUILD_TESTS=OFF -DKESTRUM_BUILD_BENCH=OFF -DKESTRUM_BUILD_TOOLS=OFF \
    "$@" >/dev/null
}

# android_kit_build ABI: libkestrum.so and libkestrum.a built with the kit
# into build/android-api21-ABI.
android_kit_build() {
  android_kit_configure "$1" "build/android-api21-$1" -DKESTRUM_BUILD_STATIC=ON
  cmake --build "build/android-api21-$1" --target kestrum kestrum_static -j "$(nproc)"
}

# The NDK preset of ABI, which builds into build/PRESET.
android_ndk_preset() {
  case $1 in
    arm64-v8a) echo android-arm64 ;;
    *) echo "android-$1" ;;
  esac
}
