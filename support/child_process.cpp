/*
 * Starts a program with chosen input, outputs, size limit and timeout, then gathers what it
 * printed and how it ended. The Child constructor forks and keeps the read ends of two pipes;
 * wait() drains both, kills a child found past its deadline, and reaps it. A pid or descriptor
 * that is used up goes back to -1, which tells the destructor what is left to do. The sweeps keep
 * several Child objects going and collect them oldest first.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <numeric>
#include <stdexcept>

#include "support/files.h"

namespace wbmlt::support {
namespace {

// Reads errno, so it must directly follow the failed call.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

}  // namespace

Child::Child(const std::filesystem::path& program, const std::vector<std::string>& args, const ChildOptions& options) {
  // Everything the child needs is made before fork: after it, the child may
  // only call what is safe in a forked copy of a process.
  std::vector<std::string> storage{program.string()};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into storage, which must not grow or change from here until execv.
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string input = options.stdin_file.string();
  const std::string output_file = options.stdout_file ? options.stdout_file->string() : std::string();
  const std::string error_file = options.stderr_file ? options.stderr_file->string() : std::string();
  rlimit limit{};
  if (options.file_size_limit) {
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) fail("getrlimit");
    // Only the soft limit changes; the hard limit stays as getrlimit gave it.
    limit.rlim_cur = static_cast<rlim_t>(*options.file_size_limit);
  }

  // The time runs from before the fork, so whatever passes before wait() is called counts too.
  deadline_ = std::chrono::steady_clock::now() + options.timeout;
  int out[2];
  int err[2];
  // exec closes these descriptors in the child; the dup2 copies on 1 and 2 do not inherit the flag
  // and stay open.
  if (::pipe2(out, O_CLOEXEC) != 0) fail("pipe");
  if (::pipe2(err, O_CLOEXEC) != 0) fail("pipe");
  pid_ = ::fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    // Without O_CREAT the file must already exist; otherwise the child exits with 127.
    const int output = output_file.empty() ? out[1] : ::open(output_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const int error = error_file.empty() ? err[1] : ::open(error_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (in < 0 || output < 0 || error < 0 || ::dup2(in, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(error, 2) < 0) {
      ::_exit(127);
    }
    // Ignored signals and the signal mask both survive exec, so each is reset here.
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Has to follow the loop above, which would set SIGXFSZ back to its default action.
    if (options.file_size_limit) {
      ::signal(SIGXFSZ, SIG_IGN);
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
}

Child::~Child() {
  // After a completed wait() this is skipped. Otherwise waitpid follows the kill so that no zombie
  // remains.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

void Child::send_signal(int signal_number) const {
  // The guard matters: kill with pid -1 would signal every process the caller may signal.
  if (pid_ > 0) ::kill(pid_, signal_number);
}

ChildResult Child::wait() {
  ChildResult result;
  // Both pipes at once, so that a child filling one never blocks.
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  std::string* text[2] = {&result.out, &result.err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    // Until the deadline; after it, until the killed child's pipes close.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    // With 1500 ms left poll waits up to 1500; 20 ms past the deadline the clamp gives 0, since a
    // negative value would wait without end. The upper bound keeps the count within int.
    const int wait_ms = result.timed_out ? -1 : static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    if (ready == 0 && !result.timed_out) {
      result.timed_out = true;
      ::kill(pid_, SIGKILL);
      // Output still in the pipes is kept: the loop goes on reading until both end.
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        text[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  // The loop has closed both, and the destructor must not close them again.
  out_fd_ = -1;
  err_fd_ = -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  // Once reaped, the number may be given to another process, so it must not be signalled any more.
  pid_ = -1;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

ChildResult run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const ChildOptions& options) {
  return Child(program, args, options).wait();
}

void sweep_file_size_limit(const std::filesystem::path& program, const std::vector<std::uint64_t>& limits,
                           const std::function<std::vector<std::string>(std::uint64_t limit)>& args_for,
                           const std::function<void(std::uint64_t limit, const ChildResult& result)>& check,
                           int parallel) {
  struct Run {
    std::uint64_t limit;
    std::unique_ptr<Child> child;
  };
  std::deque<Run> running;
  std::size_t next = 0;
  while (next < limits.size() || !running.empty()) {
    // At least one run is started even for parallel 0 or less, so front() below never meets an
    // empty queue.
    while (next < limits.size() && running.size() < static_cast<std::size_t>(std::max(parallel, 1))) {
      ChildOptions options;
      options.file_size_limit = limits[next];
      running.push_back({limits[next], std::make_unique<Child>(program, args_for(limits[next]), options)});
      ++next;
    }
    // The oldest run first: the others go on meanwhile.
    Run run = std::move(running.front());
    running.pop_front();
    // Results arrive in the order of limits, whichever child ends first. If check throws, the
    // Child destructors kill the runs still going.
    check(run.limit, run.child->wait());
  }
}

void sweep_file_size_limit(const std::filesystem::path& program, std::uint64_t full_size,
                           const std::function<std::vector<std::string>(std::uint64_t limit)>& args_for,
                           const std::function<void(std::uint64_t limit, const ChildResult& result)>& check,
                           int parallel) {
  // A full_size of 3 gives the limits 0, 1 and 2; 0 gives no run at all.
  std::vector<std::uint64_t> limits(full_size);
  std::iota(limits.begin(), limits.end(), std::uint64_t{0});
  sweep_file_size_limit(program, limits, args_for, check, parallel);
}

ChildResult run_program(std::string_view name, const std::vector<std::string>& args, const ChildOptions& options) {
  return run_child(program_path(name), args, options);
}

}  // namespace wbmlt::support
