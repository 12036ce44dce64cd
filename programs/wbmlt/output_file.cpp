#include "programs/wbmlt/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "programs/wbmlt/tool_error.h"

namespace wbmlt::tool {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBufferBytes = 64 * 1024;

// The temporary files that exist right now, for the signal handlers: fixed
// storage, written only outside the handlers, read by them with nothing but
// unlink().
struct TemporarySlot {
  std::array<char, PATH_MAX> path{};
  volatile sig_atomic_t used = 0;
};
std::array<TemporarySlot, 16> g_temporaries;

constexpr std::array<int, 7> kStopSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU, SIGXFSZ};

// Holds the stop signals back while a temporary file and its record in the
// registry change together (made, renamed, removed).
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

extern "C" void remove_temporaries_and_die(int signal_number) {
  for (const TemporarySlot& slot : g_temporaries) {
    if (slot.used != 0) ::unlink(slot.path.data());
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// The signals that stop a run: each removes the temporary files first, then
// ends the process as it would have ended. A signal the caller set to be
// ignored (nohup, or a harness that wants EFBIG instead of SIGXFSZ) stays
// ignored.
void install_signal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int signal_number : kStopSignals) {
    struct sigaction old {};
    if (::sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_die;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
}

// Makes a temporary file from pattern (mkstemp's) and records it for the
// signal handlers, with the signals held so that none comes between the two.
// Returns the descriptor and the slot, or -1 and errno.
std::pair<int, int> make_temporary(std::string& pattern) {
  install_signal_handlers();
  const StopSignalsHeld held;
  std::size_t slot = 0;
  while (slot < g_temporaries.size() && g_temporaries[slot].used != 0) ++slot;
  if (slot == g_temporaries.size() || pattern.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return {-1, -1};
  }
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return {-1, -1};
  std::memcpy(g_temporaries[slot].path.data(), pattern.c_str(), pattern.size() + 1);
  g_temporaries[slot].used = 1;
  return {fd, static_cast<int>(slot)};
}

// Removes the temporary file (when path is given) and its record.
void drop_temporary(int slot, const std::string* path) noexcept {
  const StopSignalsHeld held;
  if (path != nullptr) ::unlink(path->c_str());
  if (slot >= 0) g_temporaries[static_cast<std::size_t>(slot)].used = 0;
}

mode_t new_file_mode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// Follows a chain of links that ends nowhere to the name it ends at, so that
// writing through a dangling link creates its target, as open() would.
std::string end_of_links(const std::string& name) {
  fs::path path = name;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::error_code ec;
    const fs::path next = fs::read_symlink(path, ec);
    if (ec) break;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path.string();
}

std::string reason(int error) { return std::strerror(error); }

}  // namespace

Output::Output(const std::string& name, bool no_clobber)
    : name_(name), label_(file_label(name, true)), no_clobber_(no_clobber) {
  struct stat out_st {};
  const bool stdout_known = ::fstat(STDOUT_FILENO, &out_st) == 0;
  const FileId stdout_id{out_st.st_dev, out_st.st_ino};

  struct stat st {};
  const bool exists = name != kStdioName && ::stat(name.c_str(), &st) == 0;
  if (name != kStdioName && !exists && errno != ENOENT) throw ToolError(label_ + ": " + reason(errno));
  if (exists && S_ISDIR(st.st_mode)) throw ToolError(label_ + ": " + reason(EISDIR));

  if (name == kStdioName || (exists && stdout_known && FileId{st.st_dev, st.st_ino} == stdout_id)) {
    kind_ = Kind::standard_output;
    if (!stdout_known) throw ToolError(label_ + ": " + reason(errno));
    if (::isatty(STDOUT_FILENO) != 0) {
      throw OutputRefused(label_ + " is a terminal: coded and audio data are not written to one (redirect it)");
    }
    fd_ = STDOUT_FILENO;
    id_ = stdout_id;
    // A regular file from its start, not opened for appending, can be
    // written back to; anything else is a stream.
    const int flags = ::fcntl(fd_, F_GETFL);
    seekable_ = S_ISREG(out_st.st_mode) && flags >= 0 && (flags & O_APPEND) == 0 && ::lseek(fd_, 0, SEEK_CUR) == 0;
    return;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    kind_ = Kind::device;
    fd_ = ::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) throw ToolError(label_ + ": " + reason(errno));
    owns_fd_ = true;
    seekable_ = !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode) && ::lseek(fd_, 0, SEEK_CUR) >= 0;
    return;
  }

  kind_ = Kind::file;
  if (exists) {
    if (no_clobber) throw OutputRefused(label_ + ": exists, and --no-clobber keeps it");
    id_ = FileId{st.st_dev, st.st_ino};
    std::error_code ec;
    target_ = fs::canonical(name, ec).string();
    if (ec) throw ToolError(label_ + ": " + ec.message());
    // A file that may not be written is not replaced either.
    if (::access(target_.c_str(), W_OK) != 0) throw ToolError(label_ + ": " + reason(errno));
    mode_ = static_cast<mode_t>(st.st_mode & 07777);
    owner_ = st.st_uid;
    group_ = st.st_gid;
  } else {
    target_ = end_of_links(name);
    struct stat link_st {};
    if (no_clobber && ::lstat(name.c_str(), &link_st) == 0) {
      throw OutputRefused(label_ + ": exists, and --no-clobber keeps it");
    }
    mode_ = new_file_mode();
  }
  const fs::path target(target_);
  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  struct stat dir_st {};
  if (::stat(directory.c_str(), &dir_st) != 0) throw ToolError(label_ + ": cannot be created (" + reason(errno) + ")");
  if (!exists) parent_ = FileId{dir_st.st_dev, dir_st.st_ino};
  // A name short enough for any file system, hidden, and telling who left it.
  const std::string base = target.filename().string().substr(0, 200);
  std::string pattern = (directory / ("." + base + ".wbmlt-XXXXXX")).string();
  const auto [fd, slot] = make_temporary(pattern);
  if (fd < 0) throw ToolError(label_ + ": cannot be created (" + reason(errno) + ")");
  fd_ = fd;
  slot_ = slot;
  owns_fd_ = true;
  temporary_ = pattern;
  seekable_ = true;
}

Output::~Output() {
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
  if (kind_ == Kind::file && !committed_) remove_temporary();
}

void Output::remove_temporary() noexcept {
  drop_temporary(slot_, temporary_.empty() ? nullptr : &temporary_);
  slot_ = -1;
}

bool Output::same_file_as(const Output& other) const {
  if (kind_ == Kind::device || other.kind_ == Kind::device) return false;
  if (id_ && other.id_) return *id_ == *other.id_;
  if (parent_ && other.parent_) {
    return *parent_ == *other.parent_ && fs::path(target_).filename() == fs::path(other.target_).filename();
  }
  return false;
}

void Output::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      buffer_.clear();
      throw ToolError(label_ + ": write error (" + reason(error) + ")");
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

void Output::write(std::span<const unsigned char> bytes) {
  if (finished_) throw ToolError(label_ + ": written after it was finished");
  if (buffer_.size() + bytes.size() > kBufferBytes) flush();
  if (bytes.size() >= kBufferBytes) {
    buffer_.assign(bytes.begin(), bytes.end());
    flush();
  } else {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }
  position_ += bytes.size();
  length_ = std::max(length_, position_);
}

bool Output::seek(std::uint64_t target) {
  if (!seekable_ || target > static_cast<std::uint64_t>(INT64_MAX)) return false;
  flush();
  if (::lseek(fd_, static_cast<off_t>(target), SEEK_SET) < 0) return false;
  position_ = target;
  return true;
}

void Output::finish() {
  if (finished_) return;
  flush();
  finished_ = true;
  if (kind_ == Kind::file) {
    // The data must be on the disk before the name points at it, or a crash
    // right after the rename could leave an empty file where a good one was.
    // A replaced file keeps its owner where that may be given (root), and its mode.
    if (owner_ && (*owner_ != ::geteuid() || *group_ != ::getegid())) {
      [[maybe_unused]] const int ignored = ::fchown(fd_, *owner_, *group_);
    }
    if (::fchmod(fd_, mode_) != 0 || ::fsync(fd_) != 0)
      throw ToolError(label_ + ": write error (" + reason(errno) + ")");
  }
  if (owns_fd_) {
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 && errno != EINTR) throw ToolError(label_ + ": write error (" + reason(errno) + ")");
  }
}

void Output::commit() {
  finish();
  if (kind_ != Kind::file || committed_) return;
  const StopSignalsHeld held;  // the name and the record change together
  int renamed = 0;
  if (no_clobber_) {
    renamed = ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the flag: a hard link fails as well when the name exists.
      renamed = ::link(temporary_.c_str(), target_.c_str());
      if (renamed == 0) ::unlink(temporary_.c_str());
    }
    if (renamed != 0 && errno == EEXIST) throw OutputRefused(label_ + ": exists, and --no-clobber keeps it");
  } else {
    renamed = ::rename(temporary_.c_str(), target_.c_str());
  }
  if (renamed != 0) throw ToolError(label_ + ": cannot be put in place (" + reason(errno) + ")");
  committed_ = true;
  drop_temporary(slot_, nullptr);
  slot_ = -1;
}

}  // namespace wbmlt::tool
