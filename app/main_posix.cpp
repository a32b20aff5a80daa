// d88unpack: lists and extracts the files of a PC-98 disk stored in a D88
// image file.
#include <csignal>

#include "app/driver.h"

int main(int argc, char** argv) {
  // Past a file-size limit a write then fails with EFBIG, which is reported
  // and cleaned up, instead of the signal ending the run inside a file.
  std::signal(SIGXFSZ, SIG_IGN);
  // A listing nobody reads (d88unpack IMAGE | head -1) makes a write fail
  // with EPIPE, which is reported once every file is written, instead of the
  // signal ending the run halfway through the disk.
  std::signal(SIGPIPE, SIG_IGN);
  return runDriver(argc, argv);
}
