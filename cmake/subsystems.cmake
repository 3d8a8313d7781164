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
