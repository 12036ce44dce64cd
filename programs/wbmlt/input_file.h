// An input of the tool: a named file or standard input ("-"), opened once and
// checked to be something that can be read as a stream of bytes to its end (a
// regular file, a pipe or a socket). Reads go through a buffer; the first
// bytes of a pipe are kept, so that a reader can look at them and start again
// from the beginning, as it can on a file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wbmlt::tool {

// What a file is, whatever name reached it: links, /dev/stdin and
// /proc/self/fd/N all lead to the same device and inode.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// The name of standard input and output on the command line.
inline constexpr const char* kStdioName = "-";

// "standard input"/"standard output" for "-", else the name itself.
[[nodiscard]] std::string file_label(const std::string& name, bool output);

class Input {
 public:
  // Throws ToolError ("NAME: reason") when the file cannot be opened or is a
  // directory, a terminal or a device.
  explicit Input(const std::string& name);
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input();

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] FileId id() const { return id_; }
  [[nodiscard]] bool regular() const { return regular_; }
  // The size of a regular file when it was opened; nothing for a pipe.
  [[nodiscard]] std::optional<std::uint64_t> size() const { return size_; }
  [[nodiscard]] int fd() const { return fd_; }

  // Reads up to out.size() bytes, fewer only at the end of the input.
  // Throws ToolError on a read error.
  std::size_t read(std::span<unsigned char> out);
  // The next bytes, up to n (fewer at the end), without consuming them.
  std::span<const unsigned char> peek(std::size_t n);
  [[nodiscard]] std::uint64_t position() const { return position_; }
  // Moves the read position. On a pipe, backwards only into the kept head
  // (the first kKeptHead bytes, while nothing past them has been read);
  // forwards by reading. False when it cannot.
  bool seek(std::uint64_t position);
  // Reads to the end; returns the number of bytes passed over.
  std::uint64_t skip_to_end();
  // The buffered bytes from the read position on, then the descriptor: for a
  // reader that takes over the rest of a pipe (it must not use this object's
  // reads afterwards).
  [[nodiscard]] std::span<const unsigned char> buffered() const;

  static constexpr std::size_t kKeptHead = 1 << 20;

 private:
  // Appends the next chunk of the file to the buffer; false at the end.
  bool fill();
  [[nodiscard]] std::uint64_t buffer_end() const { return buffer_start_ + buffer_.size(); }

  std::string name_;
  std::string label_;
  int fd_ = -1;
  bool owns_fd_ = false;
  bool regular_ = false;
  std::optional<std::uint64_t> size_;
  std::uint64_t start_offset_ = 0;  // where a regular file stood when it was handed over
  FileId id_;
  bool at_end_ = false;
  bool keeping_head_ = false;  // a pipe whose buffer still starts at byte 0
  std::vector<unsigned char> buffer_;
  std::uint64_t buffer_start_ = 0;  // stream offset of buffer_[0]
  std::uint64_t position_ = 0;
};

}  // namespace wbmlt::tool
