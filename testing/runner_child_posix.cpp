// The runner's test child on POSIX: main, and write(2) for the streams.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "testing/runner_child.h"

namespace d88test::child {

bool writeStream(int stream, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote =
        ::write(stream, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace d88test::child

int main(int argc, char** argv) {
  // Past a file-size limit a write then fails, which the child reports.
  signal(SIGXFSZ, SIG_IGN);
  return d88test::child::run(std::vector<std::string>(argv, argv + argc));
}
