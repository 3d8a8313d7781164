# Checks an Android build of libkestrum.so, with cmake -P:
#   -DLIBRARY=libkestrum.so -DABI=arm64-v8a|x86_64 -DEXPORTS=tests/abi/exports.txt
#   -DLIBC=<the API-21 stub libc.so it was linked against>
# and fails, naming every fault, unless the library is code of that ABI that
# exports exactly the listed functions, needs libc.so alone, is named
# libkestrum.so, has no text relocations, loads with 16 KiB pages, and calls
# nothing that the stub lacks except through weak references (which the
# code tests for null before it calls them).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../elf_checks.cmake)

foreach(input LIBRARY ABI EXPORTS LIBC)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "${input} is not set")
  endif()
endforeach()

# A page size of 16 KiB: devices with such pages load nothing aligned less.
set(PAGE_ALIGNMENT 16384)

set(problems "")
kestrum_abi_machine(${ABI} expected_machine)
kestrum_elf_machine(${LIBRARY} machine)
if(NOT machine EQUAL expected_machine)
  list(APPEND problems "ELF machine ${machine}, not ${expected_machine} (${ABI})")
endif()

kestrum_export_list(${EXPORTS} exports)
kestrum_elf_symbols(${LIBRARY} dyn library)
kestrum_compare_names("dynamic symbols" "${exports}" "${library_DEFINED}" problems)

kestrum_elf_dynamic(${LIBRARY} library)
if(NOT library_NEEDED STREQUAL "libc.so")
  list(JOIN library_NEEDED " " needed)
  list(APPEND problems "NEEDED is '${needed}', not libc.so alone")
endif()
if(NOT library_SONAME STREQUAL "libkestrum.so")
  list(APPEND problems "SONAME is '${library_SONAME}', not libkestrum.so")
endif()
if(library_TEXTREL)
  list(APPEND problems "text relocations")
endif()
if(NOT library_LOAD_ALIGN)
  list(APPEND problems "no LOAD segment")
endif()
foreach(alignment IN LISTS library_LOAD_ALIGN)
  if(alignment LESS PAGE_ALIGNMENT)
    list(APPEND problems "LOAD segments aligned to less than ${PAGE_ALIGNMENT} bytes")
    break()
  endif()
endforeach()

# What the stub lacks is newer than its API level, or not in bionic at all.
kestrum_elf_symbols(${LIBC} dyn libc)
kestrum_names_not_in("${library_UNDEFINED}" "${libc_DEFINED}" unknown)
if(unknown)
  list(JOIN unknown " " unknown)
  list(APPEND problems "calls what the API-21 libc lacks: ${unknown}")
endif()
kestrum_names_not_in("${library_WEAK_UNDEFINED}" "${libc_DEFINED}" weak_newer)

if(problems)
  list(JOIN problems "\n  " problems)
  message(FATAL_ERROR "${LIBRARY} (${ABI}):\n  ${problems}")
endif()
list(LENGTH library_DEFINED count)
list(LENGTH library_UNDEFINED calls)
list(JOIN weak_newer " " weak_newer)
if(NOT weak_newer)
  set(weak_newer "none")
endif()
message(STATUS "${ABI}: ${count} exports, NEEDED libc.so, ${calls} C library functions of API 21; "
  "newer ones bound weakly: ${weak_newer}")
