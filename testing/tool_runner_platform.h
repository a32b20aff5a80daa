// What tool_runner_posix.cpp and tool_runner_win32.cpp provide to
// tool_runner.cpp besides the functions of tool_runner.h.
#pragma once

#include <filesystem>
#include <string>

namespace d88test::platform {

enum class EntryType { kFile, kDirectory, kLink, kOther };

// The entry itself, never what a link points to. For a link, *target is
// set to its target where the system tells it.
EntryType entryType(const std::filesystem::path& path, std::string* target);

}  // namespace d88test::platform
