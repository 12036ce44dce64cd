#include "programs/wbmlt/transcode.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "programs/wbmlt/tool_error.h"
#include "wbmlt/codec.h"

namespace wbmlt::tool {
namespace {

constexpr std::size_t kFrame = kSamplesPerFrame;
constexpr double kFramesPerSecond = 50.0;
constexpr std::size_t kProgressCheckEvery = 25;  // frames between looks at the clock
constexpr std::chrono::milliseconds kProgressRedraw{100};
constexpr double kProgressMinSeconds = 5.0;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

Progress::Progress(std::FILE* out, const char* what, std::size_t total_frames)
    : out_(out), what_(what), total_(total_frames), last_(Clock::now()) {
  draw(0);
}

Progress::~Progress() {
  if (out_ != nullptr) std::fprintf(out_, "\r%60s\r", "");
}

void Progress::frame_done(std::size_t frames_done) {
  if (out_ == nullptr || frames_done % kProgressCheckEvery != 0) return;
  if (const auto now = Clock::now(); now - last_ >= kProgressRedraw) {
    last_ = now;
    draw(frames_done);
  }
}

void Progress::draw(std::size_t frames_done) {
  if (out_ == nullptr || total_ == 0) return;
  std::fprintf(out_, "\r%s %.1f of %.1f s (%zu%%)   ", what_, static_cast<double>(frames_done) / kFramesPerSecond,
               static_cast<double>(total_) / kFramesPerSecond, frames_done * 100 / total_);
  std::fflush(out_);
}

std::FILE* progress_stream(double audio_seconds) {
  return audio_seconds > kProgressMinSeconds && isatty(fileno(stderr)) != 0 ? stderr : nullptr;
}

CodedStream encode_samples(std::span<const std::int16_t> samples, int bit_rate, double& seconds, std::FILE* progress) {
  if (samples.size() > 0xFFFFFFFFu - 2 * kFrame) throw ToolError("input too long for one stream");
  Encoder encoder(bit_rate);
  CodedStream stream;
  stream.bit_rate = bit_rate;
  stream.sample_count = static_cast<std::uint32_t>(samples.size());
  const std::size_t frames = samples.empty() ? 0 : (samples.size() + kFrame - 1) / kFrame + 1;
  const auto wpf = static_cast<std::size_t>(encoder.words_per_frame());
  stream.words.assign(frames * wpf, 0);
  stream.lost.assign(frames, 0);

  Progress line(progress, "encoding", frames);
  std::array<std::int16_t, kFrame> frame{};
  seconds = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    const std::size_t begin = std::min(f * kFrame, samples.size());
    const std::size_t n = std::min(kFrame, samples.size() - begin);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(begin), n, frame.begin());
    std::fill(frame.begin() + static_cast<std::ptrdiff_t>(n), frame.end(), std::int16_t{0});
    const auto start = Clock::now();
    encoder.encode(frame, std::span(stream.words).subspan(f * wpf, wpf));
    seconds += seconds_since(start);
    line.frame_done(f + 1);
  }
  return stream;
}

std::vector<std::int16_t> decode_stream(const CodedStream& stream, double& seconds, std::FILE* progress) {
  Decoder decoder(stream.bit_rate);
  const std::size_t frames = stream.frame_count();
  const auto wpf = static_cast<std::size_t>(decoder.words_per_frame());
  const std::size_t available = frames == 0 ? 0 : (frames - 1) * kFrame;
  const std::size_t keep = std::min<std::size_t>(available, stream.sample_count.value_or(available));
  std::vector<std::int16_t> out(keep);

  Progress line(progress, "decoding", frames);
  std::array<std::int16_t, kFrame> frame{};
  seconds = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    const auto start = Clock::now();
    if (stream.lost[f] != 0) {
      decoder.conceal(frame);
    } else {
      decoder.decode(std::span(stream.words).subspan(f * wpf, wpf), frame);
    }
    seconds += seconds_since(start);
    // Decoder frame f holds input samples (f - 1) * 320 onwards.
    if (f > 0) {
      const std::size_t begin = (f - 1) * kFrame;
      if (begin < keep)
        std::copy_n(frame.begin(), std::min(kFrame, keep - begin), out.begin() + static_cast<std::ptrdiff_t>(begin));
    }
    line.frame_done(f + 1);
  }
  return out;
}

}  // namespace wbmlt::tool
