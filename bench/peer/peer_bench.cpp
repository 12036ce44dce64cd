// Speed of wbmlt against libopus on the same 16 kHz mono PCM, in one
// process: microseconds per 20 ms frame for encoding and decoding, and the
// ratios. Opus runs at 16 kHz, mono, hard CBR, 20 ms frames, at its default
// complexity and at complexity 0, through its public API only.
//
//   peer_bench [--wbmlt-only] [--passes N] NAME=FILE.raw...
//
// Every pass codes the whole of every input once with every codec, one
// codec after the other; the figure of a codec is its fastest pass, which
// keeps the others' load on the machine out of it.
#include <opus.h>
#include <wbmlt/codec.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int kFrame = 320;
constexpr int kRates[] = {24000, 32000};

struct Input {
  std::string name;
  std::vector<std::int16_t> pcm;  // whole frames only
  std::size_t frames() const { return pcm.size() / kFrame; }
};

Input load(const std::string& name, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Input input{name, {}};
  const std::size_t samples = bytes.size() / 2 / kFrame * kFrame;
  input.pcm.resize(samples);
  std::memcpy(input.pcm.data(), bytes.data(), samples * 2);  // little-endian host
  return input;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "peer_bench: %s\n", what.c_str());
  std::exit(1);
}

// The fastest of the passes of one measurement, in microseconds per frame.
struct Timing {
  double best_us = std::numeric_limits<double>::infinity();
  void add(double seconds, std::size_t frames) {
    best_us = std::min(best_us, seconds * 1e6 / static_cast<double>(frames));
  }
};

template <typename F>
double seconds_of(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Keeps a result alive so that the work producing it cannot be dropped.
volatile std::int32_t sink = 0;

struct WbmltRun {
  std::vector<std::int16_t> stream;
  std::vector<std::int16_t> decoded;
  Timing encode, decode;
  void pass(const Input& in, int bit_rate) {
    const auto words = static_cast<std::size_t>(bit_rate / 800);
    stream.resize(in.frames() * words);
    decoded.resize(in.pcm.size());
    encode.add(seconds_of([&] {
                 wbmlt::Encoder encoder(bit_rate);
                 for (std::size_t f = 0; f < in.frames(); ++f) {
                   encoder.encode(std::span<const std::int16_t, kFrame>(in.pcm.data() + f * kFrame, kFrame),
                                  std::span<std::int16_t>(stream.data() + f * words, words));
                 }
               }),
               in.frames());
    decode.add(seconds_of([&] {
                 wbmlt::Decoder decoder(bit_rate);
                 for (std::size_t f = 0; f < in.frames(); ++f) {
                   decoder.decode(std::span<const std::int16_t>(stream.data() + f * words, words),
                                  std::span<std::int16_t, kFrame>(decoded.data() + f * kFrame, kFrame));
                 }
               }),
               in.frames());
    sink = sink + decoded[decoded.size() / 2];
  }
};

struct OpusEncoderRun {
  int complexity = -1;  // -1: the library's default
  int used_complexity = 0;
  std::vector<unsigned char> packets;  // bit_rate / 400 bytes per frame
  Timing encode;
  void pass(const Input& in, int bit_rate, int application) {
    const auto bytes = static_cast<std::size_t>(bit_rate / 400);
    packets.assign(in.frames() * bytes, 0);
    encode.add(seconds_of([&] {
                 int error = 0;
                 OpusEncoder* enc = opus_encoder_create(16000, 1, application, &error);
                 if (error != OPUS_OK) fail(std::string("opus_encoder_create: ") + opus_strerror(error));
                 opus_encoder_ctl(enc, OPUS_SET_BITRATE(bit_rate));
                 opus_encoder_ctl(enc, OPUS_SET_VBR(0));
                 if (complexity >= 0) opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(complexity));
                 opus_encoder_ctl(enc, OPUS_GET_COMPLEXITY(&used_complexity));
                 for (std::size_t f = 0; f < in.frames(); ++f) {
                   const opus_int32 n = opus_encode(enc, in.pcm.data() + f * kFrame, kFrame, packets.data() + f * bytes,
                                                    static_cast<opus_int32>(bytes));
                   if (n != static_cast<opus_int32>(bytes))
                     fail("opus packet of " + std::to_string(n) + " bytes, not CBR");
                 }
                 opus_encoder_destroy(enc);
               }),
               in.frames());
  }
};

struct OpusDecoderRun {
  std::vector<std::int16_t> decoded;
  Timing decode;
  void pass(const Input& in, int bit_rate, const std::vector<unsigned char>& packets) {
    const auto bytes = static_cast<std::size_t>(bit_rate / 400);
    decoded.resize(in.pcm.size());
    decode.add(seconds_of([&] {
                 int error = 0;
                 OpusDecoder* dec = opus_decoder_create(16000, 1, &error);
                 if (error != OPUS_OK) fail(std::string("opus_decoder_create: ") + opus_strerror(error));
                 for (std::size_t f = 0; f < in.frames(); ++f) {
                   const int n = opus_decode(dec, packets.data() + f * bytes, static_cast<opus_int32>(bytes),
                                             decoded.data() + f * kFrame, kFrame, 0);
                   if (n != kFrame) fail("opus_decode returned " + std::to_string(n));
                 }
                 opus_decoder_destroy(dec);
               }),
               in.frames());
    sink = sink + decoded[decoded.size() / 2];
  }
};

struct Case {
  Case(const Input* in, int rate) : input(in), bit_rate(rate) {
    opus_c0.complexity = 0;
    opus_default.complexity = -1;
  }
  const Input* input;
  int bit_rate;
  WbmltRun wbmlt;
  OpusEncoderRun opus_c0;
  OpusEncoderRun opus_default;
  OpusDecoderRun opus_decoder;
};

}  // namespace

int main(int argc, char** argv) {
  bool wbmlt_only = false;
  int passes = 5;
  int application = OPUS_APPLICATION_AUDIO;
  std::vector<Input> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--wbmlt-only") {
      wbmlt_only = true;
    } else if (arg == "--passes" && i + 1 < argc) {
      passes = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--voip") {
      application = OPUS_APPLICATION_VOIP;
    } else if (const auto eq = arg.find('='); eq != std::string::npos && eq > 0) {
      inputs.push_back(load(arg.substr(0, eq), arg.substr(eq + 1)));
      if (inputs.back().frames() == 0) fail("no whole frame in " + arg.substr(eq + 1));
    } else {
      fail("usage: peer_bench [--wbmlt-only] [--passes N] [--voip] NAME=FILE.raw...");
    }
  }
  if (inputs.empty()) fail("usage: peer_bench [--wbmlt-only] [--passes N] [--voip] NAME=FILE.raw...");

  std::vector<Case> cases;
  for (const Input& in : inputs) {
    for (const int rate : kRates) cases.emplace_back(&in, rate);
  }
  for (int p = 0; p < passes; ++p) {
    for (Case& c : cases) {
      c.wbmlt.pass(*c.input, c.bit_rate);
      if (wbmlt_only) continue;
      c.opus_c0.pass(*c.input, c.bit_rate, application);
      c.opus_default.pass(*c.input, c.bit_rate, application);
      c.opus_decoder.pass(*c.input, c.bit_rate, c.opus_default.packets);
    }
  }

  std::printf("wbmlt against %s, application %s, %d passes; microseconds per 20 ms frame (fastest pass)\n",
              opus_get_version_string(), application == OPUS_APPLICATION_AUDIO ? "audio" : "voip", passes);
  if (wbmlt_only) {
    std::printf("%-8s %6s %7s %10s %10s\n", "input", "rate", "frames", "wbmlt-enc", "wbmlt-dec");
    for (const Case& c : cases) {
      std::printf("%-8s %6d %7zu %10.2f %10.2f\n", c.input->name.c_str(), c.bit_rate, c.input->frames(),
                  c.wbmlt.encode.best_us, c.wbmlt.decode.best_us);
    }
    return 0;
  }
  const int default_complexity = cases.front().opus_default.used_complexity;
  std::printf("%-8s %6s %7s %10s %10s %10s %8s %8s %10s %10s %8s\n", "input", "rate", "frames", "wbmlt-enc",
              "opus-enc0", ("opus-enc" + std::to_string(default_complexity)).c_str(), "x-enc0",
              ("x-enc" + std::to_string(default_complexity)).c_str(), "wbmlt-dec", "opus-dec", "x-dec");
  for (const Case& c : cases) {
    const double we = c.wbmlt.encode.best_us, wd = c.wbmlt.decode.best_us;
    std::printf("%-8s %6d %7zu %10.2f %10.2f %10.2f %8.2f %8.2f %10.2f %10.2f %8.2f\n", c.input->name.c_str(),
                c.bit_rate, c.input->frames(), we, c.opus_c0.encode.best_us, c.opus_default.encode.best_us,
                c.opus_c0.encode.best_us / we, c.opus_default.encode.best_us / we, wd, c.opus_decoder.decode.best_us,
                c.opus_decoder.decode.best_us / wd);
  }
  std::printf(
      "x-...: how many times faster wbmlt is (Opus time / wbmlt time); Opus decodes its default-complexity stream\n");
  return 0;
}
