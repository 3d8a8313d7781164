// Single-shot access (single.cpp): its limit on paths, which the tools
// report to their users, and the calls with their status.
#pragma once

#include "ini/file/file_guard.h"
#include "ini/line/line_format.h"

namespace kestrum::ini {

// The longest path a single-shot write takes: one whose temporary name,
// with its NUL, fits INI_LINE_BUFFER_SIZE bytes. A longer one is refused
// before the file is touched.
constexpr int64_t INI_WRITE_PATH_LIMIT = INI_LINE_BUFFER_SIZE - static_cast<int64_t>(sizeof(INI_TEMP_SUFFIX));

// MIniReadSingleS and MIniWriteSingleS with the status of the step that
// failed, for the tools' interface; INI_ERR_REFUSED for a request that the
// exported calls refuse outright.
long IniReadSingle(const char *path, MIniItem *item);
long IniWriteSingle(const char *path, MIniItem *item);

}  // namespace kestrum::ini
