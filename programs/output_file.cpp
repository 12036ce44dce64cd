#include "programs/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

namespace wbmlt {
namespace {

namespace fs = std::filesystem;

// The temporary files that exist right now, for the signal handlers: fixed
// storage (a handler can use only what is already in memory), written only
// with the stop signals held, read by the handlers with nothing but unlink().
struct TemporarySlot {
  std::array<char, PATH_MAX> path{};
  volatile std::sig_atomic_t used = 0;
};
std::array<TemporarySlot, 16> g_temporaries;

// The signals whose default action ends the process and that a user or the
// system sends to stop a run.
constexpr std::array<int, 7> kStopSignals = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGXCPU, SIGXFSZ};

extern "C" void remove_temporaries_and_stop(int signal_number) {
  for (const TemporarySlot& slot : g_temporaries) {
    if (slot.used != 0) ::unlink(slot.path.data());
  }
  // The default action is back (SA_RESETHAND): end as the signal would have.
  ::raise(signal_number);
}

// Installs the handler once per process, leaving alone the signals that were
// ignored when the program started (as nohup asks, or a harness that wants
// EFBIG instead of SIGXFSZ).
void install_stop_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int s : kStopSignals) {
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    ::sigaction(s, &action, nullptr);
  }
}

// Holds the stop signals back while a temporary file and its record change
// together (made, renamed, removed).
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kStopSignals) sigaddset(&set, s);
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~StopSignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t old_{};
};

mode_t new_file_mode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

}  // namespace

std::optional<Destination> destination_of(const char* name) {
  constexpr int kMaxLinks = 40;  // as the kernel allows before ELOOP
  fs::path p = name;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    if (!p.has_filename()) {  // "dir/": not a file name
      errno = EISDIR;
      return std::nullopt;
    }
    std::error_code error;
    const fs::path directory = fs::canonical(p.has_parent_path() ? p.parent_path() : fs::path("."), error);
    if (error) {
      errno = error.value();
      return std::nullopt;
    }
    if (directory == "/proc" || directory.string().starts_with("/proc/")) return Destination{name, true};
    const fs::path file = directory / p.filename();
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return Destination{file, false};
    const fs::path link = fs::read_symlink(file, error);
    if (error) {
      errno = error.value();
      return std::nullopt;
    }
    p = link.is_absolute() ? link : directory / link;
  }
  errno = ELOOP;
  return std::nullopt;
}

std::optional<OutputRoute> route_output(const char* name) {
  OutputRoute route;
  struct stat status {};
  if (::stat(name, &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      errno = EISDIR;
      return std::nullopt;
    }
    route.existing = status;
  } else if (errno != ENOENT) {
    return std::nullopt;
  }
  std::optional<Destination> destination = destination_of(name);
  if (!destination) return std::nullopt;
  route.destination = std::move(*destination);
  return route;
}

int TemporaryFile::create(const fs::path& target, const struct stat* existing) {
  remove();
  if (existing != nullptr && ::access(target.c_str(), W_OK) != 0) return -1;
  // Room for the dot and the suffix within the longest name a directory takes.
  constexpr std::size_t kMaxBaseName = NAME_MAX - 16;
  std::string base = target.filename().string();
  if (base.size() > kMaxBaseName) base.resize(kMaxBaseName);
  std::string pattern = (target.parent_path() / ("." + base + ".wbmlt-XXXXXX")).string();
  install_stop_handlers();
  const StopSignalsHeld held;
  std::size_t slot = 0;
  while (slot < g_temporaries.size() && g_temporaries[slot].used != 0) ++slot;
  if (slot == g_temporaries.size() || pattern.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  std::memcpy(g_temporaries[slot].path.data(), pattern.c_str(), pattern.size() + 1);
  g_temporaries[slot].used = 1;
  slot_ = static_cast<int>(slot);
  path_ = std::move(pattern);
  target_ = target;
  if (existing != nullptr) {
    mode_ = static_cast<mode_t>(existing->st_mode & 07777);
    owner_ = existing->st_uid;
    group_ = existing->st_gid;
  } else {
    mode_ = new_file_mode();
    owner_.reset();
  }
  return fd;
}

bool TemporaryFile::finish(int fd) const noexcept {
  // Only root may give the file away; anyone else keeps it as their own.
  if (owner_ && (*owner_ != ::geteuid() || group_ != ::getegid())) {
    [[maybe_unused]] const int ignored = ::fchown(fd, *owner_, group_);
  }
  return ::fchmod(fd, mode_) == 0 && ::fsync(fd) == 0;
}

bool TemporaryFile::put_in_place(bool no_replace) noexcept {
  if (slot_ < 0) return false;
  const StopSignalsHeld held;  // the name and the record change together
  int renamed = 0;
  if (no_replace) {
    renamed = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the flag: a hard link fails as well when the name exists.
      renamed = ::link(path_.c_str(), target_.c_str());
      if (renamed == 0) ::unlink(path_.c_str());
    }
  } else {
    renamed = ::rename(path_.c_str(), target_.c_str());
  }
  if (renamed != 0) return false;
  g_temporaries[static_cast<std::size_t>(slot_)].used = 0;
  slot_ = -1;
  return true;
}

void TemporaryFile::remove() noexcept {
  if (slot_ < 0) return;
  const StopSignalsHeld held;
  ::unlink(path_.c_str());
  g_temporaries[static_cast<std::size_t>(slot_)].used = 0;
  slot_ = -1;
}

bool is_readable_input(std::FILE* input, struct stat& status) noexcept {
  if (::fstat(::fileno(input), &status) != 0) return false;
  return S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode);
}

OutputFile::Opened OutputFile::open(const char* name, const struct stat& input) {
  discard();
  const std::optional<OutputRoute> route = route_output(name);
  if (!route) return Opened::failed;
  if (route->existing && same_data_file(*route->existing, input)) return Opened::same_as_input;
  if (route->direct()) {
    file_ = std::fopen(name, "wb");
    return file_ != nullptr ? Opened::ok : Opened::failed;
  }
  const int fd = temporary_.create(route->destination.path, route->existing ? &*route->existing : nullptr);
  if (fd < 0) return Opened::failed;
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    ::close(fd);
    temporary_.remove();
    return Opened::failed;
  }
  return Opened::ok;
}

bool OutputFile::commit() noexcept {
  if (file_ == nullptr) return false;
  bool ok = std::fflush(file_) == 0;
  if (temporary_.exists()) ok = ok && temporary_.finish(::fileno(file_));
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  if (!temporary_.exists()) return ok;
  ok = ok && temporary_.put_in_place(false);
  temporary_.remove();
  return ok;
}

void OutputFile::discard() noexcept {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  temporary_.remove();
}

}  // namespace wbmlt
