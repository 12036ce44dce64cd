// The wbmlt tool: its container, audio files and resampling, the command
// line's checks, damaged files, the report's measures and the picture.
#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "programs/wbmlt/audio_file.h"
#include "programs/wbmlt/cli.h"
#include "programs/wbmlt/coded_stream.h"
#include "programs/wbmlt/plot.h"
#include "programs/wbmlt/quality.h"
#include "programs/wbmlt/tool_error.h"
#include "programs/wbmlt/transcode.h"
#include "programs/wbmlt/wbm_container.h"

namespace wbmlt::tool {
namespace {

namespace fs = std::filesystem;

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("wbmlt_tool_test_" + std::to_string(getpid()) + "_" + info->test_suite_name() + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  [[nodiscard]] std::string path(const std::string& name) const { return (dir_ / name).string(); }

  struct Run {
    int status;
    std::string out;
    std::string err;
  };
  static Run run(std::vector<std::string> args) {
    args.insert(args.begin(), "wbmlt");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out;
    std::ostringstream err;
    const int status = run_wbmlt(argv, out, err);
    return {status, out.str(), err.str()};
  }

  fs::path dir_;
};

// One second of the bundled speech sample (speech, not a pause).
std::vector<std::int16_t> speech_second() {
  std::ifstream f(std::string(WBMLT_SOURCE_DIR) + "/samples/speech.raw", std::ios::binary);
  std::vector<std::int16_t> s(16000);
  f.seekg(2 * 16000);
  f.read(reinterpret_cast<char*>(s.data()), static_cast<std::streamsize>(2 * s.size()));
  EXPECT_TRUE(f) << "samples/speech.raw missing or short";
  return s;
}

void write_raw(const std::string& path, const std::vector<std::int16_t>& s) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(2 * s.size()));
}

std::vector<std::int16_t> read_raw(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> s(bytes.size() / 2);
  if (!s.empty()) std::memcpy(s.data(), bytes.data(), 2 * s.size());
  return s;
}

std::vector<unsigned char> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::vector<unsigned char>& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A 16-bit WAV whose channel c is a sine of frequency hz and amplitude
// amplitudes[c] (full scale 1).
void write_sine_wav(const std::string& path, int rate, double hz, const std::vector<double>& amplitudes,
                    double seconds) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = static_cast<int>(amplitudes.size());
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<double> data(frames * amplitudes.size());
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < amplitudes.size(); ++c) {
      data[i * amplitudes.size() + c] =
          amplitudes[c] * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate);
    }
  }
  sf_writef_double(f, data.data(), static_cast<sf_count_t>(frames));
  sf_close(f);
}

// Amplitude of the sine of frequency hz in s (16 kHz), and the RMS of what is
// left after taking that sine out; the ends, where filters settle, are skipped.
struct SineFit {
  double amplitude;
  double residual_rms;
};
SineFit fit_sine(const std::vector<std::int16_t>& s, double hz, double rate = 16000) {
  const std::size_t skip = 400;
  double c = 0;
  double q = 0;
  std::size_t n = 0;
  for (std::size_t i = skip; i + skip < s.size(); ++i, ++n) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    c += s[i] * std::cos(w);
    q += s[i] * std::sin(w);
  }
  c *= 2.0 / static_cast<double>(n);
  q *= 2.0 / static_cast<double>(n);
  double residual = 0;
  for (std::size_t i = skip; i + skip < s.size(); ++i) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    const double r = s[i] - c * std::cos(w) - q * std::sin(w);
    residual += r * r;
  }
  return {std::hypot(c, q), std::sqrt(residual / static_cast<double>(n))};
}

double snr_db(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& dec, std::ptrdiff_t shift = 0) {
  double s = 0;
  double e = 0;
  for (std::size_t i = 400; i + 400 < ref.size(); ++i) {
    const double x = ref[i];
    const auto j = static_cast<std::ptrdiff_t>(i) + shift;
    const double d = dec[static_cast<std::size_t>(j)] - x;
    s += x * x;
    e += d * d;
  }
  return 10 * std::log10(s / e);
}

// ---- the .wbm container ----

TEST(WbmHeader, LaysOutItsFieldsLittleEndianAndReadsThemBack) {
  const WbmHeader h{24000, 251, 80000, 48000};
  const auto b = pack_wbm_header(h);
  const std::vector<unsigned char> start(b.begin(), b.begin() + 24);
  const std::vector<unsigned char> expected = {0x57, 0x42, 0x4D, 0x1A, 1,    0,    0, 0,   // magic, version, reserved
                                               0xC0, 0x5D, 0,    0,    0xFB, 0,    0, 0,   // 24000, 251
                                               0x80, 0x38, 0x01, 0,    0x80, 0xBB, 0, 0};  // 80000, 48000
  EXPECT_EQ(start, expected);
  const WbmHeader back = unpack_wbm_header(b, "x.wbm");
  EXPECT_EQ(back.bit_rate, 24000);
  EXPECT_EQ(back.frame_count, 251u);
  EXPECT_EQ(back.sample_count, 80000u);
  EXPECT_EQ(back.source_rate, 48000u);
}

TEST(WbmHeader, RefusesDamagedAndImpossibleHeaders) {
  const auto good = pack_wbm_header({16000, 10, 9 * 320, 44100});
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    const char* message;
  };
  std::vector<Case> cases;
  const auto with = [&](std::size_t at, unsigned char v) {
    std::vector<unsigned char> b(good.begin(), good.end());
    b[at] = v;
    return b;
  };
  cases.push_back({"bit rate byte changed", with(9, 0x3F), "damaged"});
  cases.push_back({"frame count byte changed", with(12, 11), "damaged"});
  cases.push_back({"checksum byte changed", with(27, static_cast<unsigned char>(good[27] ^ 1)), "damaged"});
  cases.push_back({"later version", with(4, 2), "version 2"});
  cases.push_back({"header cut short", std::vector<unsigned char>(good.begin(), good.begin() + 20), "cut short"});
  const auto packed = [](const WbmHeader& h) {
    const auto b = pack_wbm_header(h);
    return std::vector<unsigned char>(b.begin(), b.end());
  };
  cases.push_back({"bit rate not of the codec", packed({25000, 10, 0, 0}), "bit rate 25000"});
  cases.push_back({"more samples than frames", packed({16000, 10, 9 * 320 + 1, 0}), "inconsistent"});
  cases.push_back({"samples without frames", packed({16000, 0, 1, 0}), "inconsistent"});
  cases.push_back({"no magic", with(0, 'X'), "not a .wbm"});
  for (const Case& c : cases) {
    try {
      (void)unpack_wbm_header(c.bytes, "x.wbm");
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const ToolError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

TEST_F(ToolTest, EveryFormatGivesBackTheFramesItWasGiven) {
  double seconds = 0;
  CodedStream coded = encode_samples(speech_second(), 20000, seconds);
  coded.source_rate = 22050;
  ASSERT_EQ(coded.frame_count(), 16000u / 320 + 1);  // whole frames plus the one that flushes the delay
  for (const StreamFormat format : {StreamFormat::wbm, StreamFormat::packed, StreamFormat::softbit}) {
    SCOPED_TRACE(stream_format_name(format));
    const std::string file = path("coded");
    write_coded_stream(file, format, coded);
    EXPECT_EQ(file_bytes(file), coded_file_bytes(format, 20000, coded.frame_count()));
    EXPECT_EQ(detect_stream_format(file), format);
    std::vector<std::string> warnings;
    // The packed format alone needs to be told the bit rate.
    const int given = format == StreamFormat::packed ? 20000 : 0;
    const CodedStream back = read_coded_stream(file, {std::nullopt, given}, warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(back.bit_rate, 20000);
    EXPECT_EQ(back.words, coded.words);
    EXPECT_EQ(back.lost, std::vector<unsigned char>(coded.frame_count(), 0));
    if (format == StreamFormat::wbm) {
      EXPECT_EQ(back.sample_count, std::optional<std::uint32_t>(16000));
      EXPECT_EQ(back.source_rate, 22050u);
    } else {
      EXPECT_FALSE(back.sample_count.has_value());
    }
  }
}

TEST_F(ToolTest, DecodedAudioLinesUpWithTheInputAndKeepsItsLength) {
  // 1 s plus 100 samples: the last frame is partial and padded.
  std::vector<std::int16_t> input = speech_second();
  input.resize(16100, 0);
  for (std::size_t i = 16000; i < input.size(); ++i) input[i] = input[i - 16000];
  write_raw(path("in.raw"), input);
  ASSERT_EQ(run({"encode", path("in.raw"), path("c.wbm"), "--bitrate", "32000"}).status, kExitOk);
  const Run r = run({"decode", path("c.wbm"), path("out.raw")});
  ASSERT_EQ(r.status, kExitOk) << r.err;
  const std::vector<std::int16_t> out = read_raw(path("out.raw"));
  ASSERT_EQ(out.size(), input.size());
  EXPECT_GT(snr_db(input, out), 12.0);
  EXPECT_LT(snr_db(input, out, -320), 3.0);  // as it would be with the codec's delay left in
  // The tool's packed output is what the codec's own decode program reads.
  ASSERT_EQ(run({"encode", path("in.raw"), path("c.bit"), "-f", "packed", "-b", "32000"}).status, kExitOk);
  ASSERT_EQ(run({"decode", path("c.bit"), path("out2.raw"), "-b", "32000"}).status, kExitOk);
  const std::vector<std::int16_t> out2 = read_raw(path("out2.raw"));
  ASSERT_EQ(out2.size(), 51u * 320);  // every frame but the first, which is the delay
  EXPECT_TRUE(std::equal(out.begin(), out.end(), out2.begin()));
}

// ---- audio files and resampling ----

TEST_F(ToolTest, StereoWavAtOtherRatesIsMixedAndResampledTo16kHz) {
  for (const int rate : {44100, 48000, 8000}) {
    SCOPED_TRACE(rate);
    const std::string wav = path("in.wav");
    // Left and right differ: the mix is their mean, amplitude 0.375.
    write_sine_wav(wav, rate, 1000.0, {0.5, 0.25}, 0.5);
    const AudioInput in = read_audio(wav, {});
    EXPECT_EQ(in.info.rate, rate);
    EXPECT_EQ(in.info.channels, 2);
    EXPECT_NEAR(static_cast<double>(in.samples.size()), 8000.0, 2.0);
    const SineFit fit = fit_sine(in.samples, 1000.0);
    EXPECT_NEAR(fit.amplitude, 0.375 * 32768, 0.005 * 0.375 * 32768);
    EXPECT_LT(fit.residual_rms, 3.0);  // little more than the rounding to 16 bits
  }
}

TEST_F(ToolTest, SixteenKilohertzMonoComesThroughUnchanged) {
  std::vector<std::int16_t> s = speech_second();
  s[0] = -32768;
  s[1] = 32767;
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path("in.wav").c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  sf_writef_short(f, s.data(), static_cast<sf_count_t>(s.size()));
  sf_close(f);
  EXPECT_EQ(read_audio(path("in.wav"), {}).samples, s);
  write_raw(path("in.pcm"), s);
  EXPECT_EQ(read_audio(path("in.pcm"), {}).samples, s);
  // Raw PCM of another rate and channel count, as the options describe it.
  std::vector<std::int16_t> stereo;
  for (std::size_t i = 0; i < 800; ++i) {
    stereo.push_back(static_cast<std::int16_t>(i * 10));
    stereo.push_back(static_cast<std::int16_t>(i * 30));
  }
  write_raw(path("st.dat"), stereo);
  const AudioInput raw = read_audio(path("st.dat"), {true, 16000, 2});
  ASSERT_EQ(raw.samples.size(), 800u);
  EXPECT_EQ(raw.samples[799], 799 * 20);
}

TEST_F(ToolTest, RoundtripOfA48kHzStereoWavGivesA48kHzWavReportAndPicture) {
  write_sine_wav(path("in.wav"), 48000, 440.0, {0.3, 0.3}, 0.5);
  const Run r = run({"roundtrip", path("in.wav"), path("out.wav"), "--plot", path("p.png")});
  ASSERT_EQ(r.status, kExitOk) << r.err;
  for (const char* line : {"input:", "coded:     24000 bit/s", "output:", "duration:  0.500 s", "encode ",
                           "x real time", "SNR ", "segmental SNR ", "plot:"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " missing from\n" << r.out;
  }
  SF_INFO info{};
  SNDFILE* f = sf_open(path("out.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_NEAR(static_cast<double>(info.frames), 24000.0, 4.0);
  std::vector<std::int16_t> out(static_cast<std::size_t>(info.frames));
  sf_readf_short(f, out.data(), info.frames);
  sf_close(f);
  EXPECT_NEAR(fit_sine(out, 440.0, 48000).amplitude, 0.3 * 32768, 0.1 * 0.3 * 32768);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&png, path("p.png").c_str()), 0) << png.message;
  EXPECT_EQ(png.width, static_cast<png_uint_32>(kPlotWidth));
  EXPECT_EQ(png.height, static_cast<png_uint_32>(kPlotHeight));
  png_image_free(&png);
}

// ---- the command line ----

TEST_F(ToolTest, ADecodeAtTheWrongRateIsRefused) {
  write_raw(path("in.raw"), speech_second());
  ASSERT_EQ(run({"encode", path("in.raw"), path("c.wbm")}).status, kExitOk);  // 24000 bit/s
  ASSERT_EQ(run({"encode", path("in.raw"), path("c.sb"), "--format=softbit"}).status, kExitOk);
  ASSERT_EQ(run({"encode", path("in.raw"), path("c.bit"), "--format", "packed"}).status, kExitOk);
  struct Case {
    std::vector<std::string> options;
    std::string input;
    int status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"--bitrate", "16000"}, "c.wbm", kExitFailure, "coded at 24000 bit/s"},
      {{"--format", "packed", "--bitrate", "16000"}, "c.wbm", kExitFailure, "is a .wbm file"},
      {{"--format", "softbit"}, "c.wbm", kExitFailure, "is a .wbm file"},
      {{"--bitrate", "16000"}, "c.sb", kExitFailure, "480 bits long (24000 bit/s)"},
      {{}, "c.bit", kExitFailure, "give --bitrate"},
      {{"--format", "wbm"}, "c.bit", kExitFailure, "not a .wbm file"},
      {{"--bitrate", "24000"}, "c.wbm", kExitOk, ""},
      {{}, "c.sb", kExitOk, ""},
      {{"-b", "24000"}, "c.bit", kExitOk, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"decode", path(c.input), path("out.wav")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    fs::remove(path("out.wav"));
    const Run r = run(args);
    SCOPED_TRACE(c.input + " " + (c.options.empty() ? "" : c.options[0]));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A refused decode writes nothing.
    EXPECT_EQ(fs::exists(path("out.wav")), c.status == kExitOk);
  }
}

TEST_F(ToolTest, BadCommandLinesAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"transcode", "a", "b"},
      {"encode", "a"},
      {"encode", "a", "b", "c"},
      {"encode", "a", "b", "--bitrate", "25000"},
      {"encode", "a", "b", "--bitrate", "24k"},
      {"encode", "a", "b", "--bitrate"},
      {"encode", "a", "b", "--format", "mp3"},
      {"encode", "a", "b", "--plot", "p.png"},
      {"decode", "a", "b", "--raw-rate", "8000"},
      {"info", "a", "--bitrate", "16000"},
      {"roundtrip", "a", "b", "--rate", "0"},
      {"roundtrip", "a", "b", "--rate", "source"},
      {"info", "a", "--help=yes"},
  };
  for (const auto& args : cases) {
    const Run r = run(args);
    EXPECT_EQ(r.status, kExitUsage) << (args.empty() ? "(none)" : args[0]) << ": " << r.err;
    EXPECT_NE(r.err.find("Try 'wbmlt --help'"), std::string::npos);
  }
  const Run help = run({"roundtrip", "--help"});
  EXPECT_EQ(help.status, kExitOk);
  EXPECT_NE(help.out.find("Usage: wbmlt"), std::string::npos);
  // Failures with files are exit status 1, with the file named.
  const Run missing = run({"encode", path("none.wav"), path("c.wbm")});
  EXPECT_EQ(missing.status, kExitFailure);
  EXPECT_NE(missing.err.find("none.wav"), std::string::npos);
  write_raw(path("in.raw"), std::vector<std::int16_t>(640, 0));
  EXPECT_EQ(run({"roundtrip", path("in.raw"), path("out.mp3")}).status, kExitFailure);
  EXPECT_FALSE(fs::exists(path("out.mp3")));
}

// ---- damaged and truncated files ----

TEST_F(ToolTest, ACutShortOrPaddedWbmIsDecodedAsFarAsItGoes) {
  write_raw(path("in.raw"), speech_second());
  ASSERT_EQ(run({"encode", path("in.raw"), path("c.wbm")}).status, kExitOk);
  const std::vector<unsigned char> whole = read_bytes(path("c.wbm"));
  const std::size_t frame = 60;  // bytes at 24000 bit/s
  const std::size_t frames = 51;
  ASSERT_EQ(whole.size(), 28 + frames * frame);
  const std::vector<std::int16_t> full = [&] {
    EXPECT_EQ(run({"decode", path("c.wbm"), path("full.raw")}).status, kExitOk);
    return read_raw(path("full.raw"));
  }();
  struct Case {
    const char* what;
    std::size_t bytes;    // the file's new length
    std::size_t samples;  // decoded samples expected
    std::size_t same;     // of which as decoded from the whole file
    const char* warning;
  };
  // The samples of decoder frame f are input samples (f - 1) * 320 onwards;
  // a frame that is there only in part is concealed.
  const std::vector<Case> cases = {
      {"last frame half there", whole.size() - frame / 2, 16000, 50 * 320 - 320, "the partial frame is concealed"},
      {"half the frames", 28 + 25 * frame, 24 * 320, 24 * 320, "cut short: its header promises 51 frames, it holds 25"},
      {"half the frames and a bit", 28 + 25 * frame + 7, 25 * 320, 24 * 320, "and part of one more"},
      {"header only", 28, 0, 0, "it holds 0"},
      {"bytes after the last frame", whole.size() + 5, 16000, 16000, "5 bytes after its last frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> b = whole;
    b.resize(c.bytes, 0xAA);
    write_bytes(path("d.wbm"), b);
    const Run r = run({"decode", path("d.wbm"), path("d.raw")});
    EXPECT_EQ(r.status, kExitOk) << r.err;
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    const std::vector<std::int16_t> out = read_raw(path("d.raw"));
    ASSERT_EQ(out.size(), c.samples);
    const auto same = static_cast<std::ptrdiff_t>(c.same);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + same, full.begin()));
    EXPECT_FALSE(c.same < c.samples && std::equal(out.begin() + same, out.end(), full.begin() + same))
        << "the concealed frame decoded as if it were whole";
  }
  // A header cut short is an error, not a guess.
  write_bytes(path("h.wbm"), std::vector<unsigned char>(whole.begin(), whole.begin() + 10));
  const Run r = run({"decode", path("h.wbm"), path("h.raw")});
  EXPECT_EQ(r.status, kExitFailure);
  EXPECT_NE(r.err.find(".wbm header cut short"), std::string::npos) << r.err;
}

TEST_F(ToolTest, ADamagedSoftbitFrameIsConcealed) {
  write_raw(path("in.raw"), speech_second());
  ASSERT_EQ(run({"encode", path("in.raw"), path("c.sb"), "-f", "softbit", "-b", "16000"}).status, kExitOk);
  ASSERT_EQ(run({"decode", path("c.sb"), path("full.raw")}).status, kExitOk);
  std::vector<unsigned char> b = read_bytes(path("c.sb"));
  const std::size_t frame = 2 * (320 + 2);
  b[10 * frame] = 0;  // frame 10's sync word
  write_bytes(path("d.sb"), b);
  const Run r = run({"decode", path("d.sb"), path("d.raw")});
  ASSERT_EQ(r.status, kExitOk) << r.err;
  EXPECT_NE(r.out.find("51 frames (1 concealed)"), std::string::npos) << r.out;
  const std::vector<std::int16_t> full = read_raw(path("full.raw"));
  const std::vector<std::int16_t> out = read_raw(path("d.raw"));
  ASSERT_EQ(out.size(), full.size());
  // Decoder frame 10 holds samples 2880..3199; up to there nothing changes.
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 9 * 320, full.begin()));
  EXPECT_FALSE(std::equal(out.begin() + 9 * 320, out.begin() + 10 * 320, full.begin() + 9 * 320));
}

TEST_F(ToolTest, RandomDamageNeverCrashesTheDecoder) {
  std::vector<std::int16_t> input = speech_second();
  input.resize(3200);
  write_raw(path("in.raw"), input);
  ASSERT_EQ(run({"encode", path("in.raw"), path("c.wbm"), "-b", "16000"}).status, kExitOk);
  ASSERT_EQ(run({"encode", path("in.raw"), path("c.sb"), "-f", "softbit", "-b", "16000"}).status, kExitOk);
  std::mt19937 random(7);
  for (const char* name : {"c.wbm", "c.sb"}) {
    const std::vector<unsigned char> good = read_bytes(path(name));
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<unsigned char> b = good;
      for (int k = 0; k < 1 + trial % 8; ++k) b[random() % b.size()] ^= static_cast<unsigned char>(1 + random() % 255);
      if (trial % 5 == 0) b.resize(random() % b.size());
      write_bytes(path("d"), b);
      const Run r = run({"decode", path("d"), path("d.raw"), "-b", "16000"});
      EXPECT_TRUE(r.status == kExitOk || r.status == kExitFailure) << r.err;
      if (r.status == kExitOk && std::string(name) == "c.wbm") {
        EXPECT_LE(read_raw(path("d.raw")).size(), input.size());
      }
    }
  }
}

// ---- the measures of the report ----

TEST(Quality, SnrAndSegmentalSnrOfKnownErrors) {
  // 20 segments of a full-scale-ish square wave and 10 of silence.
  std::vector<std::int16_t> ref(30 * kSegmentSamples, 0);
  for (std::size_t i = 0; i < 20 * kSegmentSamples; ++i) ref[i] = (i / 8) % 2 == 0 ? 10000 : -10000;
  std::vector<std::int16_t> dec = ref;
  for (std::size_t i = 0; i < 10 * kSegmentSamples; ++i) dec[i] = static_cast<std::int16_t>(ref[i] + 100);  // 40 dB
  for (std::size_t i = 10 * kSegmentSamples; i < 20 * kSegmentSamples; ++i)
    dec[i] = static_cast<std::int16_t>(ref[i] / 2);  // 6.02 dB
  const Quality q = measure_quality(ref, dec);
  EXPECT_EQ(q.segments, 20u);  // the silent ones are left out
  // Noise energy 10 segments of 100^2 and 10 of 5000^2 against 20 of 10000^2.
  EXPECT_NEAR(q.snr_db, 10 * std::log10(20.0 * 1e8 / (10 * 1e4 + 10 * 25e6)), 1e-9);
  // Segments better than 35 dB count as 35.
  EXPECT_NEAR(q.segmental_snr_db, (35.0 + 20 * std::log10(2.0)) / 2, 1e-9);

  EXPECT_TRUE(std::isinf(measure_quality(ref, ref).snr_db));
  EXPECT_DOUBLE_EQ(measure_quality(ref, ref).segmental_snr_db, 35.0);
  const std::vector<std::int16_t> silence(640, 0);
  EXPECT_TRUE(std::isnan(measure_quality(silence, silence).snr_db));
  EXPECT_TRUE(std::isnan(measure_quality(silence, silence).segmental_snr_db));
  // An error four times the signal (-12 dB) counts as -10 dB.
  std::vector<std::int16_t> inverted(ref.size());
  for (std::size_t i = 0; i < ref.size(); ++i) inverted[i] = static_cast<std::int16_t>(-3 * ref[i]);
  EXPECT_DOUBLE_EQ(measure_quality(ref, inverted).segmental_snr_db, -10.0);
}

// ---- the picture ----

std::vector<std::uint8_t> read_png_rgb(const std::string& file) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  EXPECT_NE(png_image_begin_read_from_file(&png, file.c_str()), 0) << png.message;
  EXPECT_EQ(png.width, static_cast<png_uint_32>(kPlotWidth));
  EXPECT_EQ(png.height, static_cast<png_uint_32>(kPlotHeight));
  png.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(png));
  EXPECT_NE(png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr), 0) << png.message;
  return pixels;
}

TEST_F(ToolTest, PicturesOfASineAndOfNoiseDiffer) {
  std::vector<std::int16_t> sine(8000);
  std::vector<std::int16_t> noise(8000);
  std::mt19937 random(1);
  std::uniform_int_distribution<int> uniform(-8000, 8000);
  for (std::size_t i = 0; i < sine.size(); ++i) {
    sine[i] = static_cast<std::int16_t>(
        std::lround(8000 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 16000)));
    noise[i] = static_cast<std::int16_t>(uniform(random));
  }
  write_spectrogram_png(path("sine.png"), sine, sine, "decoded");
  write_spectrogram_png(path("noise.png"), noise, noise, "decoded");
  const auto a = read_png_rgb(path("sine.png"));
  const auto b = read_png_rgb(path("noise.png"));
  ASSERT_EQ(a.size(), b.size());
  std::size_t differ = 0;
  for (std::size_t p = 0; p < a.size(); p += 3) {
    differ += (a[p] != b[p] || a[p + 1] != b[p + 1] || a[p + 2] != b[p + 2]) ? 1 : 0;
  }
  // The two level panels are about half the picture; nearly all of them changes.
  EXPECT_GT(differ, a.size() / 3 / 3);
  // A decoded output that differs from its input changes the picture too.
  write_spectrogram_png(path("mixed.png"), sine, noise, "decoded");
  EXPECT_NE(read_png_rgb(path("mixed.png")), a);
}

TEST_F(ToolTest, InfoDescribesCodedAndAudioFiles) {
  write_raw(path("in.raw"), speech_second());
  ASSERT_EQ(run({"encode", path("in.raw"), path("c.wbm"), "-b", "16800"}).status, kExitOk);
  const Run wbm = run({"info", path("c.wbm")});
  EXPECT_EQ(wbm.status, kExitOk);
  for (const char* text : {"16800 bit/s", "frames:      51", "1.000 s (16000 samples", "coded from:  16000 Hz"}) {
    EXPECT_NE(wbm.out.find(text), std::string::npos) << text << " missing from\n" << wbm.out;
  }
  write_sine_wav(path("a.wav"), 44100, 100, {0.1, 0.1}, 0.25);
  const Run wav = run({"info", path("a.wav")});
  EXPECT_EQ(wav.status, kExitOk);
  EXPECT_NE(wav.out.find("44100 Hz, stereo, 0.250 s"), std::string::npos) << wav.out;
  ASSERT_EQ(run({"encode", path("in.raw"), path("c.bit"), "-f", "packed"}).status, kExitOk);
  const Run packed = run({"info", path("c.bit")});
  EXPECT_EQ(packed.status, kExitFailure);
  EXPECT_NE(packed.err.find("packed bitstream has no header"), std::string::npos) << packed.err;
}

}  // namespace
}  // namespace wbmlt::tool
