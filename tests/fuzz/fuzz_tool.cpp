// The wbmlt tool's file handling, in process, on arbitrary files: every
// command (decode with the format told from the file or given, info, encode
// and roundtrip of audio, raw PCM) runs on the bytes as a .wbm, soft-bit,
// packed, WAV, FLAC or AIFF file would. Whatever the bytes, a run ends with
// status 0, 1 or 2 (no crash, hang, out-of-bounds read or escaped exception);
// it leaves no temporary file; a failed run writes no output; a successful
// one leaves its output in place.
//
// Input: one byte choosing the command line, then the file.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "programs/wbmlt/cli.h"

namespace wbmlt::fuzz {
namespace {

namespace fs = std::filesystem;

struct CommandLine {
  const char* input;              // the file's name: some commands go by it
  std::vector<const char*> args;  // IN and OUT stand for the input and output
  const char* output;
};

const std::array<CommandLine, 10> kLines = {{
    {"in.coded", {"decode", "IN", "OUT"}, "out.wav"},
    {"in.coded", {"decode", "IN", "OUT", "-f", "packed", "-b", "16000"}, "out.raw"},
    {"in.coded", {"decode", "IN", "OUT", "-f", "softbit", "--rate", "44100"}, "out.flac"},
    {"in.coded", {"decode", "IN", "OUT", "--rate", "source", "--packet-loss", "30"}, "out.aiff"},
    {"in.coded", {"info", "IN"}, nullptr},
    {"in.audio", {"info", "IN"}, nullptr},
    {"in.audio", {"encode", "IN", "OUT", "-b", "16k"}, "out.wbm"},
    {"in.audio", {"roundtrip", "IN", "OUT", "--save", "save.wbm", "-b", "32000"}, "out.wav"},
    {"in.raw", {"encode", "IN", "OUT", "-f", "softbit", "--raw-channels", "3", "--raw-rate", "8000"}, "out.sb"},
    {"in.audio", {"encode", "IN", "OUT", "-f", "packed"}, "out.bit"},
}};

const fs::path& scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("wbmlt_fuzz_tool_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_tool: %s\n", what);
    std::abort();
  }
}

}  // namespace
}  // namespace wbmlt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wbmlt::fuzz;
  FuzzInput in(data, size);
  const CommandLine& line = kLines[in.byte() % kLines.size()];
  const fs::path& dir = scratch();
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  const fs::path input = dir / line.input;
  {
    std::ofstream f(input, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size > 0 ? size - 1 : 0));
  }
  const std::string in_name = input.string();
  const std::string out_name = line.output != nullptr ? (dir / line.output).string() : std::string();
  const std::string save_name = (dir / "save.wbm").string();
  std::vector<const char*> argv = {"wbmlt", line.args[0], "-q"};
  for (std::size_t i = 1; i < line.args.size(); ++i) {
    const std::string_view arg = line.args[i];
    argv.push_back(arg == "IN"         ? in_name.c_str()
                   : arg == "OUT"      ? out_name.c_str()
                   : arg == "save.wbm" ? save_name.c_str()
                                       : line.args[i]);
  }
  std::ostringstream report;
  std::ostringstream errors;
  const int status = wbmlt::tool::run_wbmlt(argv, report, errors);
  check(status == 0 || status == 1 || status == 2, "an exit status other than 0, 1 or 2");
  check(errors.str().find("std::") == std::string::npos, "an exception's name in a message");
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    check(!(name[0] == '.' && name.find(".wbmlt-") != std::string::npos), "a temporary file left behind");
  }
  if (line.output != nullptr) {
    check(fs::exists(out_name) == (status == 0), status == 0 ? "no output after success" : "an output after failure");
  }
  return 0;
}
