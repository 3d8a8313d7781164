# Reading built libraries for the checks of scripts/check-android.sh, the
# AAR test and the install test: ELF files of any 64-bit ABI, read on this
# machine with readelf (binutils or LLVM, both read foreign ELF), and the
# export list of tests/abi/exports.txt.
#
#   kestrum_abi_machine(ABI OUT)          e_machine an Android ABI's code has
#   kestrum_elf_machine(FILE OUT)         e_machine of FILE (first member of an archive)
#   kestrum_elf_dynamic(FILE PREFIX)      PREFIX_NEEDED, _SONAME, _TEXTREL, _LOAD_ALIGN
#   kestrum_elf_symbols(FILE TABLE PREFIX)
#                                         PREFIX_DEFINED (global and weak), _UNDEFINED
#                                         (strong), _WEAK_UNDEFINED of TABLE (dyn or all)
#   kestrum_export_list(FILE OUT)         the exports a built library must have
#   kestrum_names_not_in(NAMES IN OUT)    the names of NAMES that IN lacks
#   kestrum_compare_names(WHAT EXPECTED ACTUAL OUT)
#                                         appends to OUT what differs, in words

cmake_policy(VERSION 3.25)

# The ELF machine numbers of the two 64-bit ABIs the package carries.
set(KESTRUM_MACHINE_arm64-v8a 183)  # EM_AARCH64
set(KESTRUM_MACHINE_x86_64 62)      # EM_X86_64

find_program(KESTRUM_READELF NAMES readelf llvm-readelf llvm-readelf-14 REQUIRED)

function(kestrum_abi_machine abi out)
  if(NOT DEFINED KESTRUM_MACHINE_${abi})
    message(FATAL_ERROR "not an ABI of the package: '${abi}'")
  endif()
  set(${out} ${KESTRUM_MACHINE_${abi}} PARENT_SCOPE)
endfunction()

function(_kestrum_readelf out)
  execute_process(COMMAND ${KESTRUM_READELF} -W ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf ${ARGN} failed: ${error}")
  endif()
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# Read from the header itself (a little-endian 64-bit ELF file, or the first
# member of an ar archive), so that no tool's naming of machines matters.
function(kestrum_elf_machine file out)
  file(READ ${file} magic LIMIT 8 HEX)
  set(offset 0)
  if(magic STREQUAL "213c617263683e0a")  # "!<arch>\n"
    # Skip the archive's symbol and name tables to the first object.
    set(offset 8)
    while(TRUE)
      file(READ ${file} member OFFSET ${offset} LIMIT 60)
      string(SUBSTRING "${member}" 48 10 size)
      string(STRIP "${size}" size)
      # The symbol table is named "/", the table of long names "//".
      if(NOT member MATCHES "^//? ")
        break()
      endif()
      math(EXPR offset "${offset} + 60 + ${size} + ${size} % 2")
    endwhile()
    math(EXPR offset "${offset} + 60")
  endif()
  file(READ ${file} ident OFFSET ${offset} LIMIT 20 HEX)
  string(SUBSTRING "${ident}" 0 10 class)
  if(NOT class STREQUAL "7f454c4602")
    message(FATAL_ERROR "${file}: not a 64-bit ELF file")
  endif()
  string(SUBSTRING "${ident}" 38 2 high)
  string(SUBSTRING "${ident}" 36 2 low)
  math(EXPR machine "0x${high}${low}")
  set(${out} ${machine} PARENT_SCOPE)
endfunction()

function(kestrum_elf_dynamic file prefix)
  _kestrum_readelf(lines -d ${file})
  set(needed "")
  set(soname "")
  set(textrel FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "\\(NEEDED\\)[^[]*\\[([^]]*)\\]")
      list(APPEND needed "${CMAKE_MATCH_1}")
    elseif(line MATCHES "\\(SONAME\\)[^[]*\\[([^]]*)\\]")
      set(soname "${CMAKE_MATCH_1}")
    elseif(line MATCHES "\\(TEXTREL\\)" OR line MATCHES "\\(FLAGS\\).*TEXTREL")
      set(textrel TRUE)
    endif()
  endforeach()
  _kestrum_readelf(lines -l ${file})
  set(alignments "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *LOAD .* (0x[0-9a-f]+) *$")
      math(EXPR alignment "${CMAKE_MATCH_1}")
      list(APPEND alignments ${alignment})
    endif()
  endforeach()
  set(${prefix}_NEEDED "${needed}" PARENT_SCOPE)
  set(${prefix}_SONAME "${soname}" PARENT_SCOPE)
  set(${prefix}_TEXTREL ${textrel} PARENT_SCOPE)
  set(${prefix}_LOAD_ALIGN "${alignments}" PARENT_SCOPE)
endfunction()

# TABLE "dyn" reads the dynamic symbols of a shared object, "all" the symbol
# tables of an object or of every member of an archive. Versions that a
# linker attached to a name (malloc@LIBC) are dropped.
function(kestrum_elf_symbols file table prefix)
  if(table STREQUAL "dyn")
    _kestrum_readelf(lines --dyn-syms ${file})
  else()
    _kestrum_readelf(lines --syms ${file})
  endif()
  set(defined "")
  set(undefined "")
  set(weak_undefined "")
  #        Num:    Value     Size   Type   Bind     Vis     [other]       Ndx     Name
  set(row "^ *[0-9]+: [0-9a-f]+ +[0-9a-fx]+ +[A-Z_]+ +([A-Z_]+) +[A-Z_]+( \\[[^]]*\\])? +([A-Z0-9_]+) +([^ @]+)")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "${row}")
      continue()
    endif()
    set(bind ${CMAKE_MATCH_1})
    set(index ${CMAKE_MATCH_3})
    set(name ${CMAKE_MATCH_4})
    if(index STREQUAL "UND")
      if(bind STREQUAL "WEAK")
        list(APPEND weak_undefined ${name})
      elseif(bind STREQUAL "GLOBAL")
        list(APPEND undefined ${name})
      endif()
    elseif(bind STREQUAL "GLOBAL" OR bind STREQUAL "WEAK")
      list(APPEND defined ${name})
    endif()
  endforeach()
  foreach(list defined undefined weak_undefined)
    list(REMOVE_DUPLICATES ${list})
    list(SORT ${list})
  endforeach()
  set(${prefix}_DEFINED "${defined}" PARENT_SCOPE)
  set(${prefix}_UNDEFINED "${undefined}" PARENT_SCOPE)
  set(${prefix}_WEAK_UNDEFINED "${weak_undefined}" PARENT_SCOPE)
endfunction()

# The names of exports.txt that are built ('-' lines are declared, not built).
function(kestrum_export_list file out)
  file(STRINGS ${file} lines REGEX "^[A-Za-z_]")
  list(SORT lines)
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# The names of the list NAMES that the list IN lacks.
function(kestrum_names_not_in names in out)
  set(result "")
  foreach(name IN LISTS names)
    if(NOT name IN_LIST in)
      list(APPEND result ${name})
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(kestrum_compare_names what expected actual out)
  kestrum_names_not_in("${expected}" "${actual}" missing)
  kestrum_names_not_in("${actual}" "${expected}" extra)
  set(problems ${${out}})
  if(missing)
    list(JOIN missing " " missing)
    list(APPEND problems "${what}: missing ${missing}")
  endif()
  if(extra)
    list(JOIN extra " " extra)
    list(APPEND problems "${what}: not expected ${extra}")
  endif()
  set(${out} "${problems}" PARENT_SCOPE)
endfunction()
