# The library's subsystems in dependency order, each with the subsystems it
# calls. The main project and the fuzz project both build from this table,
# so the two cannot disagree about what may call what.
set(KESTRUM_SUBSYSTEMS memory text stream fs ini sync)
set(KESTRUM_DEPS_memory "")
set(KESTRUM_DEPS_text memory)
set(KESTRUM_DEPS_stream text memory)
set(KESTRUM_DEPS_fs text memory)
set(KESTRUM_DEPS_ini stream text memory)
set(KESTRUM_DEPS_sync memory)

# The library sources of one subsystem under root: its .cpp files, those
# in its folders included, but those named tool_*.cpp, which hold what only
# the command-line tools call.
# They go into kestrum_tool_rules, never into the library or the fuzzers,
# so that libkestrum.so carries no code that its callers cannot reach. The
# name alone decides, without a word at configure time: a file named so
# leaves the library.
function(kestrum_subsystem_sources sub root out)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${root}/src/${sub}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tool_[^/]*\\.cpp$")
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
