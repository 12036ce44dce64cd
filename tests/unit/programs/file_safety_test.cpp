// encode and decode never lose a file: an output that is the input is
// refused, an input that cannot be read is refused before the output is
// touched, a regular output appears only whole and in place of the previous
// file, and devices, pipes and open descriptors are written directly; the
// banner and the messages never land in the data or in the input, wherever
// standard output and standard error lead. One table of command lines
// through the real executables, each case checked for its exit status or
// signal, where its banner or message went and what became of every file in
// its directory (no temporary file may be left behind).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace wbmlt {
namespace {

using support::read_bytes;
using support::ScratchDir;
using support::write_bytes;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

enum class Outcome { written, refused_input, refused_output, interrupted };
// Where the banner or the message is to go.
enum class Messages { on_stdout, on_stderr, nowhere };

// What a case hands to the program. Every case starts from a directory with
// the valid input "in" and a previous output "out".
struct Arranged {
  std::string input{};
  std::string output{};
  std::string stdin_file = "/dev/null";
  std::string stdout_file{};  // standard output appended to this file instead of captured
  std::string stderr_file{};  // standard error appended to this file instead of captured
  std::string fifo_in{};      // a FIFO the test feeds with the input
  std::string fifo_out{};     // a FIFO the test drains of the output
  int interrupt = 0;          // sent once the output has data on disk; the input FIFO is held open until then
  // Written outcome: the file in the directory that holds the output
  // afterwards, or "<stdout>", "<fifo>", "<nowhere>" (/dev/null).
  std::string written = "out";
  bool in_place = false;  // written into the existing file itself, not a new one renamed over it
  Messages messages = Messages::on_stdout;
};

struct FileCase {
  const char* name;
  Outcome outcome;
  std::function<Arranged(const ScratchDir&)> arrange;
};

void make_fifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path; }

const std::vector<FileCase> kFileCases = {
    {"a new output", Outcome::written,
     [](const ScratchDir& d) { return Arranged{.input = d / "in", .output = d / "new", .written = "new"}; }},
    {"an existing output is replaced", Outcome::written,
     [](const ScratchDir& d) { return Arranged{.input = d / "in", .output = d / "out"}; }},
    {"output the input itself", Outcome::refused_output,
     [](const ScratchDir& d) { return Arranged{.input = d / "in", .output = d / "in"}; }},
    {"output the input by another spelling", Outcome::refused_output,
     [](const ScratchDir& d) { return Arranged{.input = d / "in", .output = d / "./sub/../in"}; }},
    {"output a symbolic link to the input", Outcome::refused_output,
     [](const ScratchDir& d) {
       fs::create_symlink("in", d / "link");
       return Arranged{.input = d / "in", .output = d / "link"};
     }},
    {"output a hard link to the input", Outcome::refused_output,
     [](const ScratchDir& d) {
       fs::create_hard_link(d / "in", d / "hard");
       return Arranged{.input = d / "in", .output = d / "hard"};
     }},
    {"output the input through a linked directory", Outcome::refused_output,
     [](const ScratchDir& d) {
       fs::create_directory_symlink(".", d / "alias");
       return Arranged{.input = d / "in", .output = d / "alias/in"};
     }},
    {"input a symbolic link to the output", Outcome::refused_output,
     [](const ScratchDir& d) {
       fs::create_symlink("in", d / "link");
       return Arranged{.input = d / "link", .output = d / "in"};
     }},
    {"input /dev/stdin read from the output", Outcome::refused_output,
     [](const ScratchDir& d) { return Arranged{.input = "/dev/stdin", .output = d / "in", .stdin_file = d / "in"}; }},
    {"output /dev/stderr appended to the input", Outcome::refused_output,
     [](const ScratchDir& d) { return Arranged{.input = d / "in", .output = "/dev/stderr", .stderr_file = d / "in"}; }},
    {"input a directory", Outcome::refused_input,
     [](const ScratchDir& d) { return Arranged{.input = d / "sub", .output = d / "out"}; }},
    {"input a directory, no output yet", Outcome::refused_input,
     [](const ScratchDir& d) { return Arranged{.input = d / "sub", .output = d / "new"}; }},
    {"output a directory", Outcome::refused_output,
     [](const ScratchDir& d) { return Arranged{.input = d / "in", .output = d / "sub"}; }},
    {"output a name ending in a slash", Outcome::refused_output,
     [](const ScratchDir& d) { return Arranged{.input = d / "in", .output = d / "out/"}; }},
    {"output a symbolic link to another file", Outcome::written,
     [](const ScratchDir& d) {
       fs::create_symlink("out", d / "link");
       return Arranged{.input = d / "in", .output = d / "link"};
     }},
    {"output a link chain through a linked directory", Outcome::written,
     [](const ScratchDir& d) {
       fs::create_directory_symlink("sub", d / "alias");
       fs::create_symlink("../out", d / "sub/up");
       fs::create_symlink("alias/up", d / "link");
       return Arranged{.input = d / "in", .output = d / "link"};
     }},
    {"output a dangling symbolic link", Outcome::written,
     [](const ScratchDir& d) {
       fs::create_symlink("sub/made", d / "link");
       return Arranged{.input = d / "in", .output = d / "link", .written = "sub/made"};
     }},
    {"output /dev/null", Outcome::written,
     [](const ScratchDir& d) { return Arranged{.input = d / "in", .output = "/dev/null", .written = "<nowhere>"}; }},
    {"output /dev/stdout, a pipe", Outcome::written,
     [](const ScratchDir& d) {
       return Arranged{
           .input = d / "in", .output = "/dev/stdout", .written = "<stdout>", .messages = Messages::on_stderr};
     }},
    {"output /dev/stdout, a regular file", Outcome::written,
     [](const ScratchDir& d) {
       return Arranged{.input = d / "in",
                       .output = "/dev/stdout",
                       .stdout_file = d / "out",
                       .in_place = true,
                       .messages = Messages::on_stderr};
     }},
    {"output /dev/stdout, /dev/null", Outcome::written,
     [](const ScratchDir& d) {
       return Arranged{.input = d / "in",
                       .output = "/dev/stdout",
                       .stdout_file = "/dev/null",
                       .written = "<nowhere>",
                       .messages = Messages::on_stderr};
     }},
    {"output /dev/stdout, standard error too", Outcome::written,
     [](const ScratchDir& d) {
       return Arranged{.input = d / "in",
                       .output = "/dev/stdout",
                       .stdout_file = d / "out",
                       .stderr_file = d / "out",
                       .in_place = true,
                       .messages = Messages::nowhere};
     }},
    {"standard output appended to the input", Outcome::written,
     [](const ScratchDir& d) {
       return Arranged{
           .input = d / "in", .output = d / "out", .stdout_file = d / "in", .messages = Messages::on_stderr};
     }},
    {"output /dev/stdout appended to the input", Outcome::refused_output,
     [](const ScratchDir& d) {
       return Arranged{
           .input = d / "in", .output = "/dev/stdout", .stdout_file = d / "in", .messages = Messages::on_stderr};
     }},
    {"standard output another file", Outcome::written,
     [](const ScratchDir& d) {
       write_bytes(d / "log", {});
       return Arranged{.input = d / "in", .output = d / "out", .stdout_file = d / "log"};
     }},
    {"standard output and output /dev/null", Outcome::written,
     [](const ScratchDir& d) {
       return Arranged{.input = d / "in", .output = "/dev/null", .stdout_file = "/dev/null", .written = "<nowhere>"};
     }},
    {"input and output /dev/null", Outcome::written,
     [](const ScratchDir&) { return Arranged{.input = "/dev/null", .output = "/dev/null", .written = "<nowhere>"}; }},
    {"output /dev/stderr, a regular file", Outcome::written,
     [](const ScratchDir& d) {
       write_bytes(d / "log", {'l', 'o', 'g', '\n'});
       return Arranged{
           .input = d / "in", .output = "/dev/stderr", .stderr_file = d / "log", .written = "log", .in_place = true};
     }},
    {"input /dev/stdin", Outcome::written,
     [](const ScratchDir& d) { return Arranged{.input = "/dev/stdin", .output = d / "out", .stdin_file = d / "in"}; }},
    {"input a FIFO", Outcome::written,
     [](const ScratchDir& d) {
       make_fifo(d / "fifo");
       return Arranged{.input = d / "fifo", .output = d / "out", .fifo_in = d / "fifo"};
     }},
    {"output a FIFO", Outcome::written,
     [](const ScratchDir& d) {
       make_fifo(d / "fifo");
       return Arranged{.input = d / "in", .output = d / "fifo", .fifo_out = d / "fifo", .written = "<fifo>"};
     }},
    {"input and output the same FIFO", Outcome::refused_output,
     [](const ScratchDir& d) {
       make_fifo(d / "fifo");
       return Arranged{.input = d / "fifo", .output = d / "fifo", .fifo_in = d / "fifo"};
     }},
    {"SIGTERM while writing", Outcome::interrupted,
     [](const ScratchDir& d) {
       make_fifo(d / "fifo");
       return Arranged{.input = d / "fifo", .output = d / "out", .fifo_in = d / "fifo", .interrupt = SIGTERM};
     }},
    {"SIGINT while writing", Outcome::interrupted,
     [](const ScratchDir& d) {
       make_fifo(d / "fifo");
       return Arranged{.input = d / "fifo", .output = d / "out", .fifo_in = d / "fifo", .interrupt = SIGINT};
     }},
    {"SIGHUP while writing a new output", Outcome::interrupted,
     [](const ScratchDir& d) {
       make_fifo(d / "fifo");
       return Arranged{.input = d / "fifo", .output = d / "new", .fifo_in = d / "fifo", .interrupt = SIGHUP};
     }},
};

// Names and kinds of everything under the directory.
std::map<std::string, fs::file_type> listing(const fs::path& dir) {
  std::map<std::string, fs::file_type> entries;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    entries[e.path().lexically_relative(dir).string()] = e.symlink_status().type();
  }
  return entries;
}

// Feeds a FIFO from a thread: opens it once the program reads it, writes the
// bytes, and closes it when told to (or at once). Gives up when told to stop
// before the program opened it.
class FifoFeeder {
 public:
  FifoFeeder(std::string path, Bytes bytes, bool hold_open)
      : hold_(hold_open), thread_([this, path = std::move(path), bytes = std::move(bytes)] { run(path, bytes); }) {}
  ~FifoFeeder() {
    release();
    thread_.join();
  }
  void release() { released_ = true; }

 private:
  void run(const std::string& path, const Bytes& bytes) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);  // a reader that went away gives EPIPE
    int fd = -1;
    while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
      if (released_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::fcntl(fd, F_SETFL, 0);
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    while (hold_ && !released_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::close(fd);
  }
  bool hold_;
  std::atomic<bool> released_{false};
  std::thread thread_;
};

// Drains a FIFO from a thread until its writer closes it.
class FifoDrain {
 public:
  explicit FifoDrain(std::string path)
      : path_(std::move(path)), thread_([this] {
          const int fd = ::open(path_.c_str(), O_RDONLY);
          if (fd < 0) return;
          char buffer[4096];
          for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes_.insert(bytes_.end(), buffer, buffer + n);
          ::close(fd);
        }) {}
  // Ends the drain even if the program never opened the FIFO.
  Bytes finish() {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    thread_.join();
    return bytes_;
  }

 private:
  std::string path_;
  Bytes bytes_;
  std::thread thread_;
};

// Waits until a file that was not there before has data.
bool wait_for_new_file_with_data(const fs::path& dir, const std::map<std::string, fs::file_type>& before) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& e : fs::directory_iterator(dir)) {
      std::error_code ignored;
      if (!before.contains(e.path().filename().string()) && e.is_regular_file(ignored) && e.file_size(ignored) > 0) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A valid input of each program: two frames of speech, and a long one that
// writes several blocks of output before it ends.
Bytes pcm_frames(int frames) {
  const auto speech = support::speech_sample();
  Bytes bytes(static_cast<std::size_t>(frames) * 640);
  for (std::size_t i = 0; i < bytes.size() / 2; ++i) {
    const auto u = static_cast<std::uint16_t>(speech[i % speech.size()]);
    bytes[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
  }
  return bytes;
}

Bytes input_for(const std::string& program, int frames) {
  const Bytes pcm = pcm_frames(frames);
  if (program == "encode") return pcm;
  ScratchDir dir;
  write_bytes(dir / "pcm", pcm);
  EXPECT_EQ(support::run_program("encode", {"0", dir / "pcm", dir / "bit", "16000"}).exit_status, 0);
  return read_bytes(dir / "bit");
}

Bytes output_of(const std::string& program, const Bytes& input) {
  ScratchDir dir;
  write_bytes(dir / "in", input);
  EXPECT_EQ(support::run_program(program, {"0", dir / "in", dir / "out", "16000"}).exit_status, 0);
  return read_bytes(dir / "out");
}

std::string banner_of(const std::string& program) {
  ScratchDir dir;
  write_bytes(dir / "empty", {});
  return support::run_program(program, {"0", dir / "empty", "/dev/null", "16000"}).out;
}

std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

class FileSafetyTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FileSafetyTest, EveryCaseKeepsTheFilesItMust) {
  const std::string program = GetParam();
  const Bytes input = input_for(program, 2);
  const Bytes expected = output_of(program, input);
  const Bytes long_input = input_for(program, 400);
  const Bytes previous = {'p', 'r', 'e', 'v', 'i', 'o', 'u', 's', '\n'};
  const std::string banner = banner_of(program);
  for (const FileCase& c : kFileCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_bytes(dir / "in", input);
    write_bytes(dir / "out", previous);
    fs::create_directory(dir / "sub");
    const Arranged a = c.arrange(dir);
    const auto before = listing(dir.path());
    struct stat written_before {};
    if (a.in_place) {
      ASSERT_EQ(::stat((dir / a.written).c_str(), &written_before), 0);
    }

    support::ChildOptions options;
    options.stdin_file = a.stdin_file;
    options.timeout = std::chrono::seconds(30);
    if (!a.stdout_file.empty()) options.stdout_file = a.stdout_file;
    if (!a.stderr_file.empty()) options.stderr_file = a.stderr_file;
    std::optional<FifoFeeder> feeder;
    if (!a.fifo_in.empty()) feeder.emplace(a.fifo_in, a.interrupt != 0 ? long_input : input, a.interrupt != 0);
    std::optional<FifoDrain> drain;
    if (!a.fifo_out.empty()) drain.emplace(a.fifo_out);
    support::Child child(support::program_path(program), {"0", a.input, a.output, "16000"}, options);
    if (a.interrupt != 0) {
      EXPECT_TRUE(wait_for_new_file_with_data(dir.path(), before)) << "no output reached the disk";
      child.send_signal(a.interrupt);
    }
    const auto r = child.wait();
    if (feeder) feeder->release();
    const Bytes drained = drain ? drain->finish() : Bytes{};
    feeder.reset();

    std::string text;  // the banner or the one message
    switch (c.outcome) {
      case Outcome::written:
        EXPECT_EQ(r.exit_status, 0);
        text = banner;
        break;
      case Outcome::refused_input:
        EXPECT_EQ(r.exit_status, 1);
        text = "codec: error opening " + a.input + ".\n";
        break;
      case Outcome::refused_output:
        EXPECT_EQ(r.exit_status, 1);
        text = "codec: error opening " + a.output + ".\n";
        break;
      case Outcome::interrupted:
        EXPECT_EQ(r.signal, a.interrupt);
        break;
    }
    EXPECT_FALSE(r.timed_out) << "the program hung";
    const std::string on_stdout = a.messages == Messages::on_stdout ? text : "";
    if (a.stdout_file.empty() && c.outcome != Outcome::interrupted) {
      EXPECT_EQ(r.out, on_stdout + (a.written == "<stdout>" ? text_of(expected) : ""));
    } else if (a.stdout_file != dir / "in" && a.stdout_file != dir / a.written && fs::is_regular_file(a.stdout_file)) {
      EXPECT_EQ(text_of(read_bytes(a.stdout_file)), on_stdout) << "standard output";
    }
    if (a.stderr_file.empty()) {
      EXPECT_EQ(r.err, a.messages == Messages::on_stderr ? text : "");
    }
    EXPECT_EQ(read_bytes(dir / "in"), input) << "the input changed";
    const bool replaced = c.outcome == Outcome::written && a.written == "out";
    EXPECT_EQ(read_bytes(dir / "out"), replaced ? expected : previous);
    auto after = before;
    if (c.outcome == Outcome::written && !a.written.starts_with("<")) {
      after[a.written] = fs::file_type::regular;
      EXPECT_EQ(read_bytes(dir / a.written), expected);
    }
    if (a.in_place) {
      struct stat written_after {};
      ASSERT_EQ(::stat((dir / a.written).c_str(), &written_after), 0);
      EXPECT_EQ(written_after.st_ino, written_before.st_ino) << "not written in place";
    }
    if (a.written == "<fifo>") {
      EXPECT_EQ(drained, expected);
    }
    EXPECT_EQ(listing(dir.path()), after) << "files appeared, went or changed kind";
  }
}

// With standard input and output closed, the files the program opens take
// descriptors 0 and 1: nothing but the data may reach them.
TEST_P(FileSafetyTest, ClosedStandardStreamsKeepTheDataClean) {
  const std::string program = GetParam();
  ScratchDir dir;
  write_bytes(dir / "in", input_for(program, 2));
  const auto r = support::run_child("/bin/sh", {"-c", "exec \"$0\" 0 \"$1\" \"$2\" 16000 <&- >&-",
                                                support::program_path(program), dir / "in", dir / "out"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, banner_of(program));
  EXPECT_EQ(read_bytes(dir / "out"), output_of(program, read_bytes(dir / "in")));
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, FileSafetyTest, ::testing::Values("encode", "decode"));

// A replaced file keeps its permissions; a new one gets those the umask
// leaves, as a file created in place would.
TEST(FileSafety, OutputsKeepOrGetTheUsualPermissions) {
  ScratchDir dir;
  write_bytes(dir / "in", pcm_frames(2));
  write_bytes(dir / "kept", {1});
  fs::permissions(dir / "kept", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(support::run_program("encode", {"0", dir / "in", dir / "kept", "16000"}).exit_status, 0);
  EXPECT_EQ(support::run_program("encode", {"0", dir / "in", dir / "new", "16000"}).exit_status, 0);
  EXPECT_EQ(fs::status(dir / "kept").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(static_cast<mode_t>(fs::status(dir / "new").permissions()), 0666 & ~mask);
}

}  // namespace
}  // namespace wbmlt
