# Included after project() (CMAKE_PROJECT_kestrum_INCLUDE) by the probe build
# of scripts/check-android.sh: once the project has defined its targets,
# probe.c joins the sources of libkestrum.so, so that the library's own link
# is the one that must refuse a call newer than API 21. The probe is native
# code, not LTO bitcode, so that nothing drops the unused call before the
# linker sees it.
set(KESTRUM_PROBE_SOURCE ${CMAKE_CURRENT_LIST_DIR}/probe.c)

function(kestrum_add_probe)
  target_sources(kestrum PRIVATE ${KESTRUM_PROBE_SOURCE})
  set_source_files_properties(${KESTRUM_PROBE_SOURCE} PROPERTIES COMPILE_OPTIONS -fno-lto)
endfunction()

cmake_language(DEFER CALL kestrum_add_probe)
