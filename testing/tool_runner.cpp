// The runner's parts that are the same on every platform; the rest is in
// tool_runner_posix.cpp and tool_runner_win32.cpp.
#include "testing/tool_runner.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "testing/tool_runner_platform.h"

namespace d88test {

namespace fs = std::filesystem;

namespace {

std::string readPath(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + fromFsPath(path));
  // A block at a time: a character at a time takes seconds for the images
  // of a megabyte and more that the tests read, in a Debug build with the
  // sanitizers.
  std::string bytes;
  std::vector<char> block(std::size_t{1} << 16);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) ||
         in.gcount() > 0) {
    bytes.append(block.data(), static_cast<std::size_t>(in.gcount()));
  }
  return bytes;
}

void addTree(const fs::path& dir, const std::string& prefix,
             std::map<std::string, std::string>& tree) {
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    const std::string name = prefix + fromFsPath(entry.path().filename());
    std::string target;
    switch (platform::entryType(entry.path(), &target)) {
      case platform::EntryType::kFile:
        tree[name] = "file:" + readPath(entry.path());
        break;
      case platform::EntryType::kDirectory:
        tree[name] = "dir";
        addTree(entry.path(), name + "/", tree);
        break;
      case platform::EntryType::kLink:
        tree[name] = "link:" + target;
        break;
      case platform::EntryType::kOther:
        tree[name] = "other";
        break;
    }
  }
}

}  // namespace

// std::filesystem reads and writes char8_t strings as UTF-8 on Windows and
// as the bytes they hold on POSIX: the runner's own convention.
fs::path fsPath(const std::string& path) {
  return fs::path(std::u8string(path.begin(), path.end()));
}

std::string fromFsPath(const fs::path& path) {
  const std::u8string name = path.generic_u8string();
  return std::string(name.begin(), name.end());
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Make everything removable first: a test may leave a read-only folder.
  fs::permissions(rootPath, fs::perms::owner_all, fs::perm_options::add,
                  ignored);
  fs::remove_all(rootPath, ignored);
}

std::vector<std::string> ScratchDir::list() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fsPath(root))) {
    names.push_back(fromFsPath(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> tree;
  addTree(fsPath(root), "", tree);
  return tree;
}

std::string readFile(const std::string& path) { return readPath(fsPath(path)); }

std::string toolPath() {
  constexpr std::string_view kPath = D88UNPACK_TOOL_PATH;
  if (kPath.empty()) throw std::logic_error("this build has no d88unpack");
  return buildPath(std::string(kPath));
}

std::string repackPath() {
  constexpr std::string_view kPath = D88REPACK_TOOL_PATH;
  if (kPath.empty()) throw std::logic_error("this build has no d88repack");
  return buildPath(std::string(kPath));
}

}  // namespace d88test
