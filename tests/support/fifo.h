// FIFOs for the tests that prove no open waits on one (POSIX only: Windows
// has no FIFO in the file system).
#pragma once

#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

namespace dbup::testing {

inline bool MakeFifo(const std::string& path) {
  return ::mkfifo(path.c_str(), 0644) == 0;
}

// Runs fn on a thread of its own; true when it ends within the limit. When
// it does not, the FIFO is opened from both ends and closed again, which
// releases a call stuck opening or reading it, so the test fails instead of
// hanging.
template <typename Fn>
bool EndsWithoutAWriter(const std::string& fifo, Fn fn,
                        std::chrono::seconds limit = std::chrono::seconds(10)) {
  std::future<void> done = std::async(std::launch::async, fn);
  if (done.wait_for(limit) == std::future_status::ready) return true;
  int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
  done.wait();
  return false;
}

}  // namespace dbup::testing

#endif  // _WIN32
