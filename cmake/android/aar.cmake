# Writes the AAR of scripts/build-aar.sh, with cmake -P:
#   -DOUTPUT_DIR=<where kestrum-VERSION.aar goes> -DVERSION=3.0.0 -DNDK_MAJOR=<n>
#   -DABIS="arm64-v8a;x86_64" -DBUILD_arm64-v8a=<build dir> -DBUILD_x86_64=<build dir>
#   -DHEADER=include/kestrum.h
# Each build directory holds libkestrum.so and libkestrum.a for its ABI.
#
# The archive holds a Prefab package (schema version 2) with two modules,
# as Android Gradle projects consume native libraries:
#   AndroidManifest.xml                            minimum SDK 21
#   prefab/prefab.json                             name, version, no dependencies
#   prefab/modules/kestrum/module.json             library libkestrum, shared
#   prefab/modules/kestrum/include/kestrum.h
#   prefab/modules/kestrum/libs/android.ABI/       abi.json, libkestrum.so
#   prefab/modules/kestrum_static/...              the same with libkestrum.a
# Prefab gives the app's CMake kestrum::kestrum and kestrum::kestrum_static.
# There is no copy in jni/: the plugin packages the shared library that the
# app's native code links, and a second copy would collide with it.
cmake_minimum_required(VERSION 3.25)

foreach(input OUTPUT_DIR VERSION NDK_MAJOR ABIS HEADER)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "${input} is not set")
  endif()
endforeach()

# Paths as given on the command line, from the directory it ran in.
foreach(path OUTPUT_DIR HEADER)
  cmake_path(ABSOLUTE_PATH ${path} BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endforeach()
foreach(abi IN LISTS ABIS)
  cmake_path(ABSOLUTE_PATH BUILD_${abi} BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endforeach()

set(API 21)
set(stage ${OUTPUT_DIR}/kestrum-${VERSION})
set(aar ${OUTPUT_DIR}/kestrum-${VERSION}.aar)
file(REMOVE_RECURSE ${stage})
file(REMOVE ${aar})

file(WRITE ${stage}/AndroidManifest.xml [=[
<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android" package="org.kestrum">
    <uses-sdk android:minSdkVersion="21" />
</manifest>
]=])

file(WRITE ${stage}/prefab/prefab.json
  "{\n  \"schema_version\": 2,\n  \"name\": \"kestrum\",\n  \"version\": \"${VERSION}\",\n  \"dependencies\": []\n}\n")

# kestrum_module(NAME FILE STATIC): one module of the package, FILE of every
# build in its ABI's directory.
function(kestrum_module name file static)
  set(module ${stage}/prefab/modules/${name})
  file(WRITE ${module}/module.json "{\n  \"export_libraries\": [],\n  \"library_name\": \"libkestrum\"\n}\n")
  file(COPY ${HEADER} DESTINATION ${module}/include)
  foreach(abi IN LISTS ABIS)
    set(library ${BUILD_${abi}}/${file})
    if(NOT EXISTS ${library})
      message(FATAL_ERROR "no ${file} in ${BUILD_${abi}}")
    endif()
    set(dir ${module}/libs/android.${abi})
    file(WRITE ${dir}/abi.json "{\n  \"abi\": \"${abi}\",\n  \"api\": ${API},\n  \"ndk\": ${NDK_MAJOR},\n"
      "  \"stl\": \"none\",\n  \"static\": ${static}\n}\n")
    file(COPY ${library} DESTINATION ${dir})
  endforeach()
endfunction()

kestrum_module(kestrum libkestrum.so false)
kestrum_module(kestrum_static libkestrum.a true)

# Files in a fixed order with a fixed time, so that the same libraries give
# the same archive.
file(GLOB_RECURSE files RELATIVE ${stage} ${stage}/*)
list(SORT files)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${aar} --format=zip "--mtime=2000-01-01 00:00:00 UTC" -- ${files}
  WORKING_DIRECTORY ${stage} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not write ${aar}")
endif()
message(STATUS "Wrote ${aar}")
