// The system's words for its error codes: errno values on POSIX,
// GetLastError() codes on Windows, as the reader's file access and the
// extraction's output files report them. Implemented with the rest of what
// differs between systems, in system_file_posix.cpp and
// system_file_win32.cpp.
#pragma once

namespace d88 {

// The text for an error code, as a C string that stays valid until the
// next call.
const char* systemErrorText(int error);

}  // namespace d88
