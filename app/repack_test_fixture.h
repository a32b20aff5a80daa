// What the end-to-end tests of d88repack share: the disk most of them start
// from, the files a run puts back, and the tree a run leaves.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/end_to_end.h"

namespace repacktest {

using d88test::Bytes;
using d88test::kBlock;
using d88test::Pc98Disk;
using d88test::RunResult;
using d88test::Sandbox;
using d88test::Tree;

// The new image's name, in the work directory.
inline constexpr const char* kNew = "new.d88";

// A FILE of a run: its path relative to the work directory ("" for none
// written: the path names no file) and its bytes.
struct FileArg {
  std::string path;
  Bytes bytes;
  bool written = true;
};

// The bytes padded with zeros to whole blocks, as a file is put back.
inline Bytes padded(Bytes bytes) {
  bytes.resize((bytes.size() + kBlock - 1) / kBlock * kBlock, 0);
  return bytes;
}

// README at blocks 10-11, POEM 12, MEMO 13-17, TAIL 20-21 (entries 0 to 3);
// 18, 19 and 22 on are free.
inline Pc98Disk baseDisk() {
  Pc98Disk disk;
  disk.addFile("README", d88test::pattern(2 * kBlock - 100, 1));
  disk.addFile("POEM", d88test::text("roses are red\n"));
  disk.addFile("MEMO", d88test::pattern(5 * kBlock, 3));
  disk.addEntry("TAIL", 20, 21);
  disk.putBlocks(20, d88test::pattern(2 * kBlock, 4));
  return disk;
}

// Writes the FILEs into the work directory and runs d88repack IMAGE
// NEW-IMAGE FILE... there.
inline RunResult repackFiles(const Sandbox& box, const std::string& image,
                             const std::vector<FileArg>& files,
                             const std::string& newImage = kNew) {
  std::vector<std::string> args = {image, newImage};
  for (const FileArg& file : files) {
    if (file.written) {
      const std::filesystem::path path =
          d88test::fsPath(box.work + "/" + file.path);
      std::filesystem::create_directories(path.parent_path());
      d88test::writeFile(box.work + "/" + file.path, file.bytes);
    }
    args.push_back(file.path);
  }
  return box.repack(args);
}

// The tree of a work directory holding the FILEs written (and the folders
// they are in) and, unless it is empty, the new image.
inline Tree holding(const std::vector<FileArg>& files, const Bytes& newImage,
                    const std::string& newName = kNew) {
  Tree tree = {{"work", "dir"}};
  for (const FileArg& file : files) {
    if (!file.written) continue;
    for (std::size_t slash = file.path.find('/'); slash != std::string::npos;
         slash = file.path.find('/', slash + 1)) {
      tree["work/" + file.path.substr(0, slash)] = "dir";
    }
    tree["work/" + file.path] = "file:" + d88test::str(file.bytes);
  }
  if (!newImage.empty())
    tree["work/" + newName] = "file:" + d88test::str(newImage);
  return tree;
}

}  // namespace repacktest
