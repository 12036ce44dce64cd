// Helpers for the program tests: run the built encode/decode executables as a
// user would (exit status and the exact bytes on standard output), and keep
// the files of each test in a scratch directory of their own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace wbmlt::testing {

namespace fs = std::filesystem;

inline fs::path program_path(const std::string& name) { return fs::path(WBMLT_BINARY_DIR) / "programs" / name; }

struct RunResult {
  int status = -1;  // exit status; -1 if the program did not exit normally
  std::string out;  // everything written on standard output
};

// Runs the program with argv[1..] = args, standard input from /dev/null.
inline RunResult run_program(const std::string& name, const std::vector<std::string>& args) {
  const auto r = support::run_child(program_path(name), args);
  return {r.exit_status, r.out};
}

// A fresh directory per test, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("wbmlt_") + info->test_suite_name() + "_" + info->name() + "_" +
                       std::to_string(::getpid()) + "_" + std::to_string(next_number());
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = fs::temp_directory_path() / name;
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  [[nodiscard]] const fs::path& path() const { return path_; }
  [[nodiscard]] std::string operator/(const std::string& file) const { return (path_ / file).string(); }

 private:
  static int next_number() {
    static int n = 0;
    return ++n;
  }
  fs::path path_;
};

inline std::vector<std::uint8_t> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// 16-bit words in the machine's byte order, as both file formats store them.
inline std::vector<std::int16_t> read_words(const fs::path& file) {
  const auto bytes = read_bytes(file);
  std::vector<std::int16_t> words(bytes.size() / 2);
  if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 2);
  return words;
}

inline void write_words(const fs::path& file, const std::vector<std::int16_t>& words) {
  std::vector<std::uint8_t> bytes(words.size() * 2);
  if (!bytes.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
  write_bytes(file, bytes);
}

// The bundled speech sample (6 s of recorded speech).
inline std::vector<std::int16_t> speech_sample() {
  return read_words(fs::path(WBMLT_SOURCE_DIR) / "samples" / "speech.raw");
}

}  // namespace wbmlt::testing
