#include <windows.h>
#include <winioctl.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "d88/system_file.h"

namespace d88 {

namespace {

HANDLE handleOf(SystemFile file) { return std::bit_cast<HANDLE>(file); }

// A path of the command line, UTF-8, as the wide string the system takes.
// A command line holds at most 32767 UTF-16 units.
const wchar_t* widePath(const char* path) {
  static wchar_t wide[32768];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide,
                          32768) == 0) {
    return nullptr;
  }
  return wide;
}

OVERLAPPED at(std::int64_t offset) {
  OVERLAPPED place{};
  place.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
  place.OffsetHigh =
      static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return place;
}

}  // namespace

bool openForReading(const char* path, SystemFile& file, FileKind& kind,
                    int& error) {
  const wchar_t* wide = widePath(path);
  if (wide == nullptr) {
    error = ERROR_NO_UNICODE_TRANSLATION;
    return false;
  }
  // A directory does not open without backup semantics: it is refused as a
  // file that cannot be opened.
  const HANDLE handle =
      CreateFileW(wide, GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(GetLastError());
    return false;
  }
  kind = GetFileType(handle) == FILE_TYPE_DISK ? FileKind::kRegular
                                               : FileKind::kStream;
  file = reinterpret_cast<SystemFile>(handle);
  return true;
}

bool createTemporaryFile(SystemFile& file, int& error) {
  static wchar_t path[MAX_PATH + 64];
  const DWORD length = GetTempPathW(MAX_PATH + 1, path);
  if (length == 0 || length > MAX_PATH) {
    error = static_cast<int>(GetLastError());
    return false;
  }
  // Deleted by the system when the handle closes, also when the process is
  // ended from outside.
  for (unsigned attempt = 0;; ++attempt) {
    std::swprintf(path + length, 64, L"d88unpack-%lu-%u.tmp",
                  GetCurrentProcessId(), attempt);
    const HANDLE handle = CreateFileW(
        path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      // Sparse, so that the windows of zeros the copy skips are holes that
      // take no room on NTFS too, as on POSIX; a file system that has no
      // sparse files (FAT) refuses, and the copy is written all the same.
      DWORD returned = 0;
      DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0,
                      &returned, nullptr);
      file = reinterpret_cast<SystemFile>(handle);
      return true;
    }
    error = static_cast<int>(GetLastError());
    if (error != ERROR_FILE_EXISTS || attempt == 100) return false;
  }
}

bool fileLength(SystemFile file, std::int64_t& length, int& error) {
  LARGE_INTEGER size{};
  if (GetFileSizeEx(handleOf(file), &size) == 0) {
    error = static_cast<int>(GetLastError());
    return false;
  }
  length = size.QuadPart;
  return true;
}

std::int32_t readFileAt(SystemFile file, std::int64_t offset,
                        unsigned char* dest, std::int32_t count, int& error) {
  std::int32_t done = 0;
  while (done < count) {
    OVERLAPPED place = at(offset + done);
    DWORD got = 0;
    if (ReadFile(handleOf(file), dest + done, static_cast<DWORD>(count - done),
                 &got, &place) == 0) {
      const DWORD failure = GetLastError();
      if (failure == ERROR_HANDLE_EOF) break;
      error = static_cast<int>(failure);
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::int32_t>(got);
  }
  return done;
}

std::int32_t readStream(SystemFile file, unsigned char* dest,
                        std::int32_t count, int& error) {
  DWORD got = 0;
  if (ReadFile(handleOf(file), dest, static_cast<DWORD>(count), &got,
               nullptr) == 0) {
    const DWORD failure = GetLastError();
    // The writing end of a pipe has closed: the stream has ended.
    if (failure == ERROR_BROKEN_PIPE || failure == ERROR_HANDLE_EOF) return 0;
    error = static_cast<int>(failure);
    return -1;
  }
  return static_cast<std::int32_t>(got);
}

bool writeFileAt(SystemFile file, std::int64_t offset,
                 const unsigned char* data, std::int32_t count, int& error) {
  std::int32_t done = 0;
  while (done < count) {
    OVERLAPPED place = at(offset + done);
    DWORD wrote = 0;
    if (WriteFile(handleOf(file), data + done, static_cast<DWORD>(count - done),
                  &wrote, &place) == 0 ||
        wrote == 0) {
      error = static_cast<int>(GetLastError());
      return false;
    }
    done += static_cast<std::int32_t>(wrote);
  }
  return true;
}

void closeFile(SystemFile& file) {
  if (file != kNoFile) CloseHandle(handleOf(file));
  file = kNoFile;
}

const char* systemErrorText(int error) {
  static char text[512];
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  // One line without the full stop and line end Windows puts after it, like
  // the texts of the other systems.
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    --length;
  }
  if (length == 0) {
    std::snprintf(text, sizeof text, "error %d", error);
  } else {
    text[length] = '\0';
  }
  return text;
}

}  // namespace d88
