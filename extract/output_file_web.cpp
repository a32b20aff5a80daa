// The output files of the web page: each entry's file goes to the current
// directory of Emscripten's in-memory file system, from where the page
// offers it as a download. The page names a download with the entry's
// Unicode name, so a name is refused as Windows refuses it: the bytes are
// decoded by the browser's Shift_JIS decoder (the WHATWG one, which is code
// page 932) and checked with Windows' rules. No other program shares that
// file system, and the page is never stopped by a signal, so a file is
// simply written under its name.
#include <emscripten.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

FileIdentity identityOf(const struct stat& info) {
  return {true, static_cast<std::uint64_t>(info.st_dev),
          static_cast<std::uint64_t>(info.st_ino)};
}

bool fail(SaveFailure& failure, const char* reason, int error) {
  failure.reason = reason;
  failure.error = error;
  return false;
}

}  // namespace

ProtectedFiles identifyProtectedFiles(const char* imagePath) {
  ProtectedFiles files;
  struct stat info {};
  if (imagePath != nullptr && stat(imagePath, &info) == 0) {
    files.image = identityOf(info);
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
    if (const char* reason = protectionOf(protect, identityOf(info))) {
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

}  // namespace extract
