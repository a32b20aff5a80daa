/*
 * Helpers the end-to-end tests share: a Sandbox starts the tool through runProgram in its work
 * directory, either directly, from a POSIX shell script or under strace, and the checks compare
 * what a run printed, its status and the tree it left with what was expected. Tree values are
 * "dir" or "file:" followed by the file's bytes. The checks collect every difference into one
 * message instead of stopping at the first, with names and stream contents escaped so control
 * bytes stay visible.
 */
#include "testing/end_to_end.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "testing/tool_output.h"

namespace d88test {

namespace {

namespace fs = std::filesystem;

// Names can hold any byte; show them escaped.
std::string printable(const std::string& bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    // Printable ASCII is kept as is; any other byte becomes four characters, so a line feed shows
    // as \x0A.
    if (byte >= 0x20 && byte < 0x7F) {
      out += ch;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  return out;
}

std::string describe(const std::string& what) {
  if (what.rfind("file:", 0) == 0) {
    // Subtracting the 5-byte "file:" prefix gives the content length: "file:abc" reads "file of 3
    // bytes".
    return "file of " + std::to_string(what.size() - 5) + " bytes";
  }
  return printable(what);
}

// A stream's difference: where it starts, and both streams from the start
// of that line on, escaped.
std::string streamFault(const char* stream, const std::string& actual,
                        const std::string& expected) {
  const auto diff = std::mismatch(expected.begin(), expected.end(),
                                  actual.begin(), actual.end());
  // Index of the first differing byte in expected, or the shorter stream's length when one is a
  // prefix of the other.
  const std::size_t at =
      static_cast<std::size_t>(diff.first - expected.begin());
  // Searching from at - 1 finds the line feed before the difference, not one sitting at the
  // difference itself. For expected "ab\ncd" and actual "ab\nce", at is 4, the line feed is at 2
  // and both streams are shown from byte 3.
  const std::size_t line = expected.rfind('\n', at == 0 ? 0 : at - 1);
  const std::size_t from = line == std::string::npos || at == 0 ? 0 : line + 1;
  return std::string("\n  ") + stream + " differs at byte " +
         std::to_string(at) + ":\n    actual   \"" +
         printable(actual.substr(std::min(from, actual.size()))) +
         "\"\n    expected \"" + printable(expected.substr(from)) + "\"";
}

}  // namespace

std::string str(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}
std::string str(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

testing::AssertionResult sameTree(const Tree& actual, const Tree& expected) {
  std::string faults;
  for (const auto& [name, what] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end()) {
      faults += "\n  missing " + printable(name) + " (" + describe(what) + ")";
    } else if (found->second != what) {
      const auto diff = std::mismatch(
          what.begin(), what.end(), found->second.begin(), found->second.end());
      // Both values begin with "file:", so subtracting 5 counts from the first content byte:
      // "file:abc" against "file:abd" reports 2.
      faults += "\n  " + printable(name) + ": " + describe(found->second) +
                ", expected " + describe(what) + ", first difference at " +
                std::to_string(diff.first - what.begin() - 5);
    }
  }
  // A second pass over actual reports entries that expected lacks.
  for (const auto& [name, what] : actual) {
    if (!expected.contains(name)) {
      faults +=
          "\n  unexpected " + printable(name) + " (" + describe(what) + ")";
    }
  }
  if (faults.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "trees differ:" << faults;
}

// The work directory is created inside root; a tool run therefore starts in an empty existing
// directory.
Sandbox::Sandbox() { fs::create_directory(work); }

std::string Sandbox::writeImage(const Bytes& bytes) const {
  // Always the same name, so a second image written by one sandbox replaces the first.
  std::string path = images.file("disk.d88");
  writeFile(path, bytes);
  return path;
}

std::string pathOf(Tool tool) {
  return tool == Tool::kRepack ? repackPath() : toolPath();
}

RunResult Sandbox::run(const std::vector<std::string>& args,
                       std::int64_t fileSizeLimit, Tool tool) const {
  std::vector<std::string> argv = {pathOf(tool)};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.workDir = work;
  options.fileSizeLimit = fileSizeLimit;
  return runProgram(argv, options);
}

RunResult Sandbox::extract(const Image& image) const {
  return run({writeImage(build(image))});
}

RunResult Sandbox::shell(const std::string& script,
                         const std::vector<std::string>& args,
                         const RunOptions& base, Tool tool) const {
  // With sh -c, "sh" becomes $0 and the tool's path $1, so args arrive as $2 onwards.
  std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh", pathOf(tool)};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options = base;
  // Whatever workDir base held is replaced by the sandbox's own.
  options.workDir = work;
  return runProgram(argv, options);
}

RunResult Sandbox::runTraced(const std::string& straceOptions,
                             const std::string& image) const {
  return shell(underStrace(straceOptions) + " \"$2\"", {image});
}

RunResult Sandbox::runTraced(const std::string& straceOptions,
                             const std::vector<std::string>& args,
                             Tool tool) const {
  std::string script = underStrace(straceOptions);
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The braces are needed from $10 on, which the shell would otherwise read as $1 followed by 0.
    script += " \"${" + std::to_string(i + 2) + "}\"";
  }
  return shell(script, args, {}, tool);
}

Tree workHolding(const std::map<std::string, std::string>& files) {
  Tree tree = {{"work", "dir"}};
  for (const auto& [name, bytes] : files)
    tree["work/" + diskName(name)] = "file:" + bytes;
  return tree;
}

testing::AssertionResult ranAs(const RunResult& result, const Tree& left,
                               const Expected& expected) {
  std::string faults;
  if (result.out != expected.out) {
    faults += streamFault("stdout", result.out, expected.out);
  }
  if (result.err != expected.err) {
    faults += streamFault("stderr", result.err, expected.err);
  }
  if (result.status != expected.status) {
    faults += "\n  status " + std::to_string(result.status) + ", expected " +
              std::to_string(expected.status);
  }
  // Tree differences are appended after the stream and status differences, so one failure lists
  // all of them.
  const testing::AssertionResult tree = sameTree(left, expected.tree);
  if (!tree) faults += std::string("\n  ") + tree.message();
  if (faults.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the run differs:" << faults;
}

std::string blocksOf(const Pc98Disk& disk, int first, int last) {
  // last is inclusive: blocks 11..13 span bytes 11264 to 14335.
  const auto from =
      disk.blocks().begin() + first * static_cast<std::ptrdiff_t>(kBlock);
  const auto to =
      disk.blocks().begin() + (last + 1) * static_cast<std::ptrdiff_t>(kBlock);
  return std::string(from, to);
}

Record& sector(Image& image, int track, int r) {
  // Returns the first record with that R; tracks.at throws out_of_range itself when the track is
  // absent.
  for (Record& record : image.tracks.at(track).records) {
    if (record.r == r) return record;
  }
  throw std::out_of_range("no such sector");
}

TwoFiles::TwoFiles() {
  // Files fill from block 10: HELLO's 13 bytes pad to block 10 and DATA's 3072 bytes take blocks
  // 11 to 13, matching the START, END and SIZE values in the listing.
  disk.addFile("HELLO", text("hello, world\n"));
  disk.addFile("DATA", pattern(3 * kBlock, 7));
  listing = std::string(kRecognised) +
            "HELLO   START:000a  END:000a  SIZE:0400\n"
            "DATA    START:000b  END:000d  SIZE:0c00\n";
}

Tree TwoFiles::files() const {
  return workHolding(
      {{"HELLO", blocksOf(disk, 10, 10)}, {"DATA", blocksOf(disk, 11, 13)}});
}

bool straceTraces() {
  // Traces true, a command that cannot fail by itself, so a nonzero status can only come from
  // strace.
  return Sandbox().shell("exec strace -f -qq -o /dev/null true", {}).status ==
         0;
}

// LeakSanitizer cannot work under ptrace: off in a sanitizer build.
std::string underStrace(const std::string& straceOptions) {
  // ${ASAN_OPTIONS:+...:} adds the existing options and a colon only when they are set. exec
  // leaves no shell between runner and strace, -f follows child processes, and -o /dev/null
  // discards the trace so stderr holds only the tool's output.
  return "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
         "exec strace -f -qq -o /dev/null " +
         straceOptions + " \"$1\"";
}

}  // namespace d88test
