// The output file of encode and decode, written so that no run loses a file:
// - an output that is the input itself (the same file through any name, link
//   or descriptor) is refused before anything is written;
// - a regular file, existing or new, is written under a temporary name in its
//   own directory and renamed into place only when the whole run succeeded,
//   so a failed or interrupted run (SIGINT, SIGTERM, SIGHUP, SIGPIPE, a file
//   size limit...) leaves the previous file exactly as it was and removes the
//   temporary file;
// - a device or pipe (/dev/null, a FIFO, a terminal), and any name of an
//   already open descriptor (/dev/stdout, /dev/fd/N), is written directly.
// One OutputFile at a time per process: the signal handlers that remove the
// temporary file know only one.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace wbmlt {

// True when the opened input is something a frame loop can read: a regular
// file, a pipe or a device (a directory opens for reading but cannot be read).
// Fills status for OutputFile::open.
[[nodiscard]] bool is_readable_input(std::FILE* input, struct stat& status) noexcept;

class OutputFile {
 public:
  enum class Opened { ok, same_as_input, failed };

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { discard(); }

  // Opens name for writing in binary; input is the status of the opened input
  // file. An existing regular file keeps its content until commit().
  [[nodiscard]] Opened open(const char* name, const struct stat& input);

  [[nodiscard]] std::FILE* get() const noexcept { return file_; }

  // Closes the file and puts a temporary file in place of the named one.
  // False when the close or the rename failed: written data is lost and any
  // previous file is left as it was.
  [[nodiscard]] bool commit() noexcept;

  // Closes the file and removes a temporary file; a previous file is left as
  // it was. Data written to a device or pipe stays written.
  void discard() noexcept;

 private:
  std::FILE* file_ = nullptr;
  std::string final_name_;  // the file the temporary one replaces; empty for a direct write
};

}  // namespace wbmlt
