// What reading an image needs of the operating system: open a file, tell
// what it is and how long, read it at an offset or as a stream, and keep a
// copy in a temporary file. One implementation per system
// (system_file_posix.cpp, system_file_win32.cpp), chosen by the build.
//
// Every function that can fail returns false or -1 and sets `error` to the
// system's error code (errno on POSIX, GetLastError() on Windows), which
// systemErrorText (system_error.h) puts into words.
#pragma once

#include <cstdint>

#include "d88/system_error.h"

namespace d88 {

// A file descriptor or a handle; kNoFile when none.
using SystemFile = std::intptr_t;
inline constexpr SystemFile kNoFile = -1;

enum class FileKind {
  kRegular,    // has a length and can be read at any offset
  kDirectory,  // holds no bytes
  kStream,     // a pipe, a FIFO, a device: read once, from the start
};

// Opens path (bytes; UTF-8 on Windows) for reading and tells what it is.
// False when it cannot be opened.
bool openForReading(const char* path, SystemFile& file, FileKind& kind,
                    int& error);

// A new file for reading and writing that has no name, in $TMPDIR (else
// /tmp) or the user's temporary folder; the system removes it when the
// process ends, however it ends. Bytes never written read as zeros and,
// where the file system can, take no room (a sparse file on NTFS).
bool createTemporaryFile(SystemFile& file, int& error);

// The length of a regular file.
bool fileLength(SystemFile file, std::int64_t& length, int& error);

// Reads up to count bytes at offset into dest. Returns the number read,
// fewer only at the end of the file, or -1.
std::int32_t readFileAt(SystemFile file, std::int64_t offset,
                        unsigned char* dest, std::int32_t count, int& error);

// Reads up to count bytes of a stream from where it stands. Returns the
// number read (0 at its end) or -1.
std::int32_t readStream(SystemFile file, unsigned char* dest,
                        std::int32_t count, int& error);

// Writes all count bytes at offset.
bool writeFileAt(SystemFile file, std::int64_t offset,
                 const unsigned char* data, std::int32_t count, int& error);

void closeFile(SystemFile& file);

}  // namespace d88
