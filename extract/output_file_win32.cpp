#include <windows.h>

#include <cstring>
#include <cwchar>

#include "extract/output_file.h"
#include "extract/windows_names.h"

namespace extract {

namespace {

// Code page 932, Windows' Shift_JIS: the disk's names are decoded with it,
// so that a second byte 0x5C (as in ソ, 83 5C) is part of its character and
// never a path separator.
constexpr UINT kShiftJis = 932;

// The longest path handled, in UTF-16 units.
constexpr int kMaxPath = 32768;

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {true, info.dwVolumeSerialNumber,
          static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 |
              info.nFileIndexLow};
}

FileIdentity identityOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info) == 0) return {};
  return identityOf(info);
}

FileIdentity identifyStream(DWORD stream) {
  const HANDLE handle = GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      GetFileType(handle) != FILE_TYPE_DISK) {
    return {};
  }
  return identityOf(handle);
}

bool decode(const char* bytes, UINT codePage, wchar_t* wide, int room) {
  return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, -1, wide,
                             room) != 0;
}

bool fail(SaveFailure& failure, const char* reason, DWORD error) {
  failure.reason = reason;
  failure.error = static_cast<int>(error);
  return false;
}

// The temporary file's name, beside `path` (a wide path), as in the POSIX
// implementation.
bool temporaryBeside(const wchar_t* path, unsigned attempt, wchar_t* out) {
  const wchar_t* end = path + std::wcslen(path);
  const wchar_t* cut = end;
  while (cut > path && cut[-1] != L'\\' && cut[-1] != L'/') --cut;
  const auto directory = static_cast<int>(cut - path);
  const int length =
      std::swprintf(out, kMaxPath, L"%.*ls.d88unpack-%lu-%u", directory, path,
                    GetCurrentProcessId(), attempt);
  return length > 0;
}

}  // namespace

ProtectedFiles identifyProtectedFiles(const char* imagePath) {
  ProtectedFiles files;
  static wchar_t wide[kMaxPath];
  // The image path came from the command line as UTF-8.
  if (imagePath != nullptr && decode(imagePath, CP_UTF8, wide, kMaxPath)) {
    const HANDLE handle = CreateFileW(
        wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      files.image = identityOf(handle);
      CloseHandle(handle);
    }
  }
  files.output = identifyStream(STD_OUTPUT_HANDLE);
  files.error = identifyStream(STD_ERROR_HANDLE);
  return files;
}

const char* refuseName(const char* name) {
  if (const char* refusal = refuseDisputedBytes(name)) return refusal;
  wchar_t wide[16] = {};
  if (!decode(name, kShiftJis, wide, 16)) return kInvalidShiftJis;
  // wchar_t is a UTF-16 unit on Windows.
  char16_t units[16] = {};
  std::int32_t length = 0;
  while (wide[length] != L'\0') {
    units[length] = static_cast<char16_t>(wide[length]);
    ++length;
  }
  return refuseWindowsName(units, length);
}

namespace {

// Decides the refusals for the existing file `name`, if any, on the file
// the name opens: a reparse point (a symbolic link, a junction, a mount
// point) is opened itself, never followed. False with `failure` filled for a
// refusal; `exists` tells whether a file has the name.
bool mayReplace(const wchar_t* name, const ProtectedFiles& protect,
                bool& exists, SaveFailure& failure) {
  const HANDLE existing = CreateFileW(
      name, FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
      nullptr);
  exists = existing != INVALID_HANDLE_VALUE;
  if (!exists) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || fail(failure, kCannotCreate, error);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(existing, &info) != 0;
  const DWORD error = GetLastError();
  const DWORD type = GetFileType(existing);
  CloseHandle(existing);
  if (!known) return fail(failure, kCannotCreate, error);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return fail(failure, kSymbolicLink, 0);
  }
  if (const char* reason = protectionOf(protect, identityOf(info))) {
    return fail(failure, reason, 0);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail(failure, kCannotCreate, ERROR_ACCESS_DENIED);
  }
  return type == FILE_TYPE_DISK || fail(failure, kNotRegular, 0);
}

bool writeAll(HANDLE file, const unsigned char* data, std::int32_t size) {
  std::int32_t done = 0;
  while (done < size) {
    DWORD wrote = 0;
    if (WriteFile(file, data + done, static_cast<DWORD>(size - done), &wrote,
                  nullptr) == 0 ||
        wrote == 0) {
      return false;
    }
    done += static_cast<std::int32_t>(wrote);
  }
  return true;
}

// Creates the file `path`, which must not exist, writes data to it and
// closes it; deletes it again when that fails.
bool writeNew(const wchar_t* path, const unsigned char* data, std::int32_t size,
              SaveFailure& failure) {
  const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return fail(failure, kCannotCreate, GetLastError());
  }
  if (!writeAll(file, data, size)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    DeleteFileW(path);
    return fail(failure, kCannotWrite, error);
  }
  if (CloseHandle(file) == 0) {
    const DWORD error = GetLastError();
    DeleteFileW(path);
    return fail(failure, kCannotClose, error);
  }
  return true;
}

// The console events that end a run (Ctrl+C, Ctrl+Break, the console
// closing, logoff, shutdown) wait while a file is written, so that a run
// stopped that way leaves no partial or temporary file behind. The event's
// handler, on a thread of its own, sets `ending`, waits for the lock that a
// write holds and keeps it, so that no other write starts, and then lets the
// system end the run as it would have.
SRWLOCK writing = SRWLOCK_INIT;
volatile LONG ending = 0;

BOOL WINAPI endAfterTheWrite(DWORD /*event*/) {
  InterlockedExchange(&ending, 1);
  AcquireSRWLockExclusive(&writing);
  return FALSE;
}

class HeldConsoleEvents {
 public:
  HeldConsoleEvents() {
    static const bool installed =
        SetConsoleCtrlHandler(endAfterTheWrite, TRUE) != 0;
    static_cast<void>(installed);
    AcquireSRWLockExclusive(&writing);
  }
  ~HeldConsoleEvents() {
    ReleaseSRWLockExclusive(&writing);
    // As a held POSIX signal takes effect: the run ends now, the file whole.
    if (InterlockedCompareExchange(&ending, 0, 0) != 0) {
      ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    }
  }
  HeldConsoleEvents(const HeldConsoleEvents&) = delete;
  HeldConsoleEvents& operator=(const HeldConsoleEvents&) = delete;
};

}  // namespace

bool saveFile(const char* path, const unsigned char* data, std::int32_t size,
              const ProtectedFiles& protect, SaveFailure& failure) {
  failure = SaveFailure{};
  static wchar_t wide[kMaxPath];
  static wchar_t temporary[kMaxPath];
  if (!decode(path, kShiftJis, wide, kMaxPath)) {
    return fail(failure, kInvalidShiftJis, 0);
  }
  // Every refusal is decided before anything is written.
  bool exists = false;
  if (!mayReplace(wide, protect, exists, failure)) return false;

  const HeldConsoleEvents held;
  // As on POSIX: a new file under its name, removed if it cannot be written
  // in full; a file that had the name replaced only by a complete one.
  if (!exists) return writeNew(wide, data, size, failure);
  bool created = false;
  for (unsigned attempt = 0; attempt < 100 && !created; ++attempt) {
    if (!temporaryBeside(wide, attempt, temporary)) {
      return fail(failure, kCannotCreate, ERROR_FILENAME_EXCED_RANGE);
    }
    created = writeNew(temporary, data, size, failure);
    if (!created && failure.error != static_cast<int>(ERROR_FILE_EXISTS)) {
      return false;
    }
  }
  if (!created) return false;
  if (MoveFileExW(temporary, wide, MOVEFILE_REPLACE_EXISTING) == 0) {
    const DWORD error = GetLastError();
    DeleteFileW(temporary);
    return fail(failure, kCannotCreate, error);
  }
  return true;
}

}  // namespace extract
