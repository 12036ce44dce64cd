// Running a program as a user would, for tests: its exit status or the signal
// that ended it, everything it printed, and ways to make its writes fail at an
// exact byte or to stop it while it runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wbmlt::support {

struct ChildOptions {
  // Standard input.
  std::filesystem::path stdin_file = "/dev/null";
  // Standard output appended to this file; captured when not set.
  std::optional<std::filesystem::path> stdout_file;
  // Standard error appended to this file; captured when not set.
  std::optional<std::filesystem::path> stderr_file;
  // The largest file the child may write (RLIMIT_FSIZE), with SIGXFSZ
  // ignored: a write past the limit then fails with EFBIG, at exactly that
  // byte, as a full disk would make it fail. Pipes are not limited.
  std::optional<std::uint64_t> file_size_limit;
  // A child still running after this long is killed (a hang is a failure).
  std::chrono::milliseconds timeout{std::chrono::minutes(2)};
};

struct ChildResult {
  int exit_status = -1;    // the exit status, or -1 when a signal ended the child
  int signal = 0;          // the signal that ended the child, or 0
  std::string out;         // everything written on standard output, when captured
  std::string err;         // everything written on standard error, when captured
  bool timed_out = false;  // killed after ChildOptions::timeout
};

// A started child. The child begins with the default action for every
// signal, whatever the test runner ignores or blocks.
class Child {
 public:
  Child(const std::filesystem::path& program, const std::vector<std::string>& args, const ChildOptions& options = {});
  ~Child();  // a child still running is killed
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  void send_signal(int signal_number) const;
  // Reads standard output and standard error to their end and waits for the
  // child to end.
  ChildResult wait();

 private:
  std::chrono::steady_clock::time_point deadline_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

// Starts program with argv[1..] = args and waits for it.
ChildResult run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const ChildOptions& options = {});

// run_child on programs/NAME of the build tree (encode, decode, ...).
ChildResult run_program(std::string_view name, const std::vector<std::string>& args, const ChildOptions& options = {});

// Every I/O failure point of a run that writes full_size bytes in all: runs
// the program once for each file size limit 0, 1, ..., full_size - 1, so that
// its writes fail at every byte they could fail at, including the last write
// and the one that only a close makes. args_for(limit) makes the files of one
// run and returns its arguments; check(limit, result) judges the run once it
// ended. Up to `parallel` runs go at the same time (each needs files of its
// own); args_for and check are called from the calling thread only.
void sweep_file_size_limit(const std::filesystem::path& program, std::uint64_t full_size,
                           const std::function<std::vector<std::string>(std::uint64_t limit)>& args_for,
                           const std::function<void(std::uint64_t limit, const ChildResult& result)>& check,
                           int parallel = 4);

// The same for the given limits only, for an output too large to sweep at
// every byte that is written in few large writes.
void sweep_file_size_limit(const std::filesystem::path& program, const std::vector<std::uint64_t>& limits,
                           const std::function<std::vector<std::string>(std::uint64_t limit)>& args_for,
                           const std::function<void(std::uint64_t limit, const ChildResult& result)>& check,
                           int parallel = 4);

}  // namespace wbmlt::support
