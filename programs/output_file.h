// Writing outputs so that no run loses a file, for encode, decode and the
// wbmlt tool:
// - a regular file, existing or new, is written under a temporary name in its
//   own directory (links resolved, so the file a link points to is the one
//   replaced) and renamed into place only when the whole run succeeded, so a
//   failed or interrupted run (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE,
//   SIGXCPU, SIGXFSZ) leaves the previous file exactly as it was and removes
//   the temporary file; a replaced file keeps its mode (and, for root, its
//   owner), a new one gets the mode the umask leaves; a file that may not be
//   written is not replaced either;
// - a device or pipe (/dev/null, a FIFO, a terminal), and any name of an
//   already open descriptor (/dev/stdout, /dev/fd/N), is written directly.
// OutputFile is the output of encode and decode, which also refuses an output
// that is the input itself (the same file through any name, link or
// descriptor) before anything is written.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace wbmlt {

// True when two statuses are of one file.
[[nodiscard]] inline bool same_file(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when they are of one file that holds data: a character device
// (/dev/null, a terminal) holds none that a write could lose or spoil.
[[nodiscard]] inline bool same_data_file(const struct stat& a, const struct stat& b) noexcept {
  return same_file(a, b) && !S_ISCHR(a.st_mode);
}

// Where a write to a name lands.
struct Destination {
  std::filesystem::path path;  // the file a write reaches, all links followed
  bool direct = false;         // a name of an open descriptor: write to it as named
};

// Follows the links of name (directories and the file itself) to where the
// written file lives; a dangling link leads to the file it would create. A
// name that leads through /proc (/dev/stdout, /dev/fd/N, /proc/self/fd/N)
// names an already open file rather than a place in a directory: direct.
// Nothing, with errno set, for a name that cannot be a file ("dir/") or
// whose directory cannot be reached.
[[nodiscard]] std::optional<Destination> destination_of(const char* name);

// How a write to a name goes, for every output of encode, decode and the
// wbmlt tool.
struct OutputRoute {
  Destination destination;
  std::optional<struct stat> existing;  // the file the name leads to, when there is one

  // Written to as named (a device, a pipe, a name of an open descriptor);
  // otherwise through a temporary file at destination.path.
  [[nodiscard]] bool direct() const noexcept { return destination.direct || (existing && !S_ISREG(existing->st_mode)); }
  // True when a write here reaches the open file whose status is stream and
  // would spoil what it holds: the name leads to that file and it holds data
  // (see same_data_file), or the name is a name of it as an open descriptor
  // (/dev/stdout, /dev/fd/1), whatever it is.
  [[nodiscard]] bool reaches(const struct stat& stream) const noexcept {
    return existing && (same_data_file(*existing, stream) || (destination.direct && same_file(*existing, stream)));
  }
};

// The route of name. Nothing, with errno set, for a directory (EISDIR), a
// name that cannot be a file ("dir/") or one whose directory cannot be
// reached or whose status cannot be read.
[[nodiscard]] std::optional<OutputRoute> route_output(const char* name);

// A file written under a temporary name beside the file it is to replace,
// hidden and telling who left it (".NAME.wbmlt-XXXXXX"). Until it is put in
// place, a stop signal removes it before the process ends, and so does
// remove() or the destructor. Any number may exist at once, up to a fixed
// few.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { remove(); }

  // Creates it in the directory of target (a destination's path), which is
  // the existing file (its mode and owner are kept; it must be writable) or
  // nothing yet. Returns its descriptor (close-on-exec, the caller's to
  // close), or -1 with errno set.
  [[nodiscard]] int create(const std::filesystem::path& target, const struct stat* existing);
  [[nodiscard]] bool exists() const noexcept { return slot_ >= 0; }

  // Gives the written file, open as fd, the mode and owner it is to have and
  // puts its data on the disk: a crash right after the rename must not leave
  // an empty file where a good one was. False with errno set.
  [[nodiscard]] bool finish(int fd) const noexcept;
  // Renames it onto its target; with no_replace, only if the target does not
  // exist (else false with errno EEXIST). False with errno set, the temporary
  // file still there.
  [[nodiscard]] bool put_in_place(bool no_replace) noexcept;
  // Removes the temporary file unless it was put in place.
  void remove() noexcept;

 private:
  int slot_ = -1;  // in the list the signal handlers clean up
  std::string path_;
  std::filesystem::path target_;
  mode_t mode_ = 0;
  std::optional<uid_t> owner_;  // of the file replaced
  gid_t group_ = 0;
};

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
  TemporaryFile temporary_;  // none for a direct write
};

}  // namespace wbmlt
