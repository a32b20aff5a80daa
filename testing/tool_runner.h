// Runs a program as a child process in a given directory and captures what
// it leaves: its exact stdout and stderr bytes and its exit status. For the
// end-to-end tests, which run the real d88unpack.
//
// Paths and names are std::strings holding the system's own bytes on POSIX
// and UTF-8 on Windows, turned into UTF-16 at every system call there.
// tool_runner.cpp is the same everywhere; tool_runner_posix.cpp and
// tool_runner_win32.cpp hold what differs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace d88test {

struct RunResult {
  // The exit status; 128 + signal number when killed on POSIX. On Windows
  // the exit code, which a crash makes an NTSTATUS such as 0xC0000005.
  int status = -1;
  std::string out;  // stdout bytes
  std::string err;  // stderr bytes
};

struct RunOptions {
  std::string workDir = ".";
  // File-size limit (RLIMIT_FSIZE) in bytes for the child, or -1 for none.
  // The child starts with SIGXFSZ at its default action, as from a shell: a
  // write past the limit ends it, unless it ignores the signal, when the
  // write fails with EFBIG. POSIX only: see fileSizeLimitWorks().
  std::int64_t fileSizeLimit = -1;
  // Then the child is ended with status 142, which SIGALRM (128 + 14) gives
  // on POSIX; 0 for no limit.
  int timeoutSeconds = 60;
  // Where the child's standard output or error goes instead of the result:
  // a file, created or emptied, as a shell's redirection would.
  std::string outputFile = {};
  std::string errorFile = {};
  // Standard output is a pipe whose reading end is closed before the child
  // starts, as when the program reading a listing has gone: every write to
  // it fails (EPIPE; on POSIX SIGPIPE as well, at its default action).
  bool outputReaderGone = false;
};

// args[0] is the program to execute and also its argv[0]; a relative path is
// taken from workDir. Standard input is empty (/dev/null, NUL). A program
// that cannot be started gives status 127, a workDir that cannot be entered
// 126, both with no output.
RunResult runProgram(const std::vector<std::string>& args,
                     const RunOptions& options = {});

// Whether RunOptions::fileSizeLimit works here. Windows has no such limit:
// runProgram throws std::invalid_argument for one there, and a test that
// needs it skips itself.
bool fileSizeLimitWorks();

// Whether this is a POSIX system, with its shell (/bin/sh), FIFOs,
// symbolic links and devices such as /dev/full. A test of such a facility
// skips itself elsewhere; a test of a Windows rule skips itself here.
bool isPosix();

// Makes a FIFO at path. POSIX only.
void makeFifo(const std::string& path);

// Holds path open the way a program does that keeps others from deleting or
// renaming the file while it has it (Windows: no FILE_SHARE_DELETE), until
// the object returned goes. Windows only: POSIX has no such lock.
std::shared_ptr<void> holdOpen(const std::string& path);

// Serves bytes once through a new named pipe, whose path (\\.\pipe\...) it
// sets: the first program that opens the pipe reads them, then the pipe's
// end. The object returned keeps the pipe, and waits as it goes until the
// bytes are taken or refused. Windows only: POSIX has FIFOs (makeFifo).
std::shared_ptr<void> servePipe(const std::string& bytes, std::string& path);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return root; }
  std::string file(const std::string& name) const { return root + "/" + name; }
  // Names of the entries in the directory, sorted; "." and ".." left out.
  std::vector<std::string> list() const;

 private:
  std::string root;
  std::filesystem::path rootPath;  // the same, for the destructor
};

// Everything below root, by path relative to it with "/" between the names:
// "file:" and the bytes, "dir", "link:" and the target (never followed), or
// "other". On Windows a link is any reparse point, given as "link:" alone.
std::map<std::string, std::string> snapshot(const std::string& root);

// A path of the runner's as std::filesystem takes it, and back.
std::filesystem::path fsPath(const std::string& path);
std::string fromFsPath(const std::filesystem::path& path);

// The file's whole contents; throws when it cannot be read.
std::string readFile(const std::string& path);

// The name the file of a directory entry gets on this platform, from the
// entry's raw name bytes (code page 932, Shift_JIS), as list() and
// snapshot() give it: the bytes themselves on POSIX; on Windows the name
// decoded from code page 932 (MultiByteToWideChar with
// MB_ERR_INVALID_CHARS) in UTF-8, or "" when the bytes do not decode.
std::string diskName(const std::string& rawName);

// A path the build compiled into a test (a target's file, a generated
// image), as this process can open it: unchanged, except that on Windows
// the Linux path of a cross build, /a/b, becomes Z:\a\b, where Wine shows
// the Linux root.
std::string buildPath(const std::string& path);

// The built d88unpack executable, set by the build; throws
// std::logic_error in a build without it.
std::string toolPath();
// The built d88repack executable, likewise.
std::string repackPath();

}  // namespace d88test
