/*
 * Opens a named file or standard input and hands out its bytes through one buffer, which covers
 * the stream range from buffer_start_ to buffer_end(). fill() takes bytes from the descriptor and
 * extends that range, while the reading and seeking methods move position_ within it and call
 * fill() when it runs short. Positions count from where the descriptor stood at construction, so
 * start_offset_ comes in where lseek and fstat deal in true file offsets. Failures to open,
 * inspect or read leave as ToolError with the label in front.
 */
#include "programs/wbmlt/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "programs/wbmlt/tool_error.h"

namespace wbmlt::tool {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

std::string file_label(const std::string& name, bool output) {
  if (name != kStdioName) return name;
  return output ? "standard output" : "standard input";
}

Input::Input(const std::string& name) : name_(name), label_(file_label(name, false)) {
  if (name == kStdioName) {
    fd_ = STDIN_FILENO;
  } else {
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) throw ToolError(label_ + ": " + std::strerror(errno));
    owns_fd_ = true;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    const int error = errno;
    if (owns_fd_) ::close(fd_);
    throw ToolError(label_ + ": " + std::strerror(error));
  }
  id_ = FileId{st.st_dev, st.st_ino};
  // A constructor that throws gets no destructor call, so the descriptor has to be closed here;
  // standard input is not owned and stays open.
  const auto refuse = [&](const std::string& reason) {
    if (owns_fd_) ::close(fd_);
    throw ToolError(label_ + ": " + reason);
  };
  if (S_ISDIR(st.st_mode)) refuse(std::strerror(EISDIR));
  if (S_ISCHR(st.st_mode) && ::isatty(fd_) != 0) refuse("is a terminal (give a file, or redirect standard input)");
  if (S_ISREG(st.st_mode)) {
    regular_ = true;
    // Standard input may be a file already read in part: positions count
    // from where it stands.
    const off_t start = std::max<off_t>(::lseek(fd_, 0, SEEK_CUR), 0);
    start_offset_ = static_cast<std::uint64_t>(start);
    // A 100-byte file handed over at offset 40 has size 60, and its position 0 is byte 40 of the
    // file.
    size_ = static_cast<std::uint64_t>(std::max<off_t>(st.st_size - start, 0));
  } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    keeping_head_ = true;
  } else {
    refuse("not a regular file or a pipe");
  }
}

Input::~Input() {
  if (owns_fd_) ::close(fd_);
}

bool Input::fill() {
  if (at_end_) return false;
  // Bytes already read are dropped before more are added, which keeps the buffer small; while the
  // head of a pipe is kept nothing is dropped, so position 0 stays reachable.
  if (!keeping_head_ && position_ > buffer_start_) {
    const std::size_t consumed =
        static_cast<std::size_t>(std::min<std::uint64_t>(position_, buffer_end()) - buffer_start_);
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
    buffer_start_ += consumed;
  }
  const std::size_t old = buffer_.size();
  buffer_.resize(old + kChunk);
  ssize_t got = 0;
  do {
    got = ::read(fd_, buffer_.data() + old, kChunk);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    const int error = errno;
    buffer_.resize(old);
    throw ToolError(label_ + ": read error (" + std::strerror(error) + ")");
  }
  buffer_.resize(old + static_cast<std::size_t>(got));
  if (got == 0) {
    at_end_ = true;
    return false;
  }
  if (keeping_head_ && buffer_.size() > kKeptHead) keeping_head_ = false;
  return true;
}

std::size_t Input::read(std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (position_ >= buffer_end()) {
      if (!fill()) break;
      continue;
    }
    const auto offset = static_cast<std::size_t>(position_ - buffer_start_);
    const std::size_t n = std::min(out.size() - done, buffer_.size() - offset);
    std::memcpy(out.data() + done, buffer_.data() + offset, n);
    done += n;
    position_ += n;
  }
  return done;
}

std::span<const unsigned char> Input::peek(std::size_t n) {
  // The returned span points into buffer_, so a later call that fills or seeks may invalidate it.
  while (buffer_end() - position_ < n && fill()) {
  }
  const auto offset = static_cast<std::size_t>(position_ - buffer_start_);
  return std::span<const unsigned char>(buffer_).subspan(offset, std::min<std::size_t>(n, buffer_.size() - offset));
}

bool Input::seek(std::uint64_t target) {
  if (target >= buffer_start_ && target <= buffer_end()) {
    position_ = target;
    return true;
  }
  if (regular_) {
    if (target > static_cast<std::uint64_t>(INT64_MAX) - start_offset_) return false;
    const auto where = static_cast<off_t>(start_offset_ + target);
    if (::lseek(fd_, where, SEEK_SET) != where) return false;
    // Reached once lseek has succeeded, so a refused seek leaves buffer and position as they were.
    // at_end_ is cleared because reading may go on after a jump back from the end.
    buffer_.clear();
    buffer_start_ = target;
    position_ = target;
    at_end_ = false;
    return true;
  }
  if (target < buffer_start_) return false;
  while (buffer_end() < target) {
    // Counting the buffered bytes as consumed lets fill() drop them, so a long skip does not pile
    // up in memory.
    position_ = buffer_end();
    if (!fill()) return false;
  }
  position_ = target;
  return true;
}

std::uint64_t Input::skip_to_end() {
  const std::uint64_t from = position_;
  struct stat st {};
  if (regular_ && ::fstat(fd_, &st) == 0) {
    // The size is asked for anew, so a file that has grown since it was opened is passed over up
    // to its present end.
    const auto end = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    const std::uint64_t here = start_offset_ + position_;
    if (end > here) {
      seek(end - start_offset_);
      return end - here;
    }
    return 0;
  }
  for (;;) {
    position_ = buffer_end();
    if (!fill()) break;
  }
  position_ = buffer_end();
  return position_ - from;
}

std::span<const unsigned char> Input::buffered() const {
  const auto offset = static_cast<std::size_t>(std::min(position_, buffer_end()) - buffer_start_);
  return std::span<const unsigned char>(buffer_).subspan(offset);
}

}  // namespace wbmlt::tool
