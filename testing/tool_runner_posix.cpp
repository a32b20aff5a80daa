// The runner on POSIX: fork and exec, names as the bytes they are.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "testing/tool_runner.h"
#include "testing/tool_runner_platform.h"

namespace d88test {

namespace {

std::string drain(int fd) {
  std::string bytes;
  lseek(fd, 0, SEEK_SET);
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// An unlinked temporary file: the child writes a stream there without the
// file ever appearing in its working directory.
int anonymousFile() {
  char name[] = "/tmp/d88test-stream-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  unlink(name);
  return fd;
}

// The file a stream of the child goes to: the one named, or an unlinked
// temporary file for the result.
int streamFile(const std::string& path) {
  if (path.empty()) return anonymousFile();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  return fd;
}

}  // namespace

RunResult runProgram(const std::vector<std::string>& args,
                     const RunOptions& options) {
  if (args.empty()) throw std::invalid_argument("no program to run");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int outFd = -1;
  if (options.outputReaderGone) {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
    close(ends[0]);
    outFd = ends[1];
  } else {
    outFd = streamFile(options.outputFile);
  }
  const int errFd = streamFile(options.errorFile);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // As a shell starts a program: SIGPIPE and SIGXFSZ at their default
    // action, whatever this process does with them, so that a program must
    // ignore them itself to see its writes fail instead.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    const int nullFd = ::open("/dev/null", O_RDONLY);
    if (nullFd >= 0) dup2(nullFd, STDIN_FILENO);
    if (chdir(options.workDir.c_str()) != 0) _exit(126);
    if (options.fileSizeLimit >= 0) {
      const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                         static_cast<rlim_t>(options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    alarm(static_cast<unsigned>(options.timeoutSeconds));
    execv(argv[0], argv.data());
    _exit(127);
  }

  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  RunResult result;
  result.status =
      WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (options.outputFile.empty() && !options.outputReaderGone) {
    result.out = drain(outFd);
  }
  if (options.errorFile.empty()) result.err = drain(errFd);
  close(outFd);
  close(errFd);
  return result;
}

bool fileSizeLimitWorks() { return true; }

bool isPosix() { return true; }

void makeFifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0644) != 0) {
    throw std::runtime_error("cannot make the FIFO " + path);
  }
}

std::shared_ptr<void> holdOpen(const std::string& path) {
  throw std::logic_error("holdOpen: POSIX has no lock against renaming " +
                         path);
}

std::shared_ptr<void> servePipe(const std::string& /*bytes*/,
                                std::string& /*path*/) {
  throw std::logic_error("servePipe: Windows only; POSIX has FIFOs");
}

ScratchDir::ScratchDir() {
  char name[] = "/tmp/d88test-XXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
  root = name;
  rootPath = name;
}

std::string diskName(const std::string& rawName) { return rawName; }

std::string buildPath(const std::string& path) { return path; }

namespace platform {

EntryType entryType(const std::filesystem::path& path, std::string* target) {
  namespace fs = std::filesystem;
  const fs::file_status status = fs::symlink_status(path);
  if (fs::is_symlink(status)) {
    *target = fs::read_symlink(path).string();
    return EntryType::kLink;
  }
  if (fs::is_directory(status)) return EntryType::kDirectory;
  if (fs::is_regular_file(status)) return EntryType::kFile;
  return EntryType::kOther;
}

}  // namespace platform

}  // namespace d88test
