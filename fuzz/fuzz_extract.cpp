// The whole run of the tool on arbitrary bytes as the image file, through the
// driver's own code: open, select image 0, the media check, disk assembly and
// the directory walk, which writes the entries' files into the working
// directory. After each input the image must be unchanged and nothing may
// have been written outside that directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/driver.h"
#include "fuzz/fuzz_workdir.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzing::quietTargetOutput(argc, argv);
  fuzzing::createWorkDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzzing::enterWorkDir();
  fuzzing::writeImage(data, size);
  // The driver takes the argument vector a process gets: writable strings.
  static char tool[] = "d88unpack";
  static char image[sizeof fuzzing::kImageName];
  std::memcpy(image, fuzzing::kImageName, sizeof image);
  char* argv[] = {tool, image, nullptr};
  const int status = runDriver(2, argv);
  if (status != 0 && status != 1) std::abort();
  fuzzing::checkAndClean(data, size);
  fuzzing::leaveWorkDir();
  return 0;
}
