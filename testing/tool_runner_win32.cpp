// The runner on Windows: CreateProcessW with the child's streams in
// temporary files, names in UTF-16 at the system and UTF-8 in the runner.
#include "testing/tool_runner.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/tool_runner_platform.h"

namespace d88test {

namespace fs = std::filesystem;

namespace {

constexpr DWORD kTimedOut = 128 + 14;  // what SIGALRM gives on POSIX

int sizeForApi(std::size_t size) {
  if (size > INT_MAX) throw std::length_error("string too long");
  return static_cast<int>(size);
}

// codePage bytes to UTF-16; false when they do not decode.
bool decode(UINT codePage, const std::string& bytes, std::wstring* wide) {
  wide->clear();
  if (bytes.empty()) return true;
  const int size = sizeForApi(bytes.size());
  const int length = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS,
                                         bytes.data(), size, nullptr, 0);
  if (length <= 0) return false;
  wide->resize(static_cast<std::size_t>(length));
  return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size,
                             wide->data(), length) == length;
}

std::wstring widen(const std::string& utf8) {
  std::wstring wide;
  if (!decode(CP_UTF8, utf8, &wide))
    throw std::invalid_argument("not UTF-8: " + utf8);
  return wide;
}

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = sizeForApi(wide.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size,
                          nullptr, 0, nullptr, nullptr);
  if (length <= 0) throw std::invalid_argument("not UTF-16");
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size,
                      utf8.data(), length, nullptr, nullptr);
  return utf8;
}

class Handle {
 public:
  explicit Handle(HANDLE owned) : value(owned) {}
  ~Handle() {
    if (valid()) CloseHandle(value);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return value; }
  bool valid() const {
    return value != INVALID_HANDLE_VALUE && value != nullptr;
  }

 private:
  HANDLE value;
};

SECURITY_ATTRIBUTES inheritable() {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.bInheritHandle = TRUE;
  return attributes;
}

// A fresh name under the temporary directory: this process's id and a
// count, since Wine reuses process ids from run to run.
fs::path uniqueTempName(const wchar_t* stem) {
  static unsigned count = 0;
  return fs::temp_directory_path() /
         (stem + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(count++));
}

// An inheritable temporary file for one of the child's streams, gone when
// the last handle to it closes.
HANDLE streamFile() {
  SECURITY_ATTRIBUTES attributes = inheritable();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path name = uniqueTempName(L"d88test-stream-");
    const HANDLE file = CreateFileW(
        name.c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
        CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
        nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  throw std::runtime_error("cannot create a temporary file");
}

// The whole file from its start: the child wrote through a copy of this
// handle, so the position is past what it wrote.
std::string drain(HANDLE file) {
  LARGE_INTEGER start{};
  if (SetFilePointerEx(file, start, nullptr, FILE_BEGIN) == 0)
    throw std::runtime_error("cannot read the child's output");
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
    bytes.append(buffer, got);
  }
  return bytes;
}

// An argument as the C runtime and CommandLineToArgvW read it back: in
// quotes, a quote escaped by a backslash, the backslashes before a quote
// (or the closing one) doubled, all others as they are.
void appendQuoted(const std::wstring& arg, std::wstring* line) {
  *line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = 2 * backslashes + 1;
    line->append(backslashes, L'\\');
    backslashes = 0;
    *line += c;
  }
  line->append(2 * backslashes, L'\\');
  *line += L'"';
}

// The file a stream of the child goes to: the one named (created or
// emptied), or a temporary file for the result.
HANDLE streamFile(const std::string& path) {
  if (path.empty()) return streamFile();
  SECURITY_ATTRIBUTES attributes = inheritable();
  const HANDLE file =
      CreateFileW(widen(path).c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot create " + path);
  return file;
}

// The writing end of a pipe whose reading end is already closed.
HANDLE pipeWithoutReader() {
  SECURITY_ATTRIBUTES attributes = inheritable();
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  if (CreatePipe(&reader, &writer, &attributes, 0) == 0)
    throw std::runtime_error("CreatePipe failed");
  CloseHandle(reader);
  return writer;
}

}  // namespace

RunResult runProgram(const std::vector<std::string>& args,
                     const RunOptions& options) {
  if (args.empty()) throw std::invalid_argument("no program to run");
  if (options.fileSizeLimit >= 0) {
    throw std::invalid_argument(
        "RunOptions::fileSizeLimit: Windows has no file-size limit for a "
        "process");
  }
  RunResult result;
  const fs::path workDir(widen(options.workDir));
  std::error_code error;
  if (!fs::is_directory(workDir, error)) {
    result.status = 126;
    return result;
  }
  fs::path program(widen(args[0]));
  if (program.is_relative()) program = workDir / program;

  // The program name is read up to the next quote, with no escapes; a
  // Windows path holds no quote.
  if (args[0].find('"') != std::string::npos)
    throw std::invalid_argument("a quote in the program's name");
  std::wstring commandLine = L"\"" + widen(args[0]) + L"\"";
  for (std::size_t i = 1; i < args.size(); ++i) {
    commandLine += L' ';
    appendQuoted(widen(args[i]), &commandLine);
  }

  const Handle out(options.outputReaderGone ? pipeWithoutReader()
                                            : streamFile(options.outputFile));
  const Handle err(streamFile(options.errorFile));
  SECURITY_ATTRIBUTES attributes = inheritable();
  const Handle input(CreateFileW(L"NUL", GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &attributes, OPEN_EXISTING, 0, nullptr));
  if (!input.valid()) throw std::runtime_error("cannot open NUL");

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = out.get();
  startup.hStdError = err.get();
  PROCESS_INFORMATION child{};
  // The child inherits every inheritable handle of this process: the runner
  // starts one child at a time, and only these three are inheritable.
  if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr,
                     TRUE, 0, nullptr, workDir.c_str(), &startup,
                     &child) == 0) {
    result.status = 127;
    return result;
  }
  const Handle process(child.hProcess);
  CloseHandle(child.hThread);

  const DWORD limit = options.timeoutSeconds > 0
                          ? static_cast<DWORD>(options.timeoutSeconds) * 1000
                          : INFINITE;
  if (WaitForSingleObject(process.get(), limit) == WAIT_TIMEOUT) {
    TerminateProcess(process.get(), kTimedOut);
    WaitForSingleObject(process.get(), INFINITE);
  }
  DWORD code = 0;
  if (GetExitCodeProcess(process.get(), &code) == 0)
    throw std::runtime_error("no exit code");
  result.status = static_cast<int>(code);
  if (options.outputFile.empty() && !options.outputReaderGone) {
    result.out = drain(out.get());
  }
  if (options.errorFile.empty()) result.err = drain(err.get());
  return result;
}

bool fileSizeLimitWorks() { return false; }

bool isPosix() { return false; }

void makeFifo(const std::string& path) {
  throw std::logic_error("makeFifo: no FIFOs on Windows: " + path);
}

std::shared_ptr<void> holdOpen(const std::string& path) {
  const HANDLE handle = CreateFileW(
      widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot open " + path);
  return std::shared_ptr<void>(handle, CloseHandle);
}

namespace {

// A named pipe's path, and the thread that writes into it and then closes
// it.
struct ServedPipe {
  std::wstring path;
  std::thread writer;

  ServedPipe() = default;
  ServedPipe(const ServedPipe&) = delete;
  ServedPipe& operator=(const ServedPipe&) = delete;
  ~ServedPipe() {
    // Opened and closed at once, the pipe lets a writer that still waits
    // for a reader go: its writes then fail.
    const HANDLE client = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    writer.join();
  }
};

}  // namespace

std::shared_ptr<void> servePipe(const std::string& bytes, std::string& path) {
  static int count = 0;
  const std::wstring name = L"\\\\.\\pipe\\d88test-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(count++);
  const HANDLE pipe = CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_WAIT, 1, 64 * 1024, 0, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot create a named pipe");
  }
  auto served = std::make_shared<ServedPipe>();
  served->path = name;
  path = narrow(name);
  served->writer = std::thread([pipe, bytes] {
    if (ConnectNamedPipe(pipe, nullptr) != 0 ||
        GetLastError() == ERROR_PIPE_CONNECTED) {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const auto piece = static_cast<DWORD>(
            std::min<std::size_t>(bytes.size() - done, 65536));
        DWORD wrote = 0;
        if (WriteFile(pipe, bytes.data() + done, piece, &wrote, nullptr) == 0 ||
            wrote == 0) {
          break;
        }
        done += wrote;
      }
      // Until the reader has taken every byte, or gone: closed, the pipe
      // then ends for the reader (ERROR_BROKEN_PIPE) with nothing lost.
      FlushFileBuffers(pipe);
    }
    CloseHandle(pipe);
  });
  return served;
}

ScratchDir::ScratchDir() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path dir = uniqueTempName(L"d88test-");
    if (CreateDirectoryW(dir.c_str(), nullptr) != 0) {
      rootPath = dir;
      root = narrow(dir.wstring());
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot create a scratch directory");
}

std::string diskName(const std::string& rawName) {
  constexpr UINT kShiftJis = 932;
  std::wstring wide;
  if (!decode(kShiftJis, rawName, &wide)) return {};
  return narrow(wide);
}

std::string buildPath(const std::string& path) {
  if (path.empty() || path.front() != '/') return path;
  std::string dos = "Z:" + path;
  std::replace(dos.begin(), dos.end(), '/', '\\');
  return dos;
}

namespace platform {

EntryType entryType(const fs::path& path, std::string* target) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryType::kOther;
  // A symbolic link, junction or mount point: its target is not read here.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    target->clear();
    return EntryType::kLink;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return EntryType::kDirectory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryType::kOther;
  return EntryType::kFile;
}

}  // namespace platform

}  // namespace d88test
