/*
 * Decides where one output's bytes go when it is constructed, then carries them there through a
 * buffer. The constructor settles on standard output, a direct open or a temporary file, in that
 * order, and fixes the descriptor, the seekability and the identity that same_file_as() compares.
 * After that, write() and seek() share the buffer and the position, and flush() is the step that
 * moves buffered bytes to the descriptor. finish() must come after the last write, and commit()
 * calls it before renaming.
 */
#include "programs/wbmlt/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "programs/wbmlt/tool_error.h"

namespace wbmlt::tool {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBufferBytes = 64 * 1024;
constexpr const char* kTerminalRefusal = " is a terminal: coded and audio data are not written to one (redirect it)";

std::string reason(int error) { return std::strerror(error); }

}  // namespace

Output::Output(const std::string& name, bool no_clobber)
    : name_(name), label_(file_label(name, true)), no_clobber_(no_clobber) {
  struct stat out_st {};
  const bool stdout_known = ::fstat(STDOUT_FILENO, &out_st) == 0;
  // Kept now because later calls may overwrite errno before it is reported.
  const int stdout_error = errno;

  std::optional<OutputRoute> route;
  if (name != kStdioName) {
    route = route_output(name.c_str());
    if (!route) {
      const int error = errno;
      throw ToolError(label_ + ": " + (error == EISDIR ? reason(error) : "cannot be created (" + reason(error) + ")"));
    }
  }

  if (!route || (stdout_known && route->reaches(out_st))) {
    kind_ = Kind::standard_output;
    if (!stdout_known) throw ToolError(label_ + ": " + reason(stdout_error));
    if (::isatty(STDOUT_FILENO) != 0) throw OutputRefused(label_ + kTerminalRefusal);
    fd_ = STDOUT_FILENO;
    // Set even when standard output is a pipe, so two outputs that both lead there compare equal.
    id_ = FileId{out_st.st_dev, out_st.st_ino};
    // A regular file from its start, not opened for appending, can be
    // written back to; anything else is a stream.
    const int flags = ::fcntl(fd_, F_GETFL);
    // seek() takes offsets from the start of the file, so it needs output to begin at offset 0.
    // With O_APPEND, writes would go to the end whatever the seek.
    seekable_ = S_ISREG(out_st.st_mode) && flags >= 0 && (flags & O_APPEND) == 0 && ::lseek(fd_, 0, SEEK_CUR) == 0;
    return;
  }
  const std::optional<struct stat>& existing = route->existing;
  if (no_clobber && existing && S_ISREG(existing->st_mode)) {
    throw OutputRefused(label_ + ": exists, and --no-clobber keeps it");
  }
  if (route->direct()) {
    kind_ = Kind::device;
    // A regular file behind the name of an open descriptor (/dev/fd/N) is
    // known by its identity; a device or pipe is no file to compare.
    if (existing && S_ISREG(existing->st_mode)) id_ = FileId{existing->st_dev, existing->st_ino};
    // A zeroed mode is neither regular, FIFO nor socket, so nothing is emptied and lseek alone
    // decides seekability.
    const struct stat none {};
    open_directly(existing ? *existing : none);
    return;
  }

  kind_ = Kind::file;
  const fs::path& target = route->destination.path;
  if (existing) {
    id_ = FileId{existing->st_dev, existing->st_ino};
  } else {
    struct stat link_st {};
    // lstat does not follow links, so a symbolic link whose target is missing still counts as
    // existing.
    if (no_clobber && ::lstat(name.c_str(), &link_st) == 0) {
      throw OutputRefused(label_ + ": exists, and --no-clobber keeps it");
    }
    struct stat dir_st {};
    if (::stat(target.parent_path().c_str(), &dir_st) != 0) {
      throw ToolError(label_ + ": cannot be created (" + reason(errno) + ")");
    }
    // A new file has no inode to compare yet; its directory's identity and its file name stand in
    // for one.
    parent_ = FileId{dir_st.st_dev, dir_st.st_ino};
  }
  target_ = target.string();
  fd_ = temporary_.create(target, existing ? &*existing : nullptr);
  if (fd_ < 0) {
    throw ToolError(label_ + (existing ? ": cannot be replaced (" : ": cannot be created (") + reason(errno) + ")");
  }
  owns_fd_ = true;
  seekable_ = true;
}

void Output::open_directly(const struct stat& st) {
  fd_ = ::open(name_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) throw ToolError(label_ + ": " + reason(errno));
  owns_fd_ = true;
  if (::isatty(fd_) != 0) throw OutputRefused(label_ + kTerminalRefusal);
  // A regular file is emptied, as any program writing to the name would do,
  // but only once the run writes: until then it may still be refused as one
  // of the inputs.
  empty_first_ = S_ISREG(st.st_mode);
  seekable_ = !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode) && ::lseek(fd_, 0, SEEK_CUR) >= 0;
}

Output::~Output() {
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

// An existing file and a new one never match, since one has only id_ and the other only parent_.
bool Output::same_file_as(const Output& other) const {
  if (id_ && other.id_) return *id_ == *other.id_;
  if (parent_ && other.parent_) {
    return *parent_ == *other.parent_ && fs::path(target_).filename() == fs::path(other.target_).filename();
  }
  return false;
}

void Output::flush() {
  // Runs even with an empty buffer, so finish() empties the file when nothing was written.
  if (empty_first_) {
    if (::ftruncate(fd_, 0) != 0) throw ToolError(label_ + ": write error (" + reason(errno) + ")");
    empty_first_ = false;
  }
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      buffer_.clear();
      throw ToolError(label_ + ": write error (" + reason(error) + ")");
    }
    // A write may take only part: if 4096 of 65536 bytes go out, the loop continues with the other
    // 61440.
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

void Output::write(std::span<const unsigned char> bytes) {
  if (finished_) throw ToolError(label_ + ": written after it was finished");
  if (buffer_.size() + bytes.size() > kBufferBytes) flush();
  // Any buffered bytes were flushed just above, so assign() discards nothing.
  if (bytes.size() >= kBufferBytes) {
    buffer_.assign(bytes.begin(), bytes.end());
    flush();
  } else {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }
  position_ += bytes.size();
  // Rewriting earlier bytes leaves the length alone: 100 bytes, seek(0), then 44 more give
  // position 44 and length 100.
  length_ = std::max(length_, position_);
}

bool Output::seek(std::uint64_t target) {
  if (!seekable_ || target > static_cast<std::uint64_t>(INT64_MAX)) return false;
  // Buffered bytes belong at the old offset and must go out before it moves.
  flush();
  if (::lseek(fd_, static_cast<off_t>(target), SEEK_SET) < 0) return false;
  position_ = target;
  return true;
}

void Output::finish() {
  if (finished_) return;
  flush();
  finished_ = true;
  if (kind_ == Kind::file && !temporary_.finish(fd_)) throw ToolError(label_ + ": write error (" + reason(errno) + ")");
  if (owns_fd_) {
    const int closed = ::close(fd_);
    // Cleared before the check, so the destructor cannot close the same number again.
    fd_ = -1;
    if (closed != 0 && errno != EINTR) throw ToolError(label_ + ": write error (" + reason(errno) + ")");
  }
}

void Output::commit() {
  finish();
  if (kind_ != Kind::file || !temporary_.exists()) return;
  // no_clobber_ is applied again because a file may have appeared under the name since the
  // constructor looked.
  if (!temporary_.put_in_place(no_clobber_)) {
    if (no_clobber_ && errno == EEXIST) throw OutputRefused(label_ + ": exists, and --no-clobber keeps it");
    throw ToolError(label_ + ": cannot be put in place (" + reason(errno) + ")");
  }
}

}  // namespace wbmlt::tool
