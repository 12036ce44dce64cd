#include "programs/wbmlt/audio_file.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <memory>

#include "programs/wbmlt/tool_error.h"

namespace wbmlt::tool {
namespace {

constexpr int kCodecRate = 16000;
constexpr std::size_t kBlock = 4096;  // sample frames per read or write

std::string lower_extension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

std::string format_info_name(int format) {
  SF_FORMAT_INFO info{};
  info.format = format;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) return "?";
  return info.name;
}

std::string describe_format(int format) {
  std::string major = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW ? std::string("raw")
                                                                     : format_info_name(format & SF_FORMAT_TYPEMASK);
  // "WAV (Microsoft)" reads better as "WAV".
  if (const auto paren = major.find(" ("); paren != std::string::npos) major.resize(paren);
  std::string sub = format_info_name(format & SF_FORMAT_SUBMASK);
  if (!sub.empty()) sub[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(sub[0])));
  return major + ", " + sub;
}

Sndfile open_input(const std::string& path, const RawPcmFormat& raw, SF_INFO& info) {
  info = SF_INFO{};
  if (raw.raw || is_raw_pcm_name(path)) {
    if (raw.rate <= 0 || raw.channels <= 0)
      throw ToolError(path + ": raw PCM needs a rate and a channel count above 0");
    info.samplerate = raw.rate;
    info.channels = raw.channels;
    info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
  }
  Sndfile f(sf_open(path.c_str(), SFM_READ, &info));
  if (!f) throw ToolError(path + ": cannot read as audio (" + sf_strerror(nullptr) + ")");
  if (info.samplerate <= 0 || info.channels <= 0) throw ToolError(path + ": no sample rate or no channels");
  return f;
}

// One streaming sample-rate converter, mono, double in and out.
class Resampler {
 public:
  Resampler(double in_rate, double out_rate) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    soxr_ = soxr_create(in_rate, out_rate, 1, &error, &io, &quality, nullptr);
    if (error != nullptr) throw ToolError(std::string("resampler: ") + error);
    ratio_ = out_rate / in_rate;
  }
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;
  ~Resampler() { soxr_delete(soxr_); }

  // Appends the output that in (empty: the end of the input) gives.
  void process(std::span<const double> in, std::vector<double>& out) {
    const bool end = in.empty();
    const std::size_t room = static_cast<std::size_t>(static_cast<double>(in.size()) * ratio_) + 256;
    buffer_.resize(room);
    std::size_t used = 0;
    for (;;) {
      std::size_t in_done = 0;
      std::size_t out_done = 0;
      const soxr_error_t error = soxr_process(soxr_, end ? nullptr : in.data() + used, end ? 0 : in.size() - used,
                                              &in_done, buffer_.data(), buffer_.size(), &out_done);
      if (error != nullptr) throw ToolError(std::string("resampler: ") + error);
      out.insert(out.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(out_done));
      used += in_done;
      if (end ? out_done == 0 : used == in.size()) break;
    }
  }

 private:
  soxr_t soxr_ = nullptr;
  double ratio_ = 1;
  std::vector<double> buffer_;
};

// Full scale is +-1 in the converter and +-32768 in the file.
void append_int16(std::span<const double> in, std::vector<std::int16_t>& out, std::uint64_t& clipped) {
  for (const double x : in) {
    const double v = std::nearbyint(x * 32768.0);
    if (v > 32767.0 || v < -32768.0) ++clipped;
    out.push_back(static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0)));
  }
}

}  // namespace

bool is_raw_pcm_name(const std::string& path) {
  const std::string ext = lower_extension(path);
  return ext == ".raw" || ext == ".pcm";
}

std::uint64_t file_bytes(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

AudioInfo probe_audio(const std::string& path, const RawPcmFormat& raw) {
  SF_INFO info;
  const Sndfile f = open_input(path, raw, info);
  return AudioInfo{describe_format(info.format), info.samplerate, info.channels, info.frames, file_bytes(path)};
}

AudioInput read_audio(const std::string& path, const RawPcmFormat& raw) {
  SF_INFO info;
  const Sndfile f = open_input(path, raw, info);
  AudioInput input;
  input.info = AudioInfo{describe_format(info.format), info.samplerate, info.channels, info.frames, file_bytes(path)};
  const auto channels = static_cast<std::size_t>(info.channels);
  const bool resample = info.samplerate != kCodecRate;
  std::unique_ptr<Resampler> resampler;
  if (resample) resampler = std::make_unique<Resampler>(info.samplerate, kCodecRate);
  if (info.frames > 0) {
    input.samples.reserve(
        static_cast<std::size_t>(static_cast<double>(info.frames) * kCodecRate / info.samplerate + 16));
  }

  std::vector<double> block(kBlock * channels);
  std::vector<double> mono(kBlock);
  std::vector<double> resampled;
  for (;;) {
    const sf_count_t got = sf_readf_double(f.get(), block.data(), static_cast<sf_count_t>(kBlock));
    if (got <= 0) break;
    const auto n = static_cast<std::size_t>(got);
    for (std::size_t i = 0; i < n; ++i) {
      double sum = 0;
      for (std::size_t c = 0; c < channels; ++c) sum += block[i * channels + c];
      mono[i] = sum / static_cast<double>(channels);
    }
    if (resample) {
      resampled.clear();
      resampler->process(std::span(mono).first(n), resampled);
      append_int16(resampled, input.samples, input.clipped);
    } else {
      append_int16(std::span(mono).first(n), input.samples, input.clipped);
    }
  }
  if (sf_error(f.get()) != SF_ERR_NO_ERROR) throw ToolError(path + ": read error (" + sf_strerror(f.get()) + ")");
  if (resample) {
    resampled.clear();
    resampler->process({}, resampled);
    append_int16(resampled, input.samples, input.clipped);
  }
  return input;
}

namespace {

int output_format(const std::string& path) {
  const std::string ext = lower_extension(path);
  if (ext == ".wav") return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  if (ext == ".flac") return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  if (ext == ".aif" || ext == ".aiff") return SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
  if (ext == ".raw" || ext == ".pcm") return SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
  throw ToolError(path + ": cannot tell the audio type from the name (use .wav, .flac, .aiff or .raw)");
}

}  // namespace

void check_audio_output_name(const std::string& path) { (void)output_format(path); }

std::uint64_t write_audio(const std::string& path, std::span<const std::int16_t> samples, int rate) {
  if (rate <= 0) throw ToolError(path + ": output sample rate must be above 0");
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = output_format(path);
  if (sf_format_check(&info) == 0) throw ToolError(path + ": cannot write at " + std::to_string(rate) + " Hz");
  Sndfile f(sf_open(path.c_str(), SFM_WRITE, &info));
  if (!f) throw ToolError(path + ": cannot open for writing (" + sf_strerror(nullptr) + ")");

  std::uint64_t clipped = 0;
  const auto write = [&](std::span<const std::int16_t> block) {
    if (sf_writef_short(f.get(), block.data(), static_cast<sf_count_t>(block.size())) !=
        static_cast<sf_count_t>(block.size())) {
      throw ToolError(path + ": write error (" + sf_strerror(f.get()) + ")");
    }
  };
  if (rate == kCodecRate) {
    for (std::size_t i = 0; i < samples.size(); i += kBlock)
      write(samples.subspan(i, std::min(kBlock, samples.size() - i)));
  } else {
    Resampler resampler(kCodecRate, rate);
    std::vector<double> in(kBlock);
    std::vector<double> out;
    std::vector<std::int16_t> pcm;
    const auto convert = [&](std::span<const double> block) {
      out.clear();
      resampler.process(block, out);  // an empty block flushes the converter
      pcm.clear();
      append_int16(out, pcm, clipped);
      write(pcm);
    };
    for (std::size_t i = 0; i < samples.size(); i += kBlock) {
      const std::size_t n = std::min(kBlock, samples.size() - i);
      for (std::size_t k = 0; k < n; ++k) in[k] = samples[i + k] / 32768.0;
      convert(std::span(in).first(n));
    }
    convert({});
  }
  return clipped;
}

}  // namespace wbmlt::tool
