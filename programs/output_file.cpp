#include "programs/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

namespace wbmlt {
namespace {

namespace fs = std::filesystem;

// The temporary file that a signal must remove. A signal handler can use
// only what is already in memory, so its name lives in a fixed buffer.
char g_temporary[PATH_MAX];
volatile std::sig_atomic_t g_has_temporary = 0;

// The signals whose default action ends the process and that a user or the
// system sends to stop a run.
constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGXCPU, SIGXFSZ};

extern "C" void remove_temporary_and_stop(int signal_number) {
  if (g_has_temporary != 0) ::unlink(g_temporary);
  // The default action is back (SA_RESETHAND): end as the signal would have.
  ::raise(signal_number);
}

// Installs the handler once per process, leaving alone the signals that were
// ignored when the program started (as nohup and the file size sweep of the
// tests ask).
void install_stop_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int s : kStopSignals) {
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    ::sigaction(s, &action, nullptr);
  }
}

// Holds the stop signals back while the temporary file and its name change
// together.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kStopSignals) sigaddset(&set, s);
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~StopSignalsBlocked() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

 private:
  sigset_t old_{};
};

struct Destination {
  fs::path path;        // the file a write reaches, all links followed
  bool direct = false;  // a name of an open descriptor: write to it as named
};

// Follows the links of name (directories and the file itself) to where the
// written file lives, so that the temporary file goes into that directory
// and the rename replaces the file, not a link to it. A dangling link leads
// to the file it would create. A name that leads through /proc (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N) names an already open file rather than a place
// in a directory.
std::optional<Destination> destination_of(const char* name) {
  constexpr int kMaxLinks = 40;  // as the kernel allows before ELOOP
  fs::path p = name;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    if (!p.has_filename()) return std::nullopt;  // "dir/": not a file name
    std::error_code error;
    const fs::path directory = fs::canonical(p.has_parent_path() ? p.parent_path() : fs::path("."), error);
    if (error) return std::nullopt;
    if (directory == "/proc" || directory.string().starts_with("/proc/")) return Destination{name, true};
    const fs::path file = directory / p.filename();
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return Destination{file, false};
    const fs::path link = fs::read_symlink(file, error);
    if (error) return std::nullopt;
    p = link.is_absolute() ? link : directory / link;
  }
  return std::nullopt;
}

// Makes the temporary file beside destination with the mode and owner the
// written file would have had: those of the existing file, or those a new file
// gets from the umask. Returns its descriptor, or -1.
int make_temporary(const fs::path& destination, const struct stat* existing) {
  // Room for the suffix within the longest file name a directory takes.
  constexpr std::size_t kMaxBaseName = NAME_MAX - 16;
  std::string base = destination.filename().string();
  if (base.size() > kMaxBaseName) base.resize(kMaxBaseName);
  const std::string pattern = (destination.parent_path() / (base + ".tmp")).string() + "XXXXXX";
  if (pattern.size() >= sizeof g_temporary) return -1;
  install_stop_handlers();
  StopSignalsBlocked blocked;
  std::memcpy(g_temporary, pattern.c_str(), pattern.size() + 1);
  const int fd = ::mkstemp(g_temporary);
  if (fd < 0) return -1;
  g_has_temporary = 1;
  if (existing != nullptr) {
    // Only root may give the file away; anyone else keeps it as their own.
    if (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid()) {
      [[maybe_unused]] const int ignored = ::fchown(fd, existing->st_uid, existing->st_gid);
    }
    ::fchmod(fd, existing->st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  return fd;
}

void remove_temporary() noexcept {
  StopSignalsBlocked blocked;
  if (g_has_temporary != 0) ::unlink(g_temporary);
  g_has_temporary = 0;
}

}  // namespace

bool is_readable_input(std::FILE* input, struct stat& status) noexcept {
  if (::fstat(::fileno(input), &status) != 0) return false;
  return S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode);
}

OutputFile::Opened OutputFile::open(const char* name, const struct stat& input) {
  discard();
  struct stat existing {};
  const bool exists = ::stat(name, &existing) == 0;
  // A character device (/dev/null, a terminal) holds no data to lose.
  if (exists && existing.st_dev == input.st_dev && existing.st_ino == input.st_ino && !S_ISCHR(existing.st_mode)) {
    return Opened::same_as_input;
  }
  if (exists && S_ISDIR(existing.st_mode)) return Opened::failed;
  const std::optional<Destination> destination = destination_of(name);
  if (!destination) return Opened::failed;
  if (destination->direct || (exists && !S_ISREG(existing.st_mode))) {
    file_ = std::fopen(name, "wb");
    return file_ != nullptr ? Opened::ok : Opened::failed;
  }
  // A file that may not be written is not replaced either.
  if (exists && ::access(destination->path.c_str(), W_OK) != 0) return Opened::failed;
  const int fd = make_temporary(destination->path, exists ? &existing : nullptr);
  if (fd < 0) return Opened::failed;
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    ::close(fd);
    remove_temporary();
    return Opened::failed;
  }
  final_name_ = destination->path.string();
  return Opened::ok;
}

bool OutputFile::commit() noexcept {
  if (file_ == nullptr) return false;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (final_name_.empty()) return closed;
  bool renamed = false;
  {
    StopSignalsBlocked blocked;
    renamed = closed && std::rename(g_temporary, final_name_.c_str()) == 0;
    if (renamed) g_has_temporary = 0;
  }
  remove_temporary();
  final_name_.clear();
  return renamed;
}

void OutputFile::discard() noexcept {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!final_name_.empty()) remove_temporary();
  final_name_.clear();
}

}  // namespace wbmlt
