# One step of the install test, run with cmake -P; STEP names it:
#   install              install BUILD_DIR into a fresh PREFIX, check its contents
#                        and run the installed tool
#   cmake_consumer       configure, build and run consumer/ with find_package(kestrum)
#   pkg_config_consumer  compile consumer.c with the flags pkg-config gives, and run it
# The consumers link the shared library, or with LINKAGE=static the static
# one (kestrum::kestrum_static, kestrum-static.pc), and must then not need
# libkestrum.so.

cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${result}): ${command}\n${out}")
  endif()
endfunction()

include(GNUInstallDirs)
include(${CHECKS})

function(expect_no_shared_library program)
  if(LINKAGE STREQUAL "static")
    kestrum_elf_dynamic(${program} program)
    if("libkestrum.so" IN_LIST program_NEEDED)
      message(FATAL_ERROR "${program} was to link libkestrum.a, but needs libkestrum.so")
    endif()
  endif()
endfunction()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${PREFIX})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
  set(archive ${CMAKE_INSTALL_LIBDIR}/libkestrum.a)
  set(expected
    ${CMAKE_INSTALL_LIBDIR}/libkestrum.so
    ${CMAKE_INSTALL_INCLUDEDIR}/kestrum.h
    ${CMAKE_INSTALL_LIBDIR}/pkgconfig/kestrum.pc
    ${CMAKE_INSTALL_LIBDIR}/cmake/kestrum/kestrum-config.cmake
    ${CMAKE_INSTALL_LIBDIR}/cmake/kestrum/kestrum-config-version.cmake
    ${CMAKE_INSTALL_LIBDIR}/cmake/kestrum/kestrum-targets.cmake)
  if(WITH_STATIC)
    list(APPEND expected ${archive} ${CMAKE_INSTALL_LIBDIR}/pkgconfig/kestrum-static.pc)
  endif()
  foreach(file IN LISTS expected)
    if(NOT EXISTS ${PREFIX}/${file})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
  if(WITH_TOOLS)
    # The tool carries the engine and needs nothing beside it.
    run(${PREFIX}/${CMAKE_INSTALL_BINDIR}/kestrum-ini --help)
  endif()
  # The subsystem libraries and private headers are internal.
  file(GLOB_RECURSE internal RELATIVE ${PREFIX} ${PREFIX}/*.a ${PREFIX}/*internal*)
  list(REMOVE_ITEM internal ${archive})
  if(internal)
    message(FATAL_ERROR "internal files installed: ${internal}")
  endif()
  if(WITH_STATIC)
    # The archive shows a linker what libkestrum.so shows a loader: the
    # exports, and no internal name that an app's own could clash with.
    kestrum_export_list(${EXPORTS} exports)
    kestrum_elf_symbols(${PREFIX}/${archive} all archive)
    set(problems "")
    kestrum_compare_names("global symbols of libkestrum.a" "${exports}" "${archive_DEFINED}" problems)
    if(problems)
      list(JOIN problems "\n" problems)
      message(FATAL_ERROR "${problems}")
    endif()
  endif()

elseif(STEP STREQUAL "cmake_consumer")
  set(work ${WORK_DIR}/cmake-${LINKAGE})
  set(target kestrum::kestrum)
  if(LINKAGE STREQUAL "static")
    set(target kestrum::kestrum_static)
  endif()
  file(REMOVE_RECURSE ${work})
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer -B ${work} -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}"
    -DEXPECTED_PREFIX=${PREFIX} -DKESTRUM_TARGET=${target})
  run(${CMAKE_COMMAND} --build ${work})
  expect_no_shared_library(${work}/kestrum_consumer_cxx)
  run(${work}/kestrum_consumer_cxx ${work}/consumer.ini)

elseif(STEP STREQUAL "pkg_config_consumer")
  find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
  set(module kestrum)
  if(LINKAGE STREQUAL "static")
    set(module kestrum-static)
  endif()
  # Only the test prefix is searched, never an installed copy of the system.
  set(ENV{PKG_CONFIG_LIBDIR} ${PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  unset(ENV{PKG_CONFIG_PATH})
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ${module}
    RESULT_VARIABLE result OUTPUT_VARIABLE flags ERROR_VARIABLE error OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config does not find ${module}: ${error}")
  endif()
  execute_process(COMMAND ${PKG_CONFIG} --variable=libdir ${module}
    OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
  set(work ${WORK_DIR}/pkg-config-${LINKAGE})
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  run(${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${extra} ${SOURCE_DIR}/consumer.c ${flags}
    -Wl,-rpath,${libdir} -o ${work}/kestrum_consumer_c)
  expect_no_shared_library(${work}/kestrum_consumer_c)
  run(${work}/kestrum_consumer_c)

else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
