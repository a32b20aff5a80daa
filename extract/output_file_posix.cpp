#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "d88/system_file.h"
#include "extract/output_file.h"

namespace extract {

// stat and fstat fail (EOVERFLOW) on a file of 2 GiB or more, such as the
// image, unless off_t, st_size's type, is 64 bits, which 32-bit systems give
// only where asked (_FILE_OFFSET_BITS=64, CMakeLists.txt).
static_assert(sizeof(off_t) == sizeof(std::int64_t),
              "off_t must be 64 bits: build with _FILE_OFFSET_BITS=64");

namespace {

FileIdentity identify(const struct stat& info) {
  return identityOf(static_cast<std::uint64_t>(info.st_dev),
                    static_cast<std::uint64_t>(info.st_ino));
}

FileIdentity identifyStream(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return identify(info);
}

// Holds back the signals that end a run from the terminal or a supervisor
// while a file is being written, so that a run stopped that way leaves no
// part of one behind: they take effect once it is whole, renamed or
// removed.
sigset_t unheld;

void holdStopSignals() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
    sigaddset(&held, signal);
  }
  sigprocmask(SIG_BLOCK, &held, &unheld);
}

void releaseStopSignals() { sigprocmask(SIG_SETMASK, &unheld, nullptr); }

// Creates the file `path`, which must not exist: created as any new file
// is, so the permissions are the umask's.
bool createNew(const char* path, int& fd, SaveFailure& failure) {
  fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  return fd >= 0 || fail(failure, kCannotCreate, errno);
}

bool writeAt(int fd, std::int64_t offset, const unsigned char* data,
             std::int32_t count, SaveFailure& failure) {
  int error = 0;
  return d88::writeFileAt(fd, offset, data, count, error) ||
         fail(failure, kCannotWrite, error);
}

bool closeWritten(int fd, SaveFailure& failure) {
  return ::close(fd) == 0 || fail(failure, kCannotClose, errno);
}

// Creates the file `path`, which must not exist, writes data to it and
// closes it; removes it again when that fails.
bool writeNew(const char* path, const unsigned char* data, std::int32_t size,
              SaveFailure& failure) {
  int fd = -1;
  if (!createNew(path, fd, failure)) return false;
  if (!writeAt(fd, 0, data, size, failure)) {
    ::close(fd);
    unlink(path);
    return false;
  }
  if (!closeWritten(fd, failure)) {
    unlink(path);
    return false;
  }
  return true;
}

// The temporary file's name: in the directory of `path`, and longer than the
// six bytes of an entry's name, so that it can never be one. The counter
// keeps the names of one run apart; O_EXCL keeps them from anyone else's.
class TemporaryName {
 public:
  bool placeBeside(const char* path, const char* program) {
    const char* slash = std::strrchr(path, '/');
    const std::size_t directory =
        slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
    const int length = std::snprintf(name, sizeof name, "%.*s.%s-%ld-%u",
                                     static_cast<int>(directory), path, program,
                                     static_cast<long>(getpid()), ++counter);
    return length > 0 && static_cast<std::size_t>(length) < sizeof name;
  }
  const char* path() const { return name; }

 private:
  static inline unsigned counter = 0;
  char name[4096] = {};
};

// The one file that takes its name once complete: its target, its
// temporary name, and its descriptor while it is open.
struct Replacement {
  const char* target = nullptr;  // nullptr when there is none
  TemporaryName temporary;
  int fd = -1;
} replacement;

// Removes the temporary file and lets the signals held since its creation
// take effect.
void dropReplacement() {
  if (replacement.fd >= 0) ::close(replacement.fd);
  unlink(replacement.temporary.path());
  replacement.fd = -1;
  replacement.target = nullptr;
  releaseStopSignals();
}

// Creates the temporary file beside `path`, which the refusals have let
// through.
bool createBeside(const char* path, const char* program, SaveFailure& failure) {
  holdStopSignals();
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!replacement.temporary.placeBeside(path, program)) {
      fail(failure, kCannotCreate, ENAMETOOLONG);
      break;
    }
    if (createNew(replacement.temporary.path(), replacement.fd, failure)) {
      replacement.target = path;
      return true;
    }
    if (failure.error != EEXIST) break;
  }
  releaseStopSignals();
  return false;
}

}  // namespace

ProtectedFiles identifyProtectedFiles(const char* imagePath) {
  ProtectedFiles files;
  struct stat info {};
  if (imagePath != nullptr && stat(imagePath, &info) == 0) {
    files.image = identify(info);
  }
  files.output = identifyStream(STDOUT_FILENO);
  files.error = identifyStream(STDERR_FILENO);
  return files;
}

const char* refuseName(const char* name) {
  // "." and ".." name directories; a slash would leave this one.
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
      std::strchr(name, '/') != nullptr) {
    return kUnsafeName;
  }
  return nullptr;
}

bool mayWrite(const char* path, const ProtectedFiles& protect, bool& exists,
              SaveFailure& failure) {
  // Nothing after this look can send the data elsewhere: a new file is
  // created only where no name was (O_EXCL), and rename() replaces a name
  // without following it.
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
  return mayWrite(path, protect, exists, failure) &&
         createBeside(path, program, failure);
}

bool writeReplacement(std::int64_t offset, const unsigned char* data,
                      std::int32_t count, SaveFailure& failure) {
  if (replacement.fd < 0) return fail(failure, kCannotWrite, EBADF);
  if (writeAt(replacement.fd, offset, data, count, failure)) return true;
  dropReplacement();
  return false;
}

bool closeReplacement(SaveFailure& failure) {
  if (replacement.fd < 0) return fail(failure, kCannotClose, EBADF);
  const int fd = replacement.fd;
  replacement.fd = -1;
  if (closeWritten(fd, failure)) return true;
  dropReplacement();
  return false;
}

const char* replacementPath() { return replacement.temporary.path(); }

bool commitReplacement(SaveFailure& failure) {
  if (replacement.target == nullptr || replacement.fd >= 0) {
    return fail(failure, kCannotCreate, EBADF);
  }
  if (rename(replacement.temporary.path(), replacement.target) != 0) {
    fail(failure, kCannotCreate, errno);
    dropReplacement();
    return false;
  }
  replacement.target = nullptr;
  releaseStopSignals();
  return true;
}

void discardReplacement() {
  if (replacement.target != nullptr) dropReplacement();
}

bool saveFile(const char* path, const unsigned char* data, std::int32_t size,
              const ProtectedFiles& protect, SaveFailure& failure) {
  failure = SaveFailure{};
  // Every refusal is decided before anything is written.
  bool exists = false;
  if (!mayWrite(path, protect, exists, failure)) return false;
  // Where nothing had the name, the file is written under it: if that
  // fails, it is removed, and nothing stood there. A file that had the name
  // is replaced only by a complete one, written beside it first.
  if (!exists) {
    holdStopSignals();
    const bool written = writeNew(path, data, size, failure);
    releaseStopSignals();
    return written;
  }
  return createBeside(path, "d88unpack", failure) &&
         writeReplacement(0, data, size, failure) &&
         closeReplacement(failure) && commitReplacement(failure);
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
  // A last component is at most a path's length.
  return length > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(length);
}

}  // namespace extract
