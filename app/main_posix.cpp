// d88unpack: lists and extracts the files of a PC-98 disk stored in a D88
// image file.
#include <csignal>

#include "app/driver.h"

int main(int argc, char** argv) {
  // Past a file-size limit a write then fails with EFBIG, which is reported
  // and cleaned up, instead of the signal ending the run inside a file.
  std::signal(SIGXFSZ, SIG_IGN);
  return runDriver(argc, argv);
}
