// What the end-to-end tests share: a sandbox to run the built d88unpack or
// d88repack in, the tree it leaves, and one check of everything a run shows
// (its standard output and error, its status and the files around its work
// directory).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "testing/d88_builder.h"
#include "testing/tool_runner.h"

namespace d88test {

inline constexpr std::size_t kBlock = 1024;

std::string str(std::initializer_list<unsigned char> bytes);
std::string str(const Bytes& bytes);

// A directory tree as snapshot describes it.
using Tree = std::map<std::string, std::string>;

// Compares two trees entry by entry and names each difference, with the
// first differing byte of a file, instead of printing whole files.
testing::AssertionResult sameTree(const Tree& actual, const Tree& expected);

// The program a run starts.
enum class Tool { kUnpack, kRepack };
std::string pathOf(Tool tool);

// A run's world: root holds the work directory "work" and whatever a test
// puts beside it; the image lives in a directory of its own unless a test
// places it in the work directory.
struct Sandbox {
  ScratchDir root;
  ScratchDir images;
  std::string work = root.file("work");

  Sandbox();

  std::string writeImage(const Bytes& bytes) const;

  RunResult run(const std::vector<std::string>& args,
                std::int64_t fileSizeLimit = -1,
                Tool tool = Tool::kUnpack) const;
  RunResult repack(const std::vector<std::string>& args,
                   std::int64_t fileSizeLimit = -1) const {
    return run(args, fileSizeLimit, Tool::kRepack);
  }

  RunResult extract(const Image& image) const;

  // Runs a POSIX shell script in the work directory, for what a user does
  // with pipes and redirections; $1 is the tool and args follow as $2...
  RunResult shell(const std::string& script,
                  const std::vector<std::string>& args,
                  const RunOptions& base = {}, Tool tool = Tool::kUnpack) const;

  // Runs d88unpack on image, or the tool on args, under strace, whose
  // options make a chosen system call fail or bring a signal; $2... are the
  // image or the args there.
  RunResult runTraced(const std::string& straceOptions,
                      const std::string& image) const;
  RunResult runTraced(const std::string& straceOptions,
                      const std::vector<std::string>& args, Tool tool) const;

  Tree tree() const { return snapshot(root.path()); }
};

// The tree of a work directory holding exactly these files, by the entries'
// raw names (the names they get on this system in the tree).
Tree workHolding(const std::map<std::string, std::string>& files);

// Everything a run shows.
struct Expected {
  std::string out;
  std::string err;
  int status;
  Tree tree;  // what the sandbox's root holds afterwards
};

// Whether the run printed exactly out and err, ended with status and left
// exactly tree (as found after the run): names each difference.
testing::AssertionResult ranAs(const RunResult& result, const Tree& left,
                               const Expected& expected);

// Blocks first..last of a disk as the builder laid them out.
std::string blocksOf(const Pc98Disk& disk, int first, int last);

// Sector r of a track of the image; throws when there is none.
Record& sector(Image& image, int track, int r);

// A small disk with two files, for runs that are about where the image
// comes from or how a run ends rather than about the disk.
struct TwoFiles {
  Pc98Disk disk;
  std::string listing;
  TwoFiles();
  Tree files() const;
};

// Whether strace can trace a process here (a container may forbid it).
bool straceTraces();

// The start of a shell command that runs the tool ($1) under strace with
// these options; the tool's arguments follow it.
std::string underStrace(const std::string& straceOptions);

}  // namespace d88test

// A test of a POSIX facility (the shell, FIFOs, symbolic links, devices,
// file-size limits) skips itself on other systems, and a test of a Windows
// rule on POSIX.
#define SKIP_UNLESS_POSIX(facility) \
  if (!d88test::isPosix()) GTEST_SKIP() << (facility) << " is POSIX only"
#define SKIP_UNLESS_WINDOWS(rule) \
  if (d88test::isPosix()) GTEST_SKIP() << (rule) << " is Windows' own"

// strace runs the tool with a system call made to fail or a signal sent at
// a chosen call; a container may forbid tracing.
#define SKIP_UNLESS_STRACE_TRACES() \
  if (!d88test::straceTraces())     \
  GTEST_SKIP() << "No strace here, or it cannot trace processes"
