// The output files of the web page: each entry's file goes to the current
// directory of Emscripten's in-memory file system, from where the page
// offers it as a download. The page names a download with the entry's
// Unicode name, so a name is refused as Windows refuses it: the bytes are
// decoded by the browser's Shift_JIS decoder (the WHATWG one, which is code
// page 932) and checked with Windows' rules. No other program shares that
// file system, and the page is never stopped by a signal, so a file is
// simply written under its name; a file that takes its name once complete
// (a new image) is still written beside its target and renamed, with no
// signal held for it.
#include <emscripten.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "d88/system_file.h"
#include "extract/output_file.h"
#include "extract/windows_names.h"

namespace extract {

namespace {

// An entry's name: at most six bytes, so at most six characters.
constexpr int kNameRoom = 16;

// Decodes `length` bytes of code page 932 into UTF-16 units and into the
// UTF-8 bytes of the same name (0-terminated). Returns the count of UTF-16
// units, or -1 when the bytes are no code page 932 text.
// clang-format off
EM_JS(int, decodeCodePage932, (const char* bytes, int length, char16_t* units,
                               char* utf8, int room), {
  let text;
  try {
    text = new TextDecoder('shift_jis', {fatal: true})
               .decode(HEAPU8.subarray(bytes, bytes + length));
  } catch (error) {
    return -1;
  }
  if (text.length >= room) return -1;
  for (let i = 0; i < text.length; ++i) {
    HEAPU16[(units >> 1) + i] = text.charCodeAt(i);
  }
  stringToUTF8(text, utf8, room * 3);
  return text.length;
});
// clang-format on

struct DecodedName {
  char16_t units[kNameRoom] = {};
  char utf8[kNameRoom * 3] = {};
  std::int32_t length = -1;
};

DecodedName decode(const char* name) {
  DecodedName decoded;
  decoded.length = decodeCodePage932(name, static_cast<int>(std::strlen(name)),
                                     decoded.units, decoded.utf8, kNameRoom);
  return decoded;
}

FileIdentity identify(const struct stat& info) {
  return identityOf(static_cast<std::uint64_t>(info.st_dev),
                    static_cast<std::uint64_t>(info.st_ino));
}

// The one file that takes its name once complete. Nothing stops the page
// while it is written: no signal is held.
struct Replacement {
  const char* target = nullptr;  // nullptr when there is none
  char temporary[4096] = {};
  int fd = -1;
  unsigned counter = 0;
} replacement;

void dropReplacement() {
  if (replacement.fd >= 0) ::close(replacement.fd);
  unlink(replacement.temporary);
  replacement.fd = -1;
  replacement.target = nullptr;
}

}  // namespace

ProtectedFiles identifyProtectedFiles(const char* imagePath) {
  ProtectedFiles files;
  struct stat info {};
  if (imagePath != nullptr && stat(imagePath, &info) == 0) {
    files.image = identify(info);
  }
  return files;
}

const char* refuseName(const char* name) {
  if (const char* refusal = refuseDisputedBytes(name)) return refusal;
  const DecodedName decoded = decode(name);
  if (decoded.length <= 0) return kInvalidShiftJis;
  return refuseWindowsName(decoded.units, decoded.length);
}

bool saveFile(const char* path, const unsigned char* data, std::int32_t size,
              const ProtectedFiles& protect, SaveFailure& failure) {
  failure = SaveFailure{};
  const DecodedName decoded = decode(path);
  if (decoded.length <= 0) return fail(failure, kInvalidShiftJis, 0);
  struct stat info {};
  if (lstat(decoded.utf8, &info) == 0) {
    if (const char* reason = protectionOf(protect, identify(info))) {
      return fail(failure, reason, 0);
    }
    if (!S_ISREG(info.st_mode)) return fail(failure, kNotRegular, 0);
  }
  const int fd = ::open(decoded.utf8, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return fail(failure, kCannotCreate, errno);
  std::int32_t done = 0;
  while (done < size) {
    const ssize_t wrote =
        write(fd, data + done, static_cast<std::size_t>(size - done));
    if (wrote <= 0) {
      const int error = wrote < 0 ? errno : EIO;
      ::close(fd);
      unlink(decoded.utf8);
      return fail(failure, kCannotWrite, error);
    }
    done += static_cast<std::int32_t>(wrote);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    unlink(decoded.utf8);
    return fail(failure, kCannotClose, error);
  }
  return true;
}

bool mayWrite(const char* path, const ProtectedFiles& protect, bool& exists,
              SaveFailure& failure) {
  struct stat info {};
  exists = lstat(path, &info) == 0;
  if (!exists) return true;
  if (S_ISLNK(info.st_mode)) return fail(failure, kSymbolicLink, 0);
  if (const char* reason = protectionOf(protect, identify(info))) {
    return fail(failure, reason, 0);
  }
  if (S_ISDIR(info.st_mode)) return fail(failure, kCannotCreate, EISDIR);
  return S_ISREG(info.st_mode) || fail(failure, kNotRegular, 0);
}

bool createReplacement(const char* path, const char* program,
                       const ProtectedFiles& protect, SaveFailure& failure) {
  failure = SaveFailure{};
  bool exists = false;
  if (!mayWrite(path, protect, exists, failure)) return false;
  const char* slash = std::strrchr(path, '/');
  const int directory =
      slash == nullptr ? 0 : static_cast<int>(slash - path) + 1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int length = std::snprintf(
        replacement.temporary, sizeof replacement.temporary, "%.*s.%s-%u",
        directory, path, program, ++replacement.counter);
    if (length <= 0 ||
        static_cast<std::size_t>(length) >= sizeof replacement.temporary) {
      return fail(failure, kCannotCreate, ENAMETOOLONG);
    }
    replacement.fd = ::open(replacement.temporary,
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (replacement.fd >= 0) {
      replacement.target = path;
      return true;
    }
    if (errno != EEXIST) break;
  }
  return fail(failure, kCannotCreate, errno);
}

bool writeReplacement(std::int64_t offset, const unsigned char* data,
                      std::int32_t count, SaveFailure& failure) {
  if (replacement.fd < 0) return fail(failure, kCannotWrite, EBADF);
  int error = 0;
  if (d88::writeFileAt(replacement.fd, offset, data, count, error)) {
    return true;
  }
  dropReplacement();
  return fail(failure, kCannotWrite, error);
}

bool closeReplacement(SaveFailure& failure) {
  if (replacement.fd < 0) return fail(failure, kCannotClose, EBADF);
  const int fd = replacement.fd;
  replacement.fd = -1;
  if (::close(fd) == 0) return true;
  const int error = errno;
  dropReplacement();
  return fail(failure, kCannotClose, error);
}

const char* replacementPath() { return replacement.temporary; }

bool commitReplacement(SaveFailure& failure) {
  if (replacement.target == nullptr || replacement.fd >= 0) {
    return fail(failure, kCannotCreate, EBADF);
  }
  if (rename(replacement.temporary, replacement.target) != 0) {
    const int error = errno;
    dropReplacement();
    return fail(failure, kCannotCreate, error);
  }
  replacement.target = nullptr;
  return true;
}

void discardReplacement() {
  if (replacement.target != nullptr) dropReplacement();
}

const char* lastComponent(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

std::int32_t diskNameOf(const char* path, char* name, std::int32_t capacity) {
  const char* component = lastComponent(path);
  const std::size_t length = std::strlen(component);
  std::memcpy(name, component,
              length < static_cast<std::size_t>(capacity)
                  ? length
                  : static_cast<std::size_t>(capacity));
  return length > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(length);
}

}  // namespace extract
