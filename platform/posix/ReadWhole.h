// Reading a small file whole (files under /proc), with plain calls: a file
// stream would bring the C++ locale machinery into every program, and each
// request would pay for relocating it at start. Internal to the platform layer.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace qv::platform {

// The file's bytes; "" when it cannot be opened.
inline std::string ReadWholeFile(const char* nativePath) {
  std::string all;
  const int fd = ::open(nativePath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return all;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return all;
}

}  // namespace qv::platform
