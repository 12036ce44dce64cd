// Speed of wbmlt against libopus on the same 16 kHz mono PCM, and of wbmlt
// counting operations against wbmlt not counting, all in one process.
//
//   peer_bench [--rounds N] [--voip] NAME=FILE.raw...
//
// Every round codes the whole of every input at 24000 and 32000 bit/s once
// with every configuration: wbmlt encode and decode (counting off and on),
// Opus encode at complexity 0, Opus decode of the stream of its default
// complexity and of the complexity-0 stream. The order of the measurements
// turns by one place from round to round. Each round gives ratios of times
// measured moments apart, so a change of the machine's load shifts both
// sides of a ratio alike; the report gives their median, minimum and
// maximum over the rounds. Opus runs at 16 kHz, mono, hard CBR, 20 ms
// frames, through its public API only; its default-complexity encoder,
// about 5 to 50 times slower than the rest, is timed in one extra pass.
// Run it pinned to one CPU (bench/peer/run.sh does).
#include <opus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "codec_runs.h"

namespace {

// 20 ms at 16 kHz. Both codecs are fed this many samples per call, and the stream offsets below
// are counted in such frames.
constexpr int kFrame = 320;
constexpr int kRates[] = {24000, 32000};

struct Input {
  std::string name;
  std::vector<std::int16_t> pcm;  // whole frames only
  std::size_t frames() const { return pcm.size() / kFrame; }
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "peer_bench: %s\n", what.c_str());
  std::exit(1);
}

Input load(const std::string& name, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open " + path);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Input input{name, {}};
  const std::size_t samples = bytes.size() / 2 / kFrame * kFrame;
  input.pcm.resize(samples);
  std::memcpy(input.pcm.data(), bytes.data(), samples * 2);  // little-endian host
  return input;
}

template <typename F>
double seconds_of(F&& work) {
  // The steady clock never goes backward, so a change of the system time cannot distort a
  // measurement.
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double opus_encode(const Input& in, int bit_rate, int complexity, int application, std::vector<unsigned char>& packets,
                   int* used_complexity = nullptr) {
  const auto bytes = static_cast<std::size_t>(bit_rate / 400);
  packets.assign(in.frames() * bytes, 0);
  return seconds_of([&] {
    int error = 0;
    OpusEncoder* enc = opus_encoder_create(16000, 1, application, &error);
    if (error != OPUS_OK) fail(std::string("opus_encoder_create: ") + opus_strerror(error));
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(bit_rate));
    opus_encoder_ctl(enc, OPUS_SET_VBR(0));
    if (complexity >= 0) opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(complexity));
    if (used_complexity != nullptr) opus_encoder_ctl(enc, OPUS_GET_COMPLEXITY(used_complexity));
    for (std::size_t f = 0; f < in.frames(); ++f) {
      const opus_int32 n = opus_encode(enc, in.pcm.data() + f * kFrame, kFrame, packets.data() + f * bytes,
                                       static_cast<opus_int32>(bytes));
      if (n != static_cast<opus_int32>(bytes)) fail("opus packet of " + std::to_string(n) + " bytes, not CBR");
    }
    opus_encoder_destroy(enc);
  });
}

double opus_decode(const Input& in, int bit_rate, const std::vector<unsigned char>& packets,
                   std::vector<std::int16_t>& decoded) {
  const auto bytes = static_cast<std::size_t>(bit_rate / 400);
  decoded.resize(in.pcm.size());
  return seconds_of([&] {
    int error = 0;
    OpusDecoder* dec = opus_decoder_create(16000, 1, &error);
    if (error != OPUS_OK) fail(std::string("opus_decoder_create: ") + opus_strerror(error));
    for (std::size_t f = 0; f < in.frames(); ++f) {
      const int n = opus_decode(dec, packets.data() + f * bytes, static_cast<opus_int32>(bytes),
                                decoded.data() + f * kFrame, kFrame, 0);
      if (n != kFrame) fail("opus_decode returned " + std::to_string(n));
    }
    opus_decoder_destroy(dec);
  });
}

// The measurements of one round, in seconds for the whole input.
enum Measure { kWbmltEnc, kWbmltEncCounting, kOpusEnc0, kWbmltDec, kWbmltDecCounting, kOpusDec, kOpusDec0, kMeasures };

struct Case {
  const Input* input;
  int bit_rate;
  std::vector<std::int16_t> stream, stream_counting, decoded, decoded_counting, opus_decoded;
  std::vector<unsigned char> packets_default, packets_c0;
  double opus_default_seconds = 0;
  std::vector<double> seconds[kMeasures];
};

void measure(Case& c, Measure m, int application, const peer::CodecRuns& plain, const peer::CodecRuns& counting) {
  const Input& in = *c.input;
  const std::size_t n = in.frames();
  double s = 0;
  switch (m) {
    case kWbmltEnc:
      s = plain.encode(c.bit_rate, in.pcm.data(), n, c.stream.data());
      break;
    case kWbmltEncCounting:
      s = counting.encode(c.bit_rate, in.pcm.data(), n, c.stream_counting.data());
      break;
    case kOpusEnc0:
      s = opus_encode(in, c.bit_rate, 0, application, c.packets_c0);
      break;
    case kWbmltDec:
      s = plain.decode(c.bit_rate, c.stream.data(), n, c.decoded.data());
      break;
    case kWbmltDecCounting:
      s = counting.decode(c.bit_rate, c.stream.data(), n, c.decoded_counting.data());
      break;
    case kOpusDec:
      s = opus_decode(in, c.bit_rate, c.packets_default, c.opus_decoded);
      break;
    case kOpusDec0:
      s = opus_decode(in, c.bit_rate, c.packets_c0, c.opus_decoded);
      break;
    case kMeasures:
      break;
  }
  c.seconds[m].push_back(s);
}

struct Spread {
  double median, min, max;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  const double median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

// Per-round ratios numerator / denominator.
Spread ratio(const Case& c, Measure numerator, Measure denominator) {
  std::vector<double> r;
  for (std::size_t i = 0; i < c.seconds[numerator].size(); ++i) {
    r.push_back(c.seconds[numerator][i] / c.seconds[denominator][i]);
  }
  return spread(r);
}

double us_per_frame(const Case& c, Measure m) {
  return spread(c.seconds[m]).median * 1e6 / static_cast<double>(c.input->frames());
}

std::string text(const Spread& s) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%5.2f [%4.2f, %4.2f]", s.median, s.min, s.max);
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 21;
  int application = OPUS_APPLICATION_AUDIO;
  std::vector<Input> inputs;
  const char* usage = "usage: peer_bench [--rounds N] [--voip] NAME=FILE.raw...";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--voip") {
      application = OPUS_APPLICATION_VOIP;
    } else if (const auto eq = arg.find('='); eq != std::string::npos && eq > 0) {
      inputs.push_back(load(arg.substr(0, eq), arg.substr(eq + 1)));
      if (inputs.back().frames() == 0) fail("no whole frame in " + arg.substr(eq + 1));
    } else {
      fail(usage);
    }
  }
  if (inputs.empty()) fail(usage);
  const peer::CodecRuns plain = peer::plain_codec();
  const peer::CodecRuns counting = peer::counting_codec();

  std::vector<Case> cases;
  int default_complexity = 0;
  for (const Input& in : inputs) {
    for (const int rate : kRates) {
      Case c{&in, rate, {}, {}, {}, {}, {}, {}, {}, 0, {}};
      const std::size_t words = in.frames() * static_cast<std::size_t>(rate / 800);
      c.stream.resize(words);
      c.stream_counting.resize(words);
      c.decoded.resize(in.pcm.size());
      c.decoded_counting.resize(in.pcm.size());
      c.opus_default_seconds = opus_encode(in, rate, -1, application, c.packets_default, &default_complexity);
      cases.push_back(std::move(c));
    }
  }

  // A first pass, not counted, makes the streams that the decoders read
  // (every later pass makes the same) and warms the caches.
  for (Case& c : cases) {
    for (int k = 0; k < kMeasures; ++k) measure(c, static_cast<Measure>(k), application, plain, counting);
    for (auto& s : c.seconds) s.clear();
  }
  for (int round = 0; round < rounds; ++round) {
    for (Case& c : cases) {
      for (int k = 0; k < kMeasures; ++k) {
        measure(c, static_cast<Measure>((k + round) % kMeasures), application, plain, counting);
      }
      if (c.stream != c.stream_counting || c.decoded != c.decoded_counting) {
        fail("the counting build codes " + c.input->name + " at " + std::to_string(c.bit_rate) + " bit/s differently");
      }
    }
  }

  std::printf("wbmlt against %s: 16 kHz mono, hard CBR, 20 ms frames, application %s; %d rounds\n",
              opus_get_version_string(), application == OPUS_APPLICATION_AUDIO ? "audio" : "voip", rounds);
  std::printf("\nper-round ratios, median [min, max]; x: how many times faster wbmlt is\n");
  std::printf("%-8s %6s  %-22s %-22s %-22s %-22s %-22s\n", "input", "rate", "x enc (Opus c0)",
              ("x dec (Opus c" + std::to_string(default_complexity) + " stream)").c_str(), "x dec (Opus c0 stream)",
              "enc counting on/off", "dec counting on/off");
  for (const Case& c : cases) {
    std::printf("%-8s %6d  %-22s %-22s %-22s %-22s %-22s\n", c.input->name.c_str(), c.bit_rate,
                text(ratio(c, kOpusEnc0, kWbmltEnc)).c_str(), text(ratio(c, kOpusDec, kWbmltDec)).c_str(),
                text(ratio(c, kOpusDec0, kWbmltDec)).c_str(), text(ratio(c, kWbmltEncCounting, kWbmltEnc)).c_str(),
                text(ratio(c, kWbmltDecCounting, kWbmltDec)).c_str());
  }
  std::printf("\nmedian microseconds per 20 ms frame; Opus c%d encode from one pass\n", default_complexity);
  std::printf("%-8s %6s %7s %9s %9s %9s %9s %9s %9s %9s %9s %8s\n", "input", "rate", "frames", "wbmlt-enc", "count-enc",
              "opus-enc0", ("opus-enc" + std::to_string(default_complexity)).c_str(), "wbmlt-dec", "count-dec",
              "opus-dec", "opus-dec0", ("x-enc" + std::to_string(default_complexity)).c_str());
  for (const Case& c : cases) {
    const double frames = static_cast<double>(c.input->frames());
    const double enc_default = c.opus_default_seconds * 1e6 / frames;
    std::printf("%-8s %6d %7zu %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %8.1f\n", c.input->name.c_str(),
                c.bit_rate, c.input->frames(), us_per_frame(c, kWbmltEnc), us_per_frame(c, kWbmltEncCounting),
                us_per_frame(c, kOpusEnc0), enc_default, us_per_frame(c, kWbmltDec), us_per_frame(c, kWbmltDecCounting),
                us_per_frame(c, kOpusDec), us_per_frame(c, kOpusDec0), enc_default / us_per_frame(c, kWbmltEnc));
  }
  // One line per ratio for scripts: name, rate, ratio, median, min, max.
  std::printf("\n");
  for (const Case& c : cases) {
    const struct {
      const char* name;
      Spread s;
    } lines[] = {{"x_enc_c0", ratio(c, kOpusEnc0, kWbmltEnc)},
                 {"x_dec", ratio(c, kOpusDec, kWbmltDec)},
                 {"x_dec_c0", ratio(c, kOpusDec0, kWbmltDec)},
                 {"enc_on_off", ratio(c, kWbmltEncCounting, kWbmltEnc)},
                 {"dec_on_off", ratio(c, kWbmltDecCounting, kWbmltDec)}};
    for (const auto& l : lines) {
      std::printf("ratio %s %d %s %.3f %.3f %.3f\n", c.input->name.c_str(), c.bit_rate, l.name, l.s.median, l.s.min,
                  l.s.max);
    }
  }
  return 0;
}
