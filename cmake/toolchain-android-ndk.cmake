# The toolchain file of the android-* presets: the NDK's own, from the NDK
# that ANDROID_NDK_HOME names. Without one, configuring stops here and says
# what to set, instead of CMake refusing a disabled preset.
set(KESTRUM_NDK "$ENV{ANDROID_NDK_HOME}")
if(KESTRUM_NDK STREQUAL "")
  message(FATAL_ERROR "ANDROID_NDK_HOME is not set: the android-* presets build with the Android NDK, "
    "so set it to the NDK's directory (r27 or later). Without an NDK, scripts/check-android.sh "
    "checks the Android build with the API-21 kit.")
endif()
if(NOT EXISTS "${KESTRUM_NDK}/build/cmake/android.toolchain.cmake")
  message(FATAL_ERROR "ANDROID_NDK_HOME is ${KESTRUM_NDK}, which holds no "
    "build/cmake/android.toolchain.cmake: set it to the directory of an Android NDK.")
endif()
include("${KESTRUM_NDK}/build/cmake/android.toolchain.cmake")
