// The wbmlt tool's parts, in process: its command line's values, the coded
// streams, audio files and resampling, safe outputs, the report's measures,
// the picture and the counting past 32 bits. The executable itself, with
// pipes, signals and failing writes, is tried in wbmlt_cli_test.cpp.
#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "programs/wbmlt/audio_file.h"
#include "programs/wbmlt/coded_stream.h"
#include "programs/wbmlt/input_file.h"
#include "programs/wbmlt/options.h"
#include "programs/wbmlt/output_file.h"
#include "programs/wbmlt/plot.h"
#include "programs/wbmlt/quality.h"
#include "programs/wbmlt/tool_error.h"
#include "programs/wbmlt/transcode.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace wbmlt::tool {
namespace {

namespace fs = std::filesystem;
using support::read_bytes;
using support::write_bytes;

class ToolTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Names in the directory, temporary files included.
  [[nodiscard]] std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  support::ScratchDir scratch_{"wbmlt_tool_test"};
  const fs::path& dir_ = scratch_.path();
};

// One second of the bundled speech sample (speech, not a pause).
std::vector<std::int16_t> speech_second() {
  const std::vector<std::int16_t> all = support::speech_sample();
  if (all.size() < 2 * 16000) {
    ADD_FAILURE() << "samples/speech.raw missing or short";
    return std::vector<std::int16_t>(16000);
  }
  return {all.begin() + 16000, all.begin() + 2 * 16000};
}

// A WAV whose channel c is a sine of frequency hz and amplitude amplitudes[c]
// (full scale 1), in libsndfile's format (16-bit PCM unless said).
void write_sine_wav(const std::string& path, int rate, double hz, const std::vector<double>& amplitudes, double seconds,
                    int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = static_cast<int>(amplitudes.size());
  info.format = format;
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

// Amplitude of the sine of frequency hz in s, and the RMS of what is left
// after taking that sine out; the ends, where filters settle, are skipped.
struct SineFit {
  // In units of 16-bit samples, not of full scale: a sine of 0.375 of full scale gives about
  // 12288.
  double amplitude;
  double residual_rms;
};
// Correlates s with a cosine and a sine of the given frequency, which yields the two components
// whatever the phase. A delay in the signal therefore does not affect the amplitude.
SineFit fit_sine(const std::vector<std::int16_t>& s, double hz, double rate = 16000) {
  // More than 800 samples are needed, or n stays zero and the divisions fail. The loops test i +
  // skip rather than size - skip, because the unsigned subtraction would wrap on a short signal.
  const std::size_t skip = 400;
  double c = 0;
  double q = 0;
  std::size_t n = 0;
  for (std::size_t i = skip; i + skip < s.size(); ++i, ++n) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    c += s[i] * std::cos(w);
    q += s[i] * std::sin(w);
  }
  // The mean of cos² over whole periods is one half, hence the factor 2 / n. With 7200 samples
  // left of a 1 kHz tone at 16 kHz, 450 whole periods are summed and the two components do not
  // mix.
  c *= 2.0 / static_cast<double>(n);
  q *= 2.0 / static_cast<double>(n);
  // A second pass, as the fitted sine can be subtracted only once both of its components are
  // known.
  double residual = 0;
  for (std::size_t i = skip; i + skip < s.size(); ++i) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    const double r = s[i] - c * std::cos(w) - q * std::sin(w);
    residual += r * r;
  }
  return {std::hypot(c, q), std::sqrt(residual / static_cast<double>(n))};
}

// Signal-to-noise ratio of dec against ref, comparing ref[i] with dec[i + shift]. The first and
// last 400 samples are left out, so a shift down to -400 still stays inside dec. Equal signals
// give infinity, since the error energy is zero.
double snr_db(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& dec, std::ptrdiff_t shift = 0) {
  double s = 0;
  double e = 0;
  for (std::size_t i = 400; i + 400 < ref.size(); ++i) {
    const double x = ref[i];
    // Signed, so that a negative shift can be added to the index.
    const auto j = static_cast<std::ptrdiff_t>(i) + shift;
    const double d = dec[static_cast<std::size_t>(j)] - x;
    s += x * x;
    e += d * d;
  }
  return 10 * std::log10(s / e);
}

// All 16 kHz samples an audio file gives.
std::vector<std::int16_t> read_all(const std::string& file, const RawPcmFormat& raw = {}) {
  Input in(file);
  AudioReader reader(in, raw);
  std::vector<std::int16_t> all;
  std::vector<std::int16_t> chunk(1000);
  while (const std::size_t n = reader.read(chunk))
    all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  return all;
}

// ---- the command line's values ----

TEST(BitRates, AreReadAsPeopleWriteThemAndRefusedWithAHint) {
  struct Case {
    const char* text;
    int bit_rate;         // 0: refused
    const char* message;  // part of the refusal
  };
  const std::vector<Case> cases = {
      {"24000", 24000, ""},
      {"24k", 24000, ""},
      {"24kbit", 24000, ""},
      {"24kbit/s", 24000, ""},
      {"24.8k", 24800, ""},
      {"16000bit/s", 16000, ""},
      {"32k", 32000, ""},
      {"24", 0, "bit rates are in bit/s: did you mean 24000?"},
      {"0", 0, "bit rates are in bit/s, 16000 to 32000"},
      {"7", 0, "bit rates are in bit/s, 16000 to 32000"},
      {"25000", 0, "not one the codec has"},
      {"81536", 0, "not one the codec has"},  // its low 16 bits would be 16000
      {"24.85k", 0, "not one the codec has"},
      {"24.8501k", 0, "not a whole number of bit/s"},
      {"24000abc", 0, "needs a number of bit/s"},
      {"24.5", 0, "needs a number of bit/s"},
      {"-24000", 0, "needs a number of bit/s"},
      {"", 0, "needs a number of bit/s"},
      {"4294983296", 0, "needs a number of bit/s"},
      {"k", 0, "needs a number of bit/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.bit_rate != 0) {
      EXPECT_EQ(parse_bit_rate(c.text), c.bit_rate);
      continue;
    }
    try {
      (void)parse_bit_rate(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(CommandLine, RefusesWhatIsNotAValidRequest) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"transcode", "a", "b"},
      {"encode", "a"},
      {"encode", "a", "b", "c"},
      {"encode", "a", "b", "--bitrate", "25000"},
      {"encode", "a", "b", "--bitrate"},
      {"encode", "a", "b", "--format", "mp3"},
      {"encode", "a", "b", "--plot", "p.png"},
      {"encode", "a", "b", "-qn"},
      {"decode", "a", "b", "--raw-rate", "8000"},
      {"decode", "a", "b", "--rate", "7"},
      {"decode", "a", "b", "--rate", "200000"},
      {"decode", "a", "b", "--packet-loss", "101"},
      {"decode", "a", "b", "--packet-loss", "-1"},
      {"decode", "a", "b", "--seed", "x"},
      {"decode", "a", "b", "--type", "mp3"},
      {"info", "a", "--bitrate", "16000"},
      {"info"},
      {"roundtrip", "a", "b", "--rate", "0"},
      {"roundtrip", "a", "b", "--rate", "source"},
      {"roundtrip", "a", "b", "--raw-rate", "4000"},
      {"roundtrip", "a", "b", "-o", "d", "--plot", "p.png"},
      {"encode", "-", "-o", "d"},
      {"info", "a", "--help=yes"},
  };
  for (const auto& args : cases) {
    std::vector<const char*> argv = {"wbmlt"};
    for (const auto& a : args) argv.push_back(a.c_str());
    EXPECT_THROW((void)parse_command_line(argv), UsageError) << (args.empty() ? "(none)" : args[0]);
  }
  const std::vector<const char*> good = {"wbmlt", "decode", "-b24k", "--rate=source", "-q", "-n", "in", "out"};
  const Options o = parse_command_line(good);
  EXPECT_EQ(o.bit_rate, 24000);
  EXPECT_TRUE(o.rate_source && o.quiet && o.no_clobber);
  EXPECT_EQ(o.files, (std::vector<std::string>{"in", "out"}));
}

TEST(CommandLine, EveryOptionIsInTheHelpOfEveryCommandThatTakesIt) {
  for (const unsigned command : {kEncode, kDecode, kRoundtrip, kInfo}) {
    const std::string help = help_text(command);
    EXPECT_NE(help.find("Usage: wbmlt "), std::string::npos);
    EXPECT_NE(help.find("Example:"), std::string::npos);
    for (const OptionSpec& o : option_table()) {
      const bool listed = help.find("--" + std::string(o.name)) != std::string::npos;
      EXPECT_EQ(listed, (o.commands & command) != 0) << o.name << " in the help of command " << command;
    }
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  }
}

// ---- coded streams ----

TEST_F(ToolTest, EveryFormatGivesBackTheFramesItWasGiven) {
  const std::vector<std::int16_t> samples = speech_second();
  TimedStreamEncoder encoder(20000);
  std::vector<std::vector<std::int16_t>> frames;
  const FrameSink keep = [&](std::span<const std::int16_t> w) { frames.emplace_back(w.begin(), w.end()); };
  encoder.push(samples, keep);
  encoder.flush(keep);
  ASSERT_EQ(frames.size(), 16000u / 320 + 1);  // whole frames plus the one that flushes the delay
  for (const StreamFormat format : {StreamFormat::wbm, StreamFormat::packed, StreamFormat::softbit}) {
    SCOPED_TRACE(stream_format_name(format));
    const std::string file = path("coded");
    {
      Output out(file, false);
      CodedWriter writer(out, format, 20000, 22050);
      for (const auto& f : frames) writer.write(f);
      writer.finish(samples.size());
      out.commit();
    }
    EXPECT_EQ(fs::file_size(file), coded_file_bytes(format, 20000, frames.size()));
    Input in(file);
    // The packed format alone needs to be told the bit rate.
    CodedReader reader(in, {std::nullopt, format == StreamFormat::packed ? 20000 : 0});
    EXPECT_EQ(reader.format(), format);
    EXPECT_EQ(reader.bit_rate(), 20000);
    std::array<std::int16_t, kMaxFrameWords> words{};
    bool lost = true;
    std::size_t i = 0;
    while (reader.next(words, lost)) {
      ASSERT_LT(i, frames.size());
      EXPECT_FALSE(lost);
      EXPECT_TRUE(std::equal(frames[i].begin(), frames[i].end(), words.begin())) << "frame " << i;
      ++i;
    }
    EXPECT_EQ(i, frames.size());
    EXPECT_TRUE(reader.warnings().empty());
    if (format == StreamFormat::wbm) {
      EXPECT_EQ(reader.sample_count(), std::optional<std::uint64_t>(16000));
      EXPECT_EQ(reader.source_rate(), 22050u);
    } else {
      EXPECT_FALSE(reader.sample_count().has_value());
    }
  }
}

TEST(SoftbitFiles, TakeTheBitRateMostFrameHeadersGive) {
  // Eight frame headers at 24000 bit/s (480 bits), the frame bits left zero.
  const std::size_t frame = 2 * (480 + 2);
  std::vector<unsigned char> bytes(8 * frame, 0);
  for (std::size_t k = 0; k < 8; ++k) {
    bytes[k * frame] = 0x21;
    bytes[k * frame + 1] = 0x6B;
    bytes[k * frame + 2] = 480 & 0xFF;
    bytes[k * frame + 3] = 480 >> 8;
  }
  SoftbitVote v = vote_softbit_rate(bytes);
  EXPECT_EQ(v.bit_rate, 24000);
  EXPECT_EQ(v.agreeing, 8);
  // The first frame's length word damaged (480 becomes 640): the others decide.
  bytes[2] = 640 & 0xFF;
  bytes[3] = 640 >> 8;
  v = vote_softbit_rate(bytes);
  EXPECT_EQ(v.bit_rate, 24000);
  EXPECT_EQ(v.agreeing, 7);
  EXPECT_EQ(v.examined, 8);
  // Less than a frame: what its header says.
  v = vote_softbit_rate(std::span(bytes).first(100));
  EXPECT_EQ(v.bit_rate, 32000);
  EXPECT_EQ(vote_softbit_rate(std::vector<unsigned char>(2000, 0)).bit_rate, 0);
}

TEST(AudioFileKinds, AreToldFromTheirFirstBytes) {
  const auto head = [](std::string_view text) { return std::vector<unsigned char>(text.begin(), text.end()); };
  using namespace std::string_view_literals;
  EXPECT_EQ(audio_file_kind(head("RIFF\x10\0\0\0WAVEfmt "sv)), "WAV");
  EXPECT_EQ(audio_file_kind(head("fLaC\0\0\0\x22"sv)), "FLAC");
  EXPECT_EQ(audio_file_kind(head("OggS\0\x02"sv)), "Ogg");
  EXPECT_EQ(audio_file_kind(head("FORM\0\0\0\0AIFF"sv)), "AIFF");
  EXPECT_EQ(audio_file_kind(head("ID3\x04\0"sv)), "MP3");
  EXPECT_EQ(audio_file_kind(std::vector<unsigned char>{0xFF, 0xFB, 0x90, 0x64}),
            "MPEG audio");  // layer III, 128 kbit/s, 44.1 kHz
  // Packed frames look like none of them, even one starting with 0xFF 0xFF
  // (an MPEG sync with reserved fields).
  EXPECT_FALSE(audio_file_kind(std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_FALSE(audio_file_kind(std::vector<unsigned char>{0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0}));
  EXPECT_FALSE(audio_file_kind(head("RIFF\x10\0\0\0AVI "sv)));
}

// ---- audio files and resampling ----

TEST_F(ToolTest, StereoAudioAtOtherRatesIsMixedAndResampledTo16kHz) {
  for (const int rate : {44100, 48000, 8000}) {
    SCOPED_TRACE(rate);
    const std::string wav = path("in.wav");
    // Left and right differ: the mix is their mean, amplitude 0.375.
    write_sine_wav(wav, rate, 1000.0, {0.5, 0.25}, 0.5);
    Input in(wav);
    AudioReader reader(in, {});
    EXPECT_EQ(reader.info().rate, rate);
    EXPECT_EQ(reader.info().channels, 2);
    const std::vector<std::int16_t> s = read_all(wav);
    EXPECT_NEAR(static_cast<double>(s.size()), 8000.0, 2.0);
    const SineFit fit = fit_sine(s, 1000.0);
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
  EXPECT_EQ(read_all(path("in.wav")), s);
  support::write_words(path("in.pcm"), s);
  EXPECT_EQ(read_all(path("in.pcm")), s);
  // Raw PCM of another channel count, as the options describe it.
  std::vector<std::int16_t> stereo;
  for (std::size_t i = 0; i < 800; ++i) {
    stereo.push_back(static_cast<std::int16_t>(i * 10));
    stereo.push_back(static_cast<std::int16_t>(i * 30));
  }
  support::write_words(path("st.dat"), stereo);
  const std::vector<std::int16_t> mixed = read_all(path("st.dat"), {true, 16000, 2});
  ASSERT_EQ(mixed.size(), 800u);
  EXPECT_EQ(mixed[799], 799 * 20);
}

TEST_F(ToolTest, NotANumberIsSilenceAndCountsAsClipped) {
  write_sine_wav(path("f.wav"), 16000, 500, {0.5}, 0.1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  std::vector<unsigned char> b = read_bytes(path("f.wav"));
  // Every 100th float sample becomes a quiet NaN, one becomes infinity.
  const std::size_t data = b.size() - 1600 * 4;
  const std::uint32_t nan = 0x7FC00000;
  const std::uint32_t inf = 0x7F800000;
  for (std::size_t i = 0; i < 1600; i += 100) std::memcpy(&b[data + 4 * i], &nan, 4);
  std::memcpy(&b[data + 4 * 7], &inf, 4);
  write_bytes(path("f.wav"), b);
  Input in(path("f.wav"));
  AudioReader reader(in, {});
  std::vector<std::int16_t> s(2000);
  ASSERT_EQ(reader.read(s), 1600u);
  EXPECT_EQ(reader.clipped(), 17u);
  EXPECT_EQ(s[100], 0);
  EXPECT_EQ(s[7], 32767);
}

TEST_F(ToolTest, RatesOutsideTheSensibleRangeAreRefusedBeforeAnyResampling) {
  write_sine_wav(path("low.wav"), 4000, 100, {0.5}, 0.1);
  Input in(path("low.wav"));
  try {
    AudioReader reader(in, {});
    ADD_FAILURE() << "a 4000 Hz input was accepted";
  } catch (const ToolError& e) {
    EXPECT_NE(std::string(e.what()).find("sample rate 4000 Hz is outside 8000 to 192000 Hz"), std::string::npos);
  }
  EXPECT_TRUE(is_sample_rate(8000) && is_sample_rate(192000));
  EXPECT_FALSE(is_sample_rate(7999) || is_sample_rate(192001) || is_sample_rate(0));
}

// A WAV is written as RF64 when it may not fit in WAV's 32-bit sizes, and an
// AIFF that cannot fit is refused before anything is written.
TEST_F(ToolTest, OutputsTooLongForTheirTypeChangeTypeOrAreRefused) {
  const std::vector<std::int16_t> second = speech_second();
  const auto write = [&](const std::string& name, AudioType type, std::optional<std::uint64_t> expected) {
    Output out(path(name), false);
    AudioWriter writer(out, type, 16000, expected);
    writer.write(second);
    writer.finish();
    out.commit();
    return read_bytes(path(name));
  };
  const auto tag_at = [](const std::vector<unsigned char>& b, std::size_t at) {
    return b.size() >= at + 4 ? std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                                            b.begin() + static_cast<std::ptrdiff_t>(at + 4))
                              : std::string();
  };
  // A plain WAV: "RIFF", "WAVE", then its "fmt " chunk.
  const auto fits = write("fits.wav", AudioType::wav, 16000);
  EXPECT_EQ(tag_at(fits, 0) + tag_at(fits, 12), "RIFFfmt ");
  // Written as RF64, which can pass 4 GiB; one that stayed short is turned
  // back into a WAV when closed, its 64-bit sizes' place kept as a "JUNK" chunk.
  const auto long_one = write("long.wav", AudioType::wav, 3'000'000'000ull);
  EXPECT_EQ(tag_at(long_one, 0) + tag_at(long_one, 12), "RIFFJUNK");
  const auto unknown = write("unknown.wav", AudioType::wav, std::nullopt);
  EXPECT_EQ(tag_at(unknown, 0) + tag_at(unknown, 12), "RIFFJUNK");
  EXPECT_EQ(tag_at(write("asked.rf64", AudioType::rf64, 16000), 0), "RF64");
  for (const char* name : {"fits.wav", "long.wav", "unknown.wav", "asked.rf64"}) {
    EXPECT_EQ(read_all(path(name)), second) << name;
  }
  try {
    write("long.aiff", AudioType::aiff, 3'000'000'000ull);
    ADD_FAILURE() << "a 6 GB AIFF was begun";
  } catch (const ToolError& e) {
    EXPECT_NE(std::string(e.what()).find("4 GiB"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(path("long.aiff")));
}

// ---- inputs and outputs ----

TEST_F(ToolTest, AnOutputReplacesItsFileOnlyWhenCommitted) {
  write_bytes(path("old.wav"), {1, 2, 3});
  {
    Output out(path("old.wav"), false);
    out.write(std::vector<unsigned char>(100000, 7));
    out.finish();
    EXPECT_EQ(read_bytes(path("old.wav")), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(listing().size(), 2u);  // the file and its temporary file
  }                                   // not committed: the temporary file goes, the old file stays
  EXPECT_EQ(listing(), std::vector<std::string>{"old.wav"});
  EXPECT_EQ(read_bytes(path("old.wav")), (std::vector<unsigned char>{1, 2, 3}));
  {
    Output out(path("old.wav"), false);
    out.write(std::vector<unsigned char>{9});
    out.commit();
  }
  EXPECT_EQ(listing(), std::vector<std::string>{"old.wav"});
  EXPECT_EQ(read_bytes(path("old.wav")), std::vector<unsigned char>{9});
  EXPECT_THROW(Output(path("old.wav"), true), OutputRefused);  // --no-clobber
  EXPECT_THROW(Output(path("missing/x.wav"), false), ToolError);
}

TEST_F(ToolTest, OutputsKnowWhenTheyAreOneFile) {
  write_bytes(path("a"), {1});
  fs::create_hard_link(path("a"), path("hard"));
  fs::create_symlink(path("a"), path("soft"));
  const Input a(path("a"));
  const Output hard(path("hard"), false);
  const Output soft(path("soft"), false);
  ASSERT_TRUE(hard.id() && soft.id());
  EXPECT_EQ(*hard.id(), a.id());
  EXPECT_EQ(*soft.id(), a.id());
  EXPECT_TRUE(hard.same_file_as(soft));
  // Two names of one file that does not exist yet.
  const Output n1(path("new.wav"), false);
  const Output n2((dir_ / "." / "new.wav").string(), false);
  const Output other(path("other.wav"), false);
  EXPECT_TRUE(n1.same_file_as(n2));
  EXPECT_FALSE(n1.same_file_as(other));
  const Output null1("/dev/null", false);
  const Output null2("/dev/null", false);
  EXPECT_FALSE(null1.same_file_as(null2));  // a device may take any number of outputs
}

TEST(Inputs, APipeCanBeReadFromItsStartAgainWhileItsHeadIsKept) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<unsigned char> data(3 * Input::kKeptHead);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + i / 256);
  std::thread writer([&] {
    (void)!write(fds[1], data.data(), data.size());
    close(fds[1]);
  });
  const std::string name = "/dev/fd/" + std::to_string(fds[0]);
  Input in(name);
  EXPECT_FALSE(in.regular());
  const auto head = in.peek(1000);
  ASSERT_EQ(head.size(), 1000u);
  std::vector<unsigned char> got(5000);
  ASSERT_EQ(in.read(got), 5000u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
  ASSERT_TRUE(in.seek(10));  // back into the kept head
  ASSERT_EQ(in.read(std::span(got).first(10)), 10u);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 10, data.begin() + 10));
  ASSERT_TRUE(in.seek(2 * Input::kKeptHead));  // forwards by reading
  EXPECT_FALSE(in.seek(0));                    // the head is gone
  EXPECT_EQ(in.skip_to_end(), Input::kKeptHead);
  writer.join();
  close(fds[0]);
}

TEST_F(ToolTest, InputsThatAreNotFilesOrPipesAreRefused) {
  fs::create_directory(path("dir"));
  for (const std::string& name : {path("dir"), std::string("/dev/zero"), path("missing")}) {
    EXPECT_THROW(Input in(name), ToolError) << name;
  }
}

// ---- the frame loops and the counting ----

TEST(Counting, StaysExactPast32Bits) {
  // 13,421,780 frames: more than 2^32 samples (a 32-bit count would keep 1984).
  EXPECT_EQ(samples_for_frames(13'421'780, std::nullopt), 13'421'779ull * 320);
  EXPECT_GT(samples_for_frames(13'421'780, std::nullopt), 0xFFFFFFFFull);
  EXPECT_EQ(samples_for_frames(13'421'780, 5'000'000'000ull), 13'421'779ull * 320);
  EXPECT_EQ(samples_for_frames(13'421'780, 1984), 1984u);
  EXPECT_EQ(samples_for_frames(0, std::nullopt), 0u);
  EXPECT_EQ(frames_for_samples(13'421'773ull * 320), 13'421'774u);  // 4294967360 samples
  EXPECT_EQ(frames_for_samples(13'421'773ull * 320 + 1), 13'421'775u);
  EXPECT_EQ(frames_for_samples(1), 2u);
  EXPECT_EQ(max_coded_samples(StreamFormat::wbm), std::optional<std::uint64_t>(0xFFFFFFFFu));
  EXPECT_FALSE(max_coded_samples(StreamFormat::packed));
}

TEST(Codec, DecodedAudioLinesUpWithTheInputAndKeepsItsLength) {
  // 1 s plus 100 samples, pushed in pieces of odd sizes.
  std::vector<std::int16_t> input = speech_second();
  input.resize(16100);
  for (std::size_t i = 16000; i < input.size(); ++i) input[i] = input[i - 16000];
  TimedStreamEncoder encoder(32000);
  TimedStreamDecoder decoder(32000);
  decoder.set_sample_count(input.size());
  std::vector<std::int16_t> out;
  const SampleSink keep = [&](std::span<const std::int16_t> s) { out.insert(out.end(), s.begin(), s.end()); };
  const FrameSink decode = [&](std::span<const std::int16_t> w) { decoder.push(w, keep); };
  for (std::size_t i = 0; i < input.size(); i += 777) {
    encoder.push(std::span(input).subspan(i, std::min<std::size_t>(777, input.size() - i)), decode);
  }
  encoder.flush(decode);
  EXPECT_EQ(encoder.frames(), frames_for_samples(input.size()));
  ASSERT_EQ(out.size(), input.size());
  EXPECT_GT(snr_db(input, out), 12.0);
  EXPECT_LT(snr_db(input, out, -320), 3.0);  // as it would be with the codec's delay left in
  EXPECT_EQ(decoder.concealed(), 0u);
}

TEST(PacketLoss, DropsTheSameFramesForTheSameSeed) {
  const auto pattern = [](double percent, std::uint64_t seed) {
    PacketLoss loss(percent, seed);
    std::vector<bool> dropped;
    for (int i = 0; i < 10000; ++i) dropped.push_back(loss.drop());
    return dropped;
  };
  EXPECT_EQ(pattern(10, 1), pattern(10, 1));
  EXPECT_NE(pattern(10, 1), pattern(10, 2));
  const auto count = [](const std::vector<bool>& v) { return std::count(v.begin(), v.end(), true); };
  EXPECT_NEAR(static_cast<double>(count(pattern(10, 1))), 1000.0, 100.0);
  EXPECT_EQ(count(pattern(0, 1)), 0);
  EXPECT_EQ(count(pattern(100, 1)), 10000);
  // The frames lost at 5% are among those lost at 10% with the same seed.
  const auto five = pattern(5, 3);
  const auto ten = pattern(10, 3);
  for (std::size_t i = 0; i < five.size(); ++i) EXPECT_TRUE(!five[i] || ten[i]);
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

  // Taken in pieces of any size, with a partial last segment, the same.
  std::vector<std::int16_t> longer = ref;
  longer.resize(ref.size() + 100, 9000);
  std::vector<std::int16_t> longer_dec = dec;
  longer_dec.resize(longer.size(), 8000);
  QualityMeter meter;
  for (std::size_t i = 0; i < longer.size(); i += 333) {
    const std::size_t n = std::min<std::size_t>(333, longer.size() - i);
    meter.add(std::span(longer).subspan(i, n), std::span(longer_dec).subspan(i, n));
  }
  const Quality whole = measure_quality(longer, longer_dec);
  EXPECT_EQ(meter.result().snr_db, whole.snr_db);
  EXPECT_EQ(meter.result().segmental_snr_db, whole.segmental_snr_db);
  EXPECT_EQ(meter.result().segments, 21u);
}

// ---- the picture ----

std::vector<std::uint8_t> png_rgb(const std::vector<unsigned char>& file) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  EXPECT_NE(png_image_begin_read_from_memory(&png, file.data(), file.size()), 0) << png.message;
  EXPECT_EQ(png.width, static_cast<png_uint_32>(kPlotWidth));
  EXPECT_EQ(png.height, static_cast<png_uint_32>(kPlotHeight));
  png.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(png));
  EXPECT_NE(png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr), 0) << png.message;
  return pixels;
}

std::vector<std::uint8_t> picture(const std::vector<std::int16_t>& in, const std::vector<std::int16_t>& out,
                                  std::size_t piece) {
  RoundtripPlot plot;
  for (std::size_t i = 0; i < in.size(); i += piece) {
    const std::size_t n = std::min(piece, in.size() - i);
    plot.add(std::span(in).subspan(i, n), std::span(out).subspan(i, n));
  }
  return png_rgb(plot.png("decoded"));
}

std::vector<std::int16_t> sine(std::size_t n, double hz, std::size_t from = 0) {
  std::vector<std::int16_t> s(n, 0);
  for (std::size_t i = from; i < n; ++i) {
    s[i] = static_cast<std::int16_t>(
        std::lround(8000 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 16000)));
  }
  return s;
}

TEST(Picture, OfASineAndOfNoiseDiffer) {
  const std::vector<std::int16_t> tone = sine(8000, 1000);
  std::vector<std::int16_t> noise(8000);
  std::mt19937 random(1);
  std::uniform_int_distribution<int> uniform(-8000, 8000);
  for (auto& x : noise) x = static_cast<std::int16_t>(uniform(random));
  const auto a = picture(tone, tone, tone.size());
  const auto b = picture(noise, noise, noise.size());
  ASSERT_EQ(a.size(), b.size());
  std::size_t differ = 0;
  for (std::size_t p = 0; p < a.size(); p += 3) {
    differ += (a[p] != b[p] || a[p + 1] != b[p + 1] || a[p + 2] != b[p + 2]) ? 1 : 0;
  }
  // The two level panels are about half the picture; nearly all of them changes.
  EXPECT_GT(differ, a.size() / 3 / 3);
  // A decoded output that differs from its input changes the picture too.
  EXPECT_NE(picture(tone, noise, tone.size()), a);
}

TEST(Picture, DoesNotDependOnThePiecesTheAudioCameIn) {
  const std::vector<std::int16_t> tone = sine(16000 * 3, 440);
  const auto whole = picture(tone, tone, tone.size());
  EXPECT_EQ(picture(tone, tone, 1), whole);
  EXPECT_EQ(picture(tone, tone, 4096), whole);
}

// Past 2048 spectra (20 s) neighbouring ones merge: a tone that starts half
// way through a minute still shows in the right half of the picture only.
TEST(Picture, OfALongInputKeepsItsTimeAxis) {
  const std::vector<std::int16_t> late = sine(16000 * 60, 2000, 16000 * 30);
  const auto pixels = picture(late, late, 16000);
  // Panel 0, the row of 2000 Hz; the plot area starts at x = 70 and is 1000 wide.
  const int y = 6 + 24 + 256 - 1 - 2000 * 512 / 16000;
  const auto brightness = [&](int x) {
    const std::size_t p = (static_cast<std::size_t>(y) * kPlotWidth + static_cast<std::size_t>(x)) * 3;
    return pixels[p] + pixels[p + 1] + pixels[p + 2];
  };
  EXPECT_LT(brightness(70 + 250), 100);  // a quarter in: silence
  EXPECT_GT(brightness(70 + 750), 400);  // three quarters in: the tone
}

}  // namespace
}  // namespace wbmlt::tool
