/*
 * Wraps the streaming encoder and decoder so that each push hands everything that is ready to a
 * callback before it returns, while times and counts add up in the wrapper. PacketLoss makes
 * repeatable drop decisions, and Progress redraws a single terminal line. progress_stream picks
 * that line's output, or null, which turns the drawing off.
 */
#include "programs/wbmlt/transcode.h"

#include <unistd.h>

#include <algorithm>

namespace wbmlt::tool {
namespace {

constexpr std::chrono::milliseconds kProgressRedraw{100};
constexpr double kProgressMinSeconds = 5.0;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

TimedStreamEncoder::TimedStreamEncoder(int bit_rate, EncoderType type) : encoder_(EncoderOptions{bit_rate, type}) {}

void TimedStreamEncoder::pull(const FrameSink& on_frame) {
  for (;;) {
    const auto start = Clock::now();
    const auto frame = encoder_.pull(words_);
    // The clock stops before the callback runs, so the time a sink spends writing is not counted.
    seconds_ += seconds_since(start);
    if (!frame) return;
    ++frames_;
    if (frame->decoder_conceals) ++decoder_conceals_;
    // The span points into words_, which the next pull overwrites: a sink that keeps the words
    // must copy them.
    on_frame(std::span<const std::int16_t>(words_).first(static_cast<std::size_t>(frame->words)));
  }
}

void TimedStreamEncoder::push(std::span<const std::int16_t> samples, const FrameSink& on_frame) {
  encoder_.push(samples);
  pull(on_frame);
}

void TimedStreamEncoder::flush(const FrameSink& on_frame) {
  encoder_.flush();
  pull(on_frame);
}

TimedStreamDecoder::TimedStreamDecoder(int bit_rate) : decoder_(bit_rate) {}

void TimedStreamDecoder::set_sample_count(std::uint64_t sample_count) {
  // The first count stays; later calls are ignored.
  if (sample_count_set_) return;
  decoder_.set_sample_count(sample_count);
  sample_count_set_ = true;
}

void TimedStreamDecoder::push(std::span<const std::int16_t> words, const SampleSink& on_samples) {
  const auto start = Clock::now();
  if (words.empty()) {
    // Not added to judged_bad_, which keeps losses apart from frames the decoder itself rejects.
    decoder_.push_lost();
  } else if (decoder_.push(words).concealed) {
    ++judged_bad_;
  }
  seconds_ += seconds_since(start);
  while (const std::size_t n = decoder_.pull(out_)) {
    samples_ += n;
    on_samples(std::span<const std::int16_t>(out_).first(n));
  }
}

PacketLoss::PacketLoss(double percent, std::uint64_t seed) : probability_(percent / 100.0), state_(seed) {}

// Each call moves state_ on by one step, so a seed repeats its losses only if calls and frames
// keep the same order.
bool PacketLoss::drop() {
  // splitmix64: the same sequence from every compiler and library.
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // The top 53 bits fill a double exactly and give 0 <= u < 1: 0 percent never drops a frame, 100
  // percent always does.
  const double u = static_cast<double>(z >> 11) * 0x1.0p-53;
  const bool lost = u < probability_;
  if (lost) ++dropped_;
  return lost;
}

Progress::Progress(std::FILE* out, const char* what, std::optional<double> total_seconds)
    : out_(out), what_(what), total_(total_seconds), last_(Clock::now()) {
  draw(0);
}

Progress::~Progress() {
  if (out_ != nullptr) {
    std::fprintf(out_, "\r%70s\r", "");
    std::fflush(out_);
  }
}

void Progress::update(double seconds_done) {
  if (out_ == nullptr) return;
  if (const auto now = Clock::now(); now - last_ >= kProgressRedraw) {
    last_ = now;
    draw(seconds_done);
  }
}

void Progress::draw(double seconds_done) {
  if (out_ == nullptr) return;
  // A total of 0 takes the open-ended form, which avoids dividing by it.
  if (total_ && *total_ > 0) {
    const double percent = std::min(100.0, 100.0 * seconds_done / *total_);
    std::fprintf(out_, "\r%s %.1f of %.1f s (%.0f%%)   ", what_, seconds_done, *total_, percent);
  } else {
    std::fprintf(out_, "\r%s %.1f s   ", what_, seconds_done);
  }
  std::fflush(out_);
}

std::FILE* progress_stream(bool quiet, std::optional<double> audio_seconds) {
  // An unknown length counts as long, so the line is shown.
  if (quiet || (audio_seconds && *audio_seconds <= kProgressMinSeconds)) return nullptr;
  return isatty(fileno(stderr)) != 0 ? stderr : nullptr;
}

}  // namespace wbmlt::tool
