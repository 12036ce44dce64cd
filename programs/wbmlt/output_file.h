// An output of the tool: a named file or standard output ("-"), routed as
// every output is (programs/output_file.h, route_output: a regular file
// through a temporary file beside it, renamed over the name only by commit()
// once the whole run has succeeded; pipes, devices and names of open
// descriptors directly), plus what only the tool needs: "-", --no-clobber, a
// refusal of a terminal, seeks, and the knowledge of which outputs are one
// file. A name is standard output when it is "-" or a write to it reaches
// standard output's file (OutputRoute::reaches): /dev/null or a terminal
// named as itself is a device, written directly, even when standard output
// is on it too.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "programs/output_file.h"
#include "programs/wbmlt/input_file.h"

namespace wbmlt::tool {

// Refusals of an output that are the command line's fault (exit status 2):
// an output that is an input, two outputs that are one file, an existing
// file under --no-clobber.
class OutputRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Output {
 public:
  enum class Kind {
    file,             // through a temporary file, renamed into place by commit()
    standard_output,  // standard output, or a name that leads to it (/dev/stdout)
    device,           // a pipe, a device or an open descriptor's name (/dev/fd/N), written directly
  };

  // Opens the output (creating the temporary file). Throws ToolError when it
  // cannot be created and OutputRefused for an existing file under
  // no_clobber or a terminal.
  Output(const std::string& name, bool no_clobber);
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  // Without commit(), removes the temporary file.
  ~Output();

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] Kind kind() const { return kind_; }
  // True when the data goes to standard output: reports then go to standard error.
  [[nodiscard]] bool to_stdout() const { return kind_ == Kind::standard_output; }
  // Seeks work: a temporary file, a seekable device, standard output on a
  // regular file.
  [[nodiscard]] bool seekable() const { return seekable_; }
  // The file it stands for (the one it will replace, or standard output's);
  // nothing for a new file or a device.
  [[nodiscard]] std::optional<FileId> id() const { return id_; }
  // True when both are the same file, existing or to be created, or both
  // standard output.
  [[nodiscard]] bool same_file_as(const Output& other) const;

  // For a writer that writes to the descriptor itself (before anything went
  // through write()).
  [[nodiscard]] int fd() const { return fd_; }

  // Buffered; throws ToolError ("NAME: write error (reason)").
  void write(std::span<const unsigned char> bytes);
  // Seekable outputs only; false if the seek failed.
  bool seek(std::uint64_t position);
  [[nodiscard]] std::uint64_t position() const { return position_; }
  [[nodiscard]] std::uint64_t length() const { return length_; }

  // Everything is written: flushes, and for a file sets its mode, syncs it to
  // the disk and closes it. Throws ToolError on any failure.
  void finish();
  // Renames the finished temporary file over the name (nothing to do for
  // the other kinds). Throws ToolError if it cannot.
  void commit();

 private:
  // Opens the name as it is, for a device, a pipe or a descriptor's name.
  void open_directly(const struct stat& st);
  void flush();

  std::string name_;
  std::string label_;
  Kind kind_ = Kind::file;
  bool no_clobber_ = false;
  int fd_ = -1;
  bool owns_fd_ = false;
  bool seekable_ = false;
  std::optional<FileId> id_;
  std::string target_;            // the path a file output renames onto
  std::optional<FileId> parent_;  // a new file's directory
  TemporaryFile temporary_;
  bool finished_ = false;
  bool empty_first_ = false;  // a regular file written directly, not emptied yet
  std::vector<unsigned char> buffer_;
  std::uint64_t position_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace wbmlt::tool
