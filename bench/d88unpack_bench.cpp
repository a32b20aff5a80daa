// Times d88unpack as a whole process beside a floor, the least work that
// reads the same image, and prints the figures. The images come from the
// test image builder: realistic 2HD disks (77 x 2 x 8 sectors of 1024 bytes,
// 100 files of about 7 KiB, the sectors in order or interleaved) beside
// floor.c, which reads the image with one read() and writes the same files;
// and crafted images of 32 and 256 MiB whose tracks are one chain of records
// with counts that end no walk, beside cat IMAGE > /dev/null, the floor of
// reading the image once. Then d88repack, putting one changed file of the
// bundled sample back, beside cp IMAGE NEW-IMAGE, the floor of writing the
// new image.
//
// Runs alternate between the floor and the program, each in a directory of
// its own, emptied before every run (but in one row, which writes over the
// files of the run before), with stdout and stderr on /dev/null. Times are
// medians of the wall time from fork to reaped, peak RSS the largest
// ru_maxrss (wait4) of the program's runs; the system calls and bytes read
// on the image come from one run under strace -f.
//
//   d88unpack_bench [--tool PATH] [--repack PATH] [--runs N] [--only TEXT]
//
// --tool, --repack: another build of d88unpack or d88repack, an older one
// say; --runs: runs of each crafted image (default 5; the realistic ones and
// d88repack's run 101 times); --only: just the rows whose label holds
// TEXT.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "testing/d88_builder.h"

namespace {

namespace fs = std::filesystem;

struct Run {
  double seconds = 0;
  long rssKiB = 0;
};

// Runs `child` in a forked process in dir, stdout and stderr on /dev/null.
// Forked, not spawned in the parent's address space, so that the ru_maxrss
// of a program it starts counts the program's own pages; the parent stays
// small for that reason too, and writes the images in a child.
template <typename Child>
Run inChild(const fs::path& dir, Child child) {
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0 && dup2(null, 1) >= 0 && dup2(null, 2) >= 0 &&
        chdir(dir.c_str()) == 0) {
      child();
    }
    _exit(0);
  }
  struct rusage usage {};
  while (pid > 0 && wait4(pid, nullptr, 0, &usage) < 0 && errno == EINTR) {
  }
  const std::chrono::duration<double> took =
      std::chrono::steady_clock::now() - start;
  return {took.count(), usage.ru_maxrss};
}

Run run(const std::vector<std::string>& args, const fs::path& dir) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  return inChild(dir, [&argv] { execvp(argv[0], argv.data()); });
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Calls {
  long calls = 0;  // -1: the log shows no open of the file
  long long bytesRead = 0;
};

// The system calls in an strace log on the file `path`, from the open that
// returned its descriptor to its close; and the bytes they read.
Calls callsOn(const fs::path& log, const std::string& path) {
  Calls calls{-1, 0};
  std::ifstream in(log);
  std::string descriptor;  // of the file while it is open
  std::string line;
  while (std::getline(in, line)) {
    // PID NAME(FIRST, ...) = RESULT, the PID padded with spaces
    const std::size_t name = line.find_first_not_of(' ', line.find(' '));
    const std::size_t paren = line.find('(');
    const std::size_t equals = line.rfind(" = ");
    if (name > paren || paren == std::string::npos ||
        equals == std::string::npos) {
      continue;
    }
    const std::string call = line.substr(name, paren - name);
    const std::string first =
        line.substr(paren + 1, line.find_first_of(",)", paren) - paren - 1);
    const std::string result = line.substr(equals + 3);
    if (call == "openat" && line.find('"' + path + '"') != std::string::npos) {
      descriptor = result.substr(0, result.find(' '));
      calls.calls = std::max(0L, calls.calls);
    } else if (descriptor.empty() || first != descriptor) {
      continue;
    }
    ++calls.calls;
    if (call == "read" || call == "pread64") {
      calls.bytesRead +=
          std::max(0LL, std::strtoll(result.c_str(), nullptr, 10));
    }
    if (call == "close") descriptor.clear();
  }
  return calls;
}

struct Bench {
  std::string tool = D88UNPACK_TOOL_PATH;
  std::string repack = D88REPACK_TOOL_PATH;
  int craftedRuns = 5;
  std::string only;
  fs::path scratch;

  bool wants(const std::string& label) const {
    return label.find(only) != std::string::npos;
  }
};

// The directory a program runs in: emptied first, untimed, unless the files
// of the run before are to stay.
const fs::path& workDir(const fs::path& dir, bool keepFiles) {
  if (!keepFiles) {
    fs::remove_all(dir);
    fs::create_directory(dir);
  }
  return dir;
}

// Times the program (its arguments in `program`) beside the floor, prints
// the row and returns the program's median. Before each run, untimed,
// `ready` makes the run's directory ready.
double measure(const Bench& bench, const char* label, const fs::path& image,
               const std::vector<std::string>& program,
               const std::vector<std::string>& floor, int runs,
               const std::function<void(const fs::path&)>& ready) {
  const fs::path toolDir = bench.scratch / "tool";
  const fs::path floorDir = bench.scratch / "floor";
  const auto readyRun = [&](const std::vector<std::string>& args,
                            const fs::path& dir) {
    ready(dir);
    return run(args, dir);
  };
  // A first run of each, untimed.
  long rss = readyRun(program, toolDir).rssKiB;
  readyRun(floor, floorDir);
  std::vector<double> toolTimes;
  std::vector<double> floorTimes;
  for (int i = 0; i < runs; ++i) {
    floorTimes.push_back(readyRun(floor, floorDir).seconds);
    const Run timed = readyRun(program, toolDir);
    toolTimes.push_back(timed.seconds);
    rss = std::max(rss, timed.rssKiB);
  }
  const fs::path log = bench.scratch / "strace.log";
  std::vector<std::string> traced = {"strace", "-f", "-qq", "-s",
                                     "0",      "-o", log,   "--"};
  traced.insert(traced.end(), program.begin(), program.end());
  readyRun(traced, toolDir);
  const Calls calls = callsOn(log, image);
  const double toolMedian = median(toolTimes);
  const double floorMedian = median(floorTimes);
  std::printf("%-44s %5.1f %10.1f %9.1f %6.2f %5.1f %8ld %12lld\n", label,
              static_cast<double>(fs::file_size(image)) / (1 << 20),
              toolMedian * 1e3, floorMedian * 1e3, toolMedian / floorMedian,
              static_cast<double>(rss) / 1024, calls.calls, calls.bytesRead);
  std::fflush(stdout);
  return toolMedian;
}

// Times d88unpack on the image beside the floor program. Each run writes
// into an empty directory, or, with overFiles, over the files of the run
// before: replacing a file costs d88unpack a rename, which keeps the old
// file whole if the write fails, where the floor rewrites it in place.
double measure(const Bench& bench, const char* label, const fs::path& image,
               const std::string& floorProgram, int runs,
               bool overFiles = false) {
  return measure(bench, label, image, {bench.tool, image},
                 {floorProgram, image}, runs,
                 [overFiles](const fs::path& dir) { workDir(dir, overFiles); });
}

void realistic(const Bench& bench, const char* label, bool interleaved,
               bool overFiles = false) {
  if (!bench.wants(label)) return;
  const fs::path image = bench.scratch / "realistic.d88";
  inChild(bench.scratch, [&] {
    d88test::Pc98Disk disk(8);
    disk.diskName = "BENCH 2HD";
    if (interleaved) disk.interleave = {1, 4, 7, 2, 5, 8, 3, 6};
    for (int i = 0; i < 100; ++i) {
      disk.addFile("FILE" + std::to_string(100 + i).substr(1),
                   d88test::pattern(7000, static_cast<std::uint32_t>(i)));
    }
    d88test::writeFile(image, d88test::build(disk.toImage()));
  });
  measure(bench, label, image, D88UNPACK_FLOOR_PATH, 101, overFiles);
}

// Where the track entries point: all at the chain's first record; spread
// evenly along the chain in track order, backwards or shuffled (track t at
// place 97 t mod 164); or taking turns between two or three places a whole
// walk (65,536 records) apart, where the chain is that long.
enum class Entries {
  kFirst,
  kAlong,
  kBackwards,
  kShuffled,
  kAlternating,
  kCycling
};

struct Kind {
  const char* label;
  std::size_t dataBytes;
  Entries entries;
};

constexpr Kind kKinds[] = {
    {"1-byte records, entries at the first", 1, Entries::kFirst},
    {"1000-byte records, entries at the first", 1000, Entries::kFirst},
    {"65,000-byte records, entries at the first", 65000, Entries::kFirst},
    {"1000-byte records, entries along the chain", 1000, Entries::kAlong},
};

// Layouts built against what the reader holds, one walk of 65,536 records:
// what they cost shows where that ends.
constexpr Kind kAgainstTheCache[] = {
    {"1000-byte records, entries backwards", 1000, Entries::kBackwards},
    {"1000-byte records, entries shuffled", 1000, Entries::kShuffled},
    {"2032-byte records, entries alternating", 2032, Entries::kAlternating},
    {"2032-byte records, entries cycling among 3", 2032, Entries::kCycling},
};

std::vector<std::int64_t> entries(Entries kind, std::int64_t records) {
  std::vector<std::int64_t> starts;
  for (std::int64_t t = 0; kind != Entries::kFirst && t < 164; ++t) {
    const std::int64_t place = kind == Entries::kBackwards  ? 163 - t
                               : kind == Entries::kShuffled ? t * 97 % 164
                                                            : t;
    const std::int64_t turns = kind == Entries::kAlternating ? 2
                               : kind == Entries::kCycling   ? 3
                                                             : 0;
    starts.push_back(
        turns > 0 ? t % turns * std::min<std::int64_t>(65536, records / turns)
                  : place * (records / 164));
  }
  return starts;
}

void crafted(const Bench& bench, const Kind& kind) {
  if (!bench.wants(kind.label)) return;
  const fs::path image = bench.scratch / "crafted.d88";
  double seconds[2] = {};
  for (int big = 0; big < 2; ++big) {
    const std::int64_t mib = big == 0 ? 32 : 256;
    const std::int64_t bytes = mib << 20;
    const auto records =
        (bytes - 0x2B0) / static_cast<std::int64_t>(16 + kind.dataBytes);
    inChild(bench.scratch, [&] {
      d88test::writeChainImage(image, kind.dataBytes, bytes,
                               entries(kind.entries, records));
    });
    seconds[big] = measure(bench, kind.label, image, "cat", bench.craftedRuns);
  }
  fs::remove(image);
  std::printf("%44s 256 MiB / 32 MiB: %.1f\n", "", seconds[1] / seconds[0]);
}

// d88repack putting back one file of the sample, changed as a user would
// change it (MEMO, one byte), beside cp of the image: both write the new
// image into an emptied directory, which holds the changed file.
void repackOneFile(const Bench& bench) {
  const char* label = "d88repack: the sample, one file changed";
  if (!bench.wants(label)) return;
  const fs::path image = D88UNPACK_SAMPLE_IMAGE;
  const fs::path extracted = bench.scratch / "sample";
  run({bench.tool, image}, workDir(extracted, false));
  std::ifstream in(extracted / "MEMO", std::ios::binary);
  std::string memo{std::istreambuf_iterator<char>(in),
                   std::istreambuf_iterator<char>()};
  if (memo.empty()) {
    std::fprintf(stderr, "d88unpack_bench: the sample has no MEMO\n");
    return;
  }
  memo[0] = memo[0] == 'X' ? 'Y' : 'X';
  std::printf("d88repack, beside cp IMAGE NEW-IMAGE:\n");
  measure(bench, label, image, {bench.repack, image, "new.d88", "MEMO"},
          {"cp", image, "new.d88"}, 101, [&](const fs::path& dir) {
            std::ofstream(workDir(dir, false) / "MEMO", std::ios::binary)
                << memo;
          });
}

}  // namespace

int main(int argc, char** argv) {
  Bench bench;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 == argc || (option != "--tool" && option != "--repack" &&
                          option != "--runs" && option != "--only")) {
      std::fprintf(stderr,
                   "usage: d88unpack_bench [--tool PATH] [--repack PATH]"
                   " [--runs N] [--only TEXT]\n");
      return 2;
    }
    if (option == "--tool") bench.tool = fs::absolute(argv[i + 1]);
    if (option == "--repack") bench.repack = fs::absolute(argv[i + 1]);
    if (option == "--only") bench.only = argv[i + 1];
    if (option == "--runs") {
      bench.craftedRuns =
          std::max(1, static_cast<int>(std::strtol(argv[i + 1], nullptr, 10)));
    }
  }
  std::string scratch =
      (fs::temp_directory_path() / "d88unpack_bench.XXXXXX").string();
  if (mkdtemp(scratch.data()) == nullptr) {
    std::perror("d88unpack_bench: mkdtemp");
    return 1;
  }
  bench.scratch = scratch;

  std::printf(
      "%s\n%s\nmedians of 101 runs (realistic, d88repack) or %d (crafted),"
      " the floor alternating; times in ms\n\n",
      bench.tool.c_str(), bench.repack.c_str(), bench.craftedRuns);
  std::printf("%-44s %5s %10s %9s %6s %5s %8s %12s\n", "image", "MiB",
              "d88unpack", "floor", "ratio", "RSS", "calls", "bytes read");
  realistic(bench, "realistic 2HD, in order (floor.c)", false);
  realistic(bench, "realistic 2HD, interleaved (floor.c)", true);
  realistic(bench, "realistic 2HD, in order, over its files", false, true);
  std::printf("crafted, beside cat IMAGE > /dev/null:\n");
  for (const Kind& kind : kKinds) crafted(bench, kind);
  std::printf("crafted against what the reader holds, beside cat:\n");
  for (const Kind& kind : kAgainstTheCache) crafted(bench, kind);
  repackOneFile(bench);
  fs::remove_all(bench.scratch);
  return 0;
}
