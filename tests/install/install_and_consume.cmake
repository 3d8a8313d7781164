# One step of the install test, run with cmake -P; STEP names it:
#   install              install BUILD_DIR into a fresh PREFIX, check its contents
#                        and run the installed tool
#   cmake_consumer       configure, build and run consumer/ with find_package(kestrum)
#   pkg_config_consumer  compile consumer.c with the flags pkg-config gives, and run it

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${result}): ${command}\n${out}")
  endif()
endfunction()

include(GNUInstallDirs)

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${PREFIX})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
  foreach(file
      ${CMAKE_INSTALL_LIBDIR}/libkestrum.so
      ${CMAKE_INSTALL_INCLUDEDIR}/kestrum.h
      ${CMAKE_INSTALL_LIBDIR}/pkgconfig/kestrum.pc
      ${CMAKE_INSTALL_LIBDIR}/cmake/kestrum/kestrum-config.cmake
      ${CMAKE_INSTALL_LIBDIR}/cmake/kestrum/kestrum-config-version.cmake
      ${CMAKE_INSTALL_LIBDIR}/cmake/kestrum/kestrum-targets.cmake)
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
  if(internal)
    message(FATAL_ERROR "internal files installed: ${internal}")
  endif()

elseif(STEP STREQUAL "cmake_consumer")
  set(work ${WORK_DIR}/cmake)
  file(REMOVE_RECURSE ${work})
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer -B ${work} -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}"
    -DEXPECTED_PREFIX=${PREFIX})
  run(${CMAKE_COMMAND} --build ${work})
  run(${work}/kestrum_consumer_cxx ${work}/consumer.ini)

elseif(STEP STREQUAL "pkg_config_consumer")
  find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
  # Only the test prefix is searched, never an installed copy of the system.
  set(ENV{PKG_CONFIG_LIBDIR} ${PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  unset(ENV{PKG_CONFIG_PATH})
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs kestrum
    RESULT_VARIABLE result OUTPUT_VARIABLE flags ERROR_VARIABLE error OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config does not find kestrum: ${error}")
  endif()
  execute_process(COMMAND ${PKG_CONFIG} --variable=libdir kestrum
    OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
  set(work ${WORK_DIR}/pkg-config)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  run(${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${extra} ${SOURCE_DIR}/consumer.c ${flags}
    -Wl,-rpath,${libdir} -o ${work}/kestrum_consumer_c)
  run(${work}/kestrum_consumer_c)

else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
