// d88repack: puts changed files back into a copy of a D88 disk image.
#include <csignal>

#include "app/repack_driver.h"

int main(int argc, char** argv) {
  // Past a file-size limit a write then fails with EFBIG, which is reported
  // and cleaned up, instead of the signal ending the run inside the new
  // image.
  std::signal(SIGXFSZ, SIG_IGN);
  // Output nobody reads makes a write fail with EPIPE, which is reported,
  // instead of the signal ending the run.
  std::signal(SIGPIPE, SIG_IGN);
  return runRepack(argc, argv);
}
