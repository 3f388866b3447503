#include "platform/temp_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/unique_fd.h"

namespace vellox {

namespace {

constexpr std::string_view kMarker = ".vellox-tmp-";

uint64_t random_part() {
  uint64_t r = 0;
  if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
    // No entropy yet (early boot): O_EXCL still refuses a planted name, the caller retries.
    static std::atomic<uint64_t> counter{0};
    r = (static_cast<uint64_t>(::getpid()) << 32) ^ ++counter ^ reinterpret_cast<uintptr_t>(&r);
  }
  return r;
}

// The process id a temporary name carries, or 0 when the name is not one of ours.
long owner_of(std::string_view name) {
  size_t at = name.rfind(kMarker);
  if (at == std::string_view::npos || name.front() != '.') return 0;
  std::string_view rest = name.substr(at + kMarker.size());
  long pid = 0;
  size_t i = 0;
  for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && pid < (1L << 31); ++i) pid = pid * 10 + (rest[i] - '0');
  if (i == 0) return 0;
  if (i == rest.size()) return pid;  // the older form without a random part
  if (rest[i] != '-' || i + 1 == rest.size()) return 0;
  for (++i; i < rest.size(); ++i) {
    char c = rest[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
  }
  return pid;
}

}  // namespace

std::string temporary_name(std::string_view label) {
  char tail[48];
  std::snprintf(tail, sizeof tail, "%ld-%016llx", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(random_part()));
  std::string name = ".";
  if (!label.empty()) {
    name += label;
    name += kMarker;
  } else {
    name += kMarker.substr(1);
  }
  return name + tail;
}

void remove_stale_temporaries(const char* folder) {
  UniqueFd dir(::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) remove_stale_temporaries(dir.get());
}

void remove_stale_temporaries(int dir_fd) {
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  const long self = ::getpid();
  while (dirent* item = ::readdir(dir)) {
    std::string_view name = item->d_name;
    long pid = owner_of(name);
    if (pid <= 0 || pid == self) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::fstatat(dir_fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(dir_fd, item->d_name, 0);
  }
  ::closedir(dir);
}

int open_unnamed(int at, const char* folder, mode_t mode) {
  // An unnamed file is named through /proc where linking its descriptor directly is refused
  // (older kernels, without the privilege), so without /proc it might never get its name.
  static const bool proc_links = ::access("/proc/self/fd", X_OK) == 0;
  if (!proc_links) {
    errno = EOPNOTSUPP;
    return -1;
  }
  int fd = ::openat(at, folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  // Older kernels and file systems without O_TMPFILE refuse it in one of these ways.
  if (fd < 0 && (errno == EISDIR || errno == EINVAL || errno == ENOENT)) errno = EOPNOTSUPP;
  return fd;
}

bool link_unnamed(int fd, int dir_fd, const char* name) {
  // Linking the descriptor itself is the cheaper way; once refused, the /proc path is used.
  static std::atomic<bool> empty_path_refused{false};
  if (!empty_path_refused.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", dir_fd, name, AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM) return false;
    empty_path_refused.store(true, std::memory_order_relaxed);
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), dir_fd, name, AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace vellox
