#include "wbmlt/stream.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace wbmlt {
namespace {

// Drops the consumed front of a buffer once it is at least half of it, so
// that keeping a buffer costs amortized constant time per sample.
void drop_consumed(std::vector<std::int16_t>& buffer, std::size_t& start) {
  if (start == 0 || start < buffer.size() / 2) return;
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(start));
  start = 0;
}

// Room for one more frame of samples after the unconsumed ones, growing
// geometrically; a failed allocation throws before anything else changes.
void make_room_for_frame(std::vector<std::int16_t>& buffer, std::size_t& start) {
  drop_consumed(buffer, start);
  if (buffer.capacity() - buffer.size() < kSamplesPerFrame) {
    buffer.reserve(std::max(2 * buffer.capacity(), buffer.size() + kSamplesPerFrame));
  }
}

}  // namespace

StreamEncoder::StreamEncoder(int bit_rate) : encoder_(bit_rate) {}

StreamEncoder::StreamEncoder(const EncoderOptions& options) : encoder_(options) {}

void StreamEncoder::push(std::span<const std::int16_t> samples) {
  if (flushed_) throw std::logic_error("samples pushed after flush");
  drop_consumed(pending_, pending_start_);
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  samples_pushed_ += samples.size();
}

void StreamEncoder::flush() {
  if (flushed_) throw std::logic_error("stream flushed twice");
  if (samples_pushed_ > 0) {
    // Zeros up to the end of the last frame, then one frame of zeros.
    const std::size_t partial = (pending_.size() - pending_start_) % kFrame;
    pending_.resize(pending_.size() + (partial == 0 ? 0 : kFrame - partial) + kFrame, 0);
  }
  flushed_ = true;
}

std::optional<EncodedFrame> StreamEncoder::pull(std::span<std::int16_t> frame_words) {
  if (frame_words.size() < static_cast<std::size_t>(words_per_frame())) {
    throw std::length_error("frame buffer shorter than one coded frame");
  }
  if (frames_ready() == 0) return std::nullopt;
  const EncodedFrame frame =
      encoder_.encode(std::span<const std::int16_t, kFrame>(pending_.data() + pending_start_, kFrame), frame_words);
  pending_start_ += kFrame;
  return frame;
}

void StreamEncoder::reset() noexcept {
  encoder_.reset();
  pending_.clear();
  pending_start_ = 0;
  samples_pushed_ = 0;
  flushed_ = false;
}

StreamDecoder::StreamDecoder(int bit_rate) : decoder_(bit_rate) {}

void StreamDecoder::set_sample_count(std::uint64_t sample_count) {
  if (samples_made_ready_ > sample_count) {
    throw std::logic_error("more samples than the sample count were already decoded");
  }
  sample_count_ = sample_count;
}

void StreamDecoder::keep(std::span<const std::int16_t, kSamplesPerFrame> samples) {
  // The first frame of output comes before the encoder's first sample.
  if (frames_pushed_++ == 0) return;
  std::uint64_t n = kFrame;
  if (sample_count_) n = std::min(n, *sample_count_ - std::min(*sample_count_, samples_made_ready_));
  ready_.insert(ready_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
  samples_made_ready_ += n;
}

DecodedFrame StreamDecoder::push(std::span<const std::int16_t> frame_words) {
  std::array<std::int16_t, kFrame> samples;
  // Room first, so that a failed allocation leaves the decoder as it was.
  make_room_for_frame(ready_, ready_start_);
  const DecodedFrame frame = decoder_.decode(frame_words, samples);
  if (frame.concealed) ++frames_concealed_;
  keep(samples);
  return frame;
}

void StreamDecoder::push_lost() {
  std::array<std::int16_t, kFrame> samples;
  make_room_for_frame(ready_, ready_start_);
  decoder_.conceal(samples);
  ++frames_concealed_;
  keep(samples);
}

std::size_t StreamDecoder::pull(std::span<std::int16_t> samples) noexcept {
  const std::size_t n = std::min(samples.size(), samples_ready());
  std::copy_n(ready_.begin() + static_cast<std::ptrdiff_t>(ready_start_), n, samples.begin());
  ready_start_ += n;
  return n;
}

void StreamDecoder::reset() noexcept {
  decoder_.reset();
  ready_.clear();
  ready_start_ = 0;
  frames_pushed_ = 0;
  frames_concealed_ = 0;
  samples_made_ready_ = 0;
  sample_count_.reset();
}

}  // namespace wbmlt
