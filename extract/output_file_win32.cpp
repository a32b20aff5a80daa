#include <windows.h>

#include <cstring>
#include <cwchar>

#include "d88/system_file.h"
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

FileIdentity identify(const BY_HANDLE_FILE_INFORMATION& info) {
  return identityOf(info.dwVolumeSerialNumber,
                    static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 |
                        info.nFileIndexLow);
}

FileIdentity identifyHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info) == 0) return {};
  return identify(info);
}

FileIdentity identifyStream(DWORD stream) {
  const HANDLE handle = GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      GetFileType(handle) != FILE_TYPE_DISK) {
    return {};
  }
  return identifyHandle(handle);
}

bool decode(const char* bytes, UINT codePage, wchar_t* wide, int room) {
  return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, -1, wide,
                             room) != 0;
}

bool failWith(SaveFailure& failure, const char* reason, DWORD error) {
  return fail(failure, reason, static_cast<int>(error));
}

// The temporary file's name, beside `path` (a wide path), as in the POSIX
// implementation; `program` is ASCII.
bool temporaryBeside(const wchar_t* path, const char* program, unsigned attempt,
                     wchar_t* out) {
  wchar_t wideProgram[32] = {};
  for (std::size_t i = 0; i + 1 < 32 && program[i] != '\0'; ++i) {
    wideProgram[i] = static_cast<wchar_t>(program[i]);
  }
  const wchar_t* end = path + std::wcslen(path);
  const wchar_t* cut = end;
  while (cut > path && cut[-1] != L'\\' && cut[-1] != L'/') --cut;
  const auto directory = static_cast<int>(cut - path);
  const int length =
      std::swprintf(out, kMaxPath, L"%.*ls.%ls-%lu-%u", directory, path,
                    wideProgram, GetCurrentProcessId(), attempt);
  return length > 0;
}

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
    return error == ERROR_FILE_NOT_FOUND ||
           failWith(failure, kCannotCreate, error);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(existing, &info) != 0;
  const DWORD error = GetLastError();
  const DWORD type = GetFileType(existing);
  CloseHandle(existing);
  if (!known) return failWith(failure, kCannotCreate, error);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return fail(failure, kSymbolicLink, 0);
  }
  if (const char* reason = protectionOf(protect, identify(info))) {
    return fail(failure, reason, 0);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return failWith(failure, kCannotCreate, ERROR_ACCESS_DENIED);
  }
  return type == FILE_TYPE_DISK || fail(failure, kNotRegular, 0);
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

void holdConsoleEvents() {
  static const bool installed =
      SetConsoleCtrlHandler(endAfterTheWrite, TRUE) != 0;
  static_cast<void>(installed);
  AcquireSRWLockExclusive(&writing);
}

void releaseConsoleEvents() {
  ReleaseSRWLockExclusive(&writing);
  // As a held POSIX signal takes effect: the run ends now, the file whole.
  if (InterlockedCompareExchange(&ending, 0, 0) != 0) {
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  }
}

bool writeAt(HANDLE file, std::int64_t offset, const unsigned char* data,
             std::int32_t count, SaveFailure& failure) {
  int error = 0;
  return d88::writeFileAt(reinterpret_cast<d88::SystemFile>(file), offset, data,
                          count, error) ||
         fail(failure, kCannotWrite, error);
}

bool closeWritten(HANDLE file, SaveFailure& failure) {
  return CloseHandle(file) != 0 ||
         failWith(failure, kCannotClose, GetLastError());
}

// Creates the file `path`, which must not exist, writes data to it and
// closes it; deletes it again when that fails.
bool writeNew(const wchar_t* path, const unsigned char* data, std::int32_t size,
              SaveFailure& failure) {
  const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return failWith(failure, kCannotCreate, GetLastError());
  }
  if (!writeAt(file, 0, data, size, failure)) {
    CloseHandle(file);
    DeleteFileW(path);
    return false;
  }
  if (!closeWritten(file, failure)) {
    DeleteFileW(path);
    return false;
  }
  return true;
}

// The one file that takes its name once complete: its target, its
// temporary name (also in UTF-8, for the reader) and its handle while it is
// open.
struct Replacement {
  bool active = false;
  HANDLE file = INVALID_HANDLE_VALUE;
  wchar_t target[kMaxPath] = {};
  wchar_t temporary[kMaxPath] = {};
  char temporaryUtf8[3 * kMaxPath] = {};
} replacement;

// Deletes the temporary file and lets the console events held since its
// creation take effect.
void dropReplacement() {
  if (replacement.file != INVALID_HANDLE_VALUE) CloseHandle(replacement.file);
  DeleteFileW(replacement.temporary);
  replacement.file = INVALID_HANDLE_VALUE;
  replacement.active = false;
  releaseConsoleEvents();
}

// Creates the temporary file beside `target`, which the refusals have let
// through.
bool createBeside(const wchar_t* target, const char* program,
                  SaveFailure& failure) {
  if (std::wcslen(target) >= kMaxPath) {
    return failWith(failure, kCannotCreate, ERROR_FILENAME_EXCED_RANGE);
  }
  std::wcscpy(replacement.target, target);
  holdConsoleEvents();
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    if (!temporaryBeside(target, program, attempt, replacement.temporary)) {
      failWith(failure, kCannotCreate, ERROR_FILENAME_EXCED_RANGE);
      break;
    }
    replacement.file =
        CreateFileW(replacement.temporary, GENERIC_WRITE, 0, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (replacement.file != INVALID_HANDLE_VALUE) {
      if (WideCharToMultiByte(
              CP_UTF8, 0, replacement.temporary, -1, replacement.temporaryUtf8,
              sizeof replacement.temporaryUtf8, nullptr, nullptr) == 0) {
        replacement.temporaryUtf8[0] = '\0';
      }
      replacement.active = true;
      return true;
    }
    const DWORD error = GetLastError();
    failWith(failure, kCannotCreate, error);
    if (error != ERROR_FILE_EXISTS) break;
  }
  releaseConsoleEvents();
  return false;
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
      files.image = identifyHandle(handle);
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

bool mayWrite(const char* path, const ProtectedFiles& protect, bool& exists,
              SaveFailure& failure) {
  static wchar_t wide[kMaxPath];
  exists = false;
  if (!decode(path, CP_UTF8, wide, kMaxPath)) {
    return failWith(failure, kCannotCreate, ERROR_NO_UNICODE_TRANSLATION);
  }
  return mayReplace(wide, protect, exists, failure);
}

bool createReplacement(const char* path, const char* program,
                       const ProtectedFiles& protect, SaveFailure& failure) {
  failure = SaveFailure{};
  static wchar_t wide[kMaxPath];
  if (!decode(path, CP_UTF8, wide, kMaxPath)) {
    return failWith(failure, kCannotCreate, ERROR_NO_UNICODE_TRANSLATION);
  }
  bool exists = false;
  return mayReplace(wide, protect, exists, failure) &&
         createBeside(wide, program, failure);
}

bool writeReplacement(std::int64_t offset, const unsigned char* data,
                      std::int32_t count, SaveFailure& failure) {
  if (replacement.file == INVALID_HANDLE_VALUE) {
    return failWith(failure, kCannotWrite, ERROR_INVALID_HANDLE);
  }
  if (writeAt(replacement.file, offset, data, count, failure)) return true;
  dropReplacement();
  return false;
}

bool closeReplacement(SaveFailure& failure) {
  if (replacement.file == INVALID_HANDLE_VALUE) {
    return failWith(failure, kCannotClose, ERROR_INVALID_HANDLE);
  }
  const HANDLE file = replacement.file;
  replacement.file = INVALID_HANDLE_VALUE;
  if (closeWritten(file, failure)) return true;
  dropReplacement();
  return false;
}

const char* replacementPath() { return replacement.temporaryUtf8; }

bool commitReplacement(SaveFailure& failure) {
  if (!replacement.active || replacement.file != INVALID_HANDLE_VALUE) {
    return failWith(failure, kCannotCreate, ERROR_INVALID_HANDLE);
  }
  if (MoveFileExW(replacement.temporary, replacement.target,
                  MOVEFILE_REPLACE_EXISTING) == 0) {
    failWith(failure, kCannotCreate, GetLastError());
    dropReplacement();
    return false;
  }
  replacement.active = false;
  releaseConsoleEvents();
  return true;
}

void discardReplacement() {
  if (replacement.active) dropReplacement();
}

bool saveFile(const char* path, const unsigned char* data, std::int32_t size,
              const ProtectedFiles& protect, SaveFailure& failure) {
  failure = SaveFailure{};
  static wchar_t wide[kMaxPath];
  if (!decode(path, kShiftJis, wide, kMaxPath)) {
    return fail(failure, kInvalidShiftJis, 0);
  }
  // Every refusal is decided before anything is written.
  bool exists = false;
  if (!mayReplace(wide, protect, exists, failure)) return false;
  // As on POSIX: a new file under its name, removed if it cannot be written
  // in full; a file that had the name replaced only by a complete one.
  if (!exists) {
    holdConsoleEvents();
    const bool written = writeNew(wide, data, size, failure);
    releaseConsoleEvents();
    return written;
  }
  return createBeside(wide, "d88unpack", failure) &&
         writeReplacement(0, data, size, failure) &&
         closeReplacement(failure) && commitReplacement(failure);
}

const char* lastComponent(const char* path) {
  const char* component = path;
  // A drive's colon ("C:NAME") ends no more than the drive.
  if ((path[0] >= 'A' && path[0] <= 'Z') ||
      (path[0] >= 'a' && path[0] <= 'z')) {
    if (path[1] == ':') component = path + 2;
  }
  for (const char* p = component; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') component = p + 1;
  }
  return component;
}

std::int32_t diskNameOf(const char* path, char* name, std::int32_t capacity) {
  static wchar_t wide[kMaxPath];
  static wchar_t widePath[kMaxPath];
  static wchar_t back[kMaxPath];
  // At most two bytes a UTF-16 unit.
  static char bytes[2 * kMaxPath];
  if (!decode(lastComponent(path), CP_UTF8, wide, kMaxPath)) return -1;
  // The name as the folder stores it, whatever case it was typed in: the
  // file that d88unpack wrote for HELLO is HELLO, also when typed hello. A
  // name with a wildcard names no one file.
  WIN32_FIND_DATAW found{};
  if (std::wcspbrk(wide, L"*?") == nullptr &&
      decode(path, CP_UTF8, widePath, kMaxPath)) {
    const HANDLE search = FindFirstFileExW(widePath, FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      // Only the same name in another case: never a short name's long one.
      if (CompareStringOrdinal(found.cFileName, -1, wide, -1, TRUE) ==
          CSTR_EQUAL) {
        std::wcscpy(wide, found.cFileName);
      }
    }
  }
  BOOL usedDefault = FALSE;
  const int length =
      WideCharToMultiByte(kShiftJis, WC_NO_BEST_FIT_CHARS, wide, -1, bytes,
                          sizeof bytes, nullptr, &usedDefault);
  if (length == 0 || usedDefault != FALSE) return -1;
  // A character that code page 932 has no byte for may still come out as
  // another character's bytes: only a name that converts back is exact.
  if (!decode(bytes, kShiftJis, back, kMaxPath) ||
      std::wcscmp(back, wide) != 0) {
    return -1;
  }
  const int count = length - 1;  // without the terminating 0
  std::memcpy(name, bytes,
              static_cast<std::size_t>(count < capacity ? count : capacity));
  return count;
}

}  // namespace extract
