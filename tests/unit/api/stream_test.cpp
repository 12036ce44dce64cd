// The streaming layer against the frame loop it stands for: the input padded
// to whole frames plus one flush frame on the way in; the delay dropped and
// the output cut to the input's length on the way out.
#include "wbmlt/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

#include "api_test_support.h"
#include "support/files.h"
#include "wbmlt/codec.h"
#include "wbmlt/wbmlt.h"

// Declared by hand with C linkage, so the linker matches only the name: a change to the parameters
// has to be made here as well as in the C definition. The result is compared with the number of
// samples put in.
extern "C" long wbmlt_c_driver_stream_round_trip(int bit_rate, const std::int16_t* pcm, std::size_t count,
                                                 std::int16_t* out, std::size_t out_size);

namespace wbmlt {
namespace {

using apitest::kFrame;

// The words of all frames lie end to end with no marks between them. At a constant bit rate frame
// f starts at f times the words per frame, and the size of flags is the number of frames.
struct Coded {
  std::vector<std::int16_t> words;
  std::vector<bool> flags;  // per frame: the decoder will conceal it
};

// The frame loop: ceil(n / 320) frames of the input padded with zeros, then
// one frame of zeros (nothing at all for no input).
Coded reference_encode(std::span<const std::int16_t> pcm, int bit_rate) {
  Encoder encoder(bit_rate);
  Coded out;
  // The extra frame pushes out the last of the audio, since the decoder's output comes one frame
  // late. For 320 samples this gives 1 + 1 = 2 frames, for 321 it gives 640 / 320 + 1 = 3. Empty
  // input is a case of its own, as the formula alone would give it one frame.
  const std::size_t frames = pcm.empty() ? 0 : (pcm.size() + kFrame - 1) / kFrame + 1;
  for (std::size_t f = 0; f < frames; ++f) {
    std::array<std::int16_t, kFrame> frame{};
    // The start is held at the end of the input, so that the unsigned difference on the next line
    // cannot wrap. With 321 samples, frame 2 would start at 640; it starts at 321 instead, copies
    // nothing and stays all zeros.
    const std::size_t begin = std::min(f * kFrame, pcm.size());
    std::copy_n(pcm.begin() + static_cast<std::ptrdiff_t>(begin), std::min(kFrame, pcm.size() - begin), frame.begin());
    std::array<std::int16_t, kMaxFrameWords> words;
    const EncodedFrame e = encoder.encode(frame, words);
    out.words.insert(out.words.end(), words.begin(), words.begin() + e.words);
    out.flags.push_back(e.decoder_conceals);
  }
  return out;
}

// Every frame decoded (those in lost concealed), the first frame of output
// left out, cut to keep samples.
std::vector<std::int16_t> reference_decode(std::span<const std::int16_t> stream, int bit_rate, std::size_t keep,
                                           const std::vector<std::size_t>& lost = {}) {
  std::vector<std::int16_t> all = apitest::decode_all(bit_rate, stream, lost);
  // The minimum covers an empty stream, which has no first frame to drop. The resize after it can
  // only shorten: a keep beyond the decoded length adds no zeros.
  all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), kFrame)));
  all.resize(std::min(all.size(), keep));
  return all;
}

// Piece sizes that cross frame boundaries in every way, empty pieces too.
constexpr std::array<std::size_t, 9> kPieces = {1, 0, 7, 320, 333, 1000, 319, 2, 641};

// Speech followed by a synthetic signal, cut to n samples; an n beyond both would be filled up
// with zeros. Shorter inputs are thus beginnings of the longer ones.
std::vector<std::int16_t> input_of(std::size_t n) {
  std::vector<std::int16_t> pcm = support::speech_sample();
  const std::vector<std::int16_t> loud = apitest::synthetic_signal(10, 2);
  pcm.insert(pcm.end(), loud.begin(), loud.end());
  pcm.resize(n);
  return pcm;
}

// Lengths on and beside the frame boundaries, where the frame count changes: 319 and 320 samples
// make 2 frames, 321 makes 3, 977 makes 5. The longest is 310 whole frames, so it needs no
// padding.
const std::size_t kLengths[] = {0, 1, 319, 320, 321, 640, 977, 99200};

// Pieces pushed and frames pulled as they become ready give the frames of
// the frame loop, with the same flags; so do the C calls.
TEST(StreamEncoder, PiecesGiveTheFramesOfThePaddedInput) {
  for (const int bit_rate : {16000, 24000, 32000}) {
    for (const std::size_t n : kLengths) {
      SCOPED_TRACE(::testing::Message() << bit_rate << " bit/s, " << n << " samples");
      const std::vector<std::int16_t> pcm = input_of(n);
      const Coded want = reference_encode(pcm, bit_rate);

      StreamEncoder stream(bit_rate);
      wbmlt_stream_encoder* c_stream = nullptr;
      ASSERT_EQ(wbmlt_stream_encoder_create(bit_rate, &c_stream), WBMLT_OK);
      Coded got;
      std::vector<std::int16_t> c_words;
      std::array<std::int16_t, kMaxFrameWords> words;
      // Empties both encoders and appends to got and c_words. It can be called at any point, since
      // a pull with no frame ready just ends its loop.
      const auto drain = [&] {
        while (const auto frame = stream.pull(words)) {
          got.words.insert(got.words.end(), words.begin(), words.begin() + frame->words);
          got.flags.push_back(frame->decoder_conceals);
        }
        int flag = -1;
        // Zero ends the loop, but a negative error code would keep it going. The assertion stops
        // that, though it leaves only this lambda and not the whole test.
        while (const int w = wbmlt_stream_encoder_pull(c_stream, words.data(), words.size(), &flag)) {
          ASSERT_GT(w, 0);
          c_words.insert(c_words.end(), words.begin(), words.begin() + w);
        }
      };
      std::size_t at = 0;
      // An empty piece leaves at where it is, and i still moves on to the next size. For no input
      // the loop does not run and the flush is the first call.
      for (std::size_t i = 0; at < n; ++i) {
        const std::size_t piece = std::min(kPieces[i % kPieces.size()], n - at);
        stream.push(std::span(pcm).subspan(at, piece));
        ASSERT_EQ(wbmlt_stream_encoder_push(c_stream, pcm.data() + at, piece), WBMLT_OK);
        at += piece;
        // Ready frames are the whole frames pushed so far less those already pulled. After pieces
        // of 1, 0, 7 and 320 samples, 328 are in, which makes one frame, and 8 samples wait for
        // more.
        EXPECT_EQ(stream.frames_ready(), at / kFrame - (got.words.size() / stream.words_per_frame()));
        // Skipping every third drain lets frames queue up. The frame completed by the 333 piece
        // stays, so the 1000 piece after it brings the count to 4.
        if (i % 3 != 1) drain();  // sometimes frames wait
      }
      // Only the flush makes the padded last frame and the zero frame available, so the final
      // drain has to follow it.
      stream.flush();
      ASSERT_EQ(wbmlt_stream_encoder_flush(c_stream), WBMLT_OK);
      EXPECT_EQ(stream.samples_pushed(), n);
      drain();
      EXPECT_EQ(stream.frames_ready(), 0u);
      EXPECT_EQ(got.words, want.words);
      EXPECT_EQ(got.flags, want.flags);
      EXPECT_EQ(c_words, want.words);
      wbmlt_stream_encoder_destroy(c_stream);
    }
  }
}

// Frames pushed one by one and samples pulled in pieces give the frame
// loop's output without its delay, cut to the sample count: the input's
// length, lined up with it. Without a sample count the padding shows.
TEST(StreamDecoder, PiecesGiveTheAlignedOutputOfTheInputsLength) {
  for (const int bit_rate : {16000, 32000}) {
    for (const std::size_t n : kLengths) {
      SCOPED_TRACE(::testing::Message() << bit_rate << " bit/s, " << n << " samples");
      const std::vector<std::int16_t> pcm = input_of(n);
      const Coded coded = reference_encode(pcm, bit_rate);
      const std::size_t frames = coded.flags.size();
      const auto words = static_cast<std::size_t>(words_per_frame_at(bit_rate));

      for (const bool told_length : {true, false}) {
        StreamDecoder stream(bit_rate);
        // The count is given before the first frame, while no output exists that could already
        // exceed it.
        if (told_length) stream.set_sample_count(n);
        std::vector<std::int16_t> got;
        std::vector<std::int16_t> piece(1000);
        for (std::size_t f = 0; f < frames; ++f) {
          const DecodedFrame d = stream.push(std::span(coded.words).subspan(f * words, words));
          EXPECT_EQ(d.concealed, coded.flags[f]);
          const std::size_t size = kPieces[f % kPieces.size()];
          // A pull may move fewer samples than asked for, and none after the first frame, whose
          // output is dropped. Only the moved part of piece is new; the rest is left from earlier
          // pulls.
          const std::size_t moved = stream.pull(std::span(piece).first(size));
          got.insert(got.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(moved));
        }
        // The pieces asked for above do not keep up with 320 samples a frame, so a remainder is
        // left. It is taken 7 at a time, which also ends on a partial pull.
        while (const std::size_t moved = stream.pull(std::span(piece).first(7))) {
          got.insert(got.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(moved));
        }
        // One frame of output is lost to the delay, so 321 samples in 3 frames come back as 640,
        // the last 319 of them padding.
        const std::size_t padded = frames == 0 ? 0 : (frames - 1) * kFrame;
        EXPECT_EQ(got, reference_decode(coded.words, bit_rate, told_length ? n : padded));
        EXPECT_EQ(got.size(), told_length ? n : padded);
        EXPECT_EQ(stream.frames_pushed(), frames);
      }
    }
  }
}

// Lost frames are concealed exactly as the frame loop conceals them, and
// counted with those the frame check rejects.
TEST(StreamDecoder, LostFramesAreConcealed) {
  const std::vector<std::int16_t> pcm = input_of(40 * kFrame + 100);
  const Coded coded = reference_encode(pcm, 24000);
  // The input makes 41 padded frames and a flush frame, numbered 0 to 41. The losses therefore
  // cover the very first frame, a run of three and the flush frame.
  const std::vector<std::size_t> lost = {0, 5, 6, 7, 41};
  StreamDecoder stream(24000);
  stream.set_sample_count(pcm.size());
  for (std::size_t f = 0; f < coded.flags.size(); ++f) {
    if (std::find(lost.begin(), lost.end(), f) != lost.end()) {
      stream.push_lost();
    } else {
      stream.push(std::span(coded.words).subspan(f * 30, 30));
    }
  }
  std::vector<std::int16_t> got(stream.samples_ready());
  EXPECT_EQ(stream.pull(got), pcm.size());
  EXPECT_EQ(got, reference_decode(coded.words, 24000, pcm.size(), lost));
  // This equality also needs every frame that was pushed to pass the frame check, as a rejected
  // one would raise the count.
  EXPECT_EQ(stream.frames_concealed(), lost.size());
}

// The C stream calls, driven from C, code and decode like the C++ classes.
TEST(StreamApi, CRoundTripEqualsCpp) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{321}, std::size_t{99200}}) {
    SCOPED_TRACE(n);
    const std::vector<std::int16_t> pcm = input_of(n);
    const Coded coded = reference_encode(pcm, 20000);
    // The spare room keeps the buffer non-empty for n = 0 and lets a result that is too long show
    // up in the returned count.
    std::vector<std::int16_t> out(n + 1000);
    const long got = wbmlt_c_driver_stream_round_trip(20000, pcm.data(), n, out.data(), out.size());
    ASSERT_EQ(got, static_cast<long>(n));
    out.resize(n);
    EXPECT_EQ(out, reference_decode(coded.words, 20000, n));
  }
}

// A rate change applies to the frames pulled after it.
TEST(StreamEncoder, RateChangeAppliesToTheNextFramePulled) {
  const std::vector<std::int16_t> pcm = input_of(5 * kFrame);
  StreamEncoder stream(16000);
  // All five frames are waiting before the rate changes, so the test shows that the rate is taken
  // at the pull and not at the push. Frames 2 to 4 then have 28000 / 800 = 35 words.
  stream.push(pcm);
  Encoder reference(16000);
  std::array<std::int16_t, kMaxFrameWords> words;
  std::array<std::int16_t, kMaxFrameWords> want;
  for (std::size_t f = 0; f < 5; ++f) {
    const int rate = f < 2 ? 16000 : 28000;
    if (f == 2) stream.set_bit_rate(rate);
    // The reference encoder is switched and not replaced, because its state from the earlier
    // frames has to carry over the change.
    reference.set_bit_rate(rate);
    const auto frame = stream.pull(words);
    ASSERT_TRUE(frame);
    reference.encode(apitest::frame_of(pcm, f), want);
    EXPECT_EQ(frame->words, rate / 800);
    EXPECT_TRUE(std::equal(words.begin(), words.begin() + frame->words, want.begin()));
  }
}

// The C++ classes throw where the C calls return a code. The checks on each object form one
// sequence, so the counts expected later depend on the calls before them.
TEST(StreamApi, CallsOutOfOrderAndShortBuffers) {
  StreamEncoder encoder(24000);
  std::array<std::int16_t, kMaxFrameWords> words;
  EXPECT_FALSE(encoder.pull(words));
  encoder.push(std::vector<std::int16_t>(kFrame, 100));
  // A frame at 24000 bit/s has 30 words, so 29 is one too few. The refused pull must leave the
  // frame in the queue.
  EXPECT_THROW(encoder.pull(std::span(words).first(29)), std::length_error);
  EXPECT_EQ(encoder.frames_ready(), 1u);
  encoder.flush();
  EXPECT_THROW(encoder.push(std::vector<std::int16_t>(1)), std::logic_error);
  EXPECT_THROW(encoder.flush(), std::logic_error);
  EXPECT_EQ(encoder.frames_ready(), 2u);
  encoder.reset();
  EXPECT_FALSE(encoder.flushed());
  EXPECT_EQ(encoder.frames_ready(), 0u);
  encoder.push(std::vector<std::int16_t>(10));
  EXPECT_EQ(encoder.samples_pushed(), 10u);
  EXPECT_THROW(StreamEncoder{15999}, std::invalid_argument);

  StreamDecoder decoder(24000);
  EXPECT_THROW(decoder.push(std::span(words).first(29)), std::length_error);
  EXPECT_EQ(decoder.frames_pushed(), 0u);
  decoder.push_lost();
  decoder.push_lost();
  decoder.push_lost();
  // Three lost frames give two frames of output, 640 samples, as the first is dropped. A count of
  // 639 is then too late, while 645 is accepted and lets the fourth frame add only 5 samples.
  EXPECT_EQ(decoder.samples_ready(), 2 * kFrame);
  EXPECT_THROW(decoder.set_sample_count(2 * kFrame - 1), std::logic_error);
  decoder.set_sample_count(2 * kFrame + 5);
  decoder.push_lost();
  EXPECT_EQ(decoder.samples_ready(), 2 * kFrame + 5);

  wbmlt_stream_encoder* c_encoder = nullptr;
  ASSERT_EQ(wbmlt_stream_encoder_create(24000, &c_encoder), WBMLT_OK);
  EXPECT_EQ(wbmlt_stream_encoder_pull(c_encoder, words.data(), words.size(), nullptr), 0);
  // The buffer size is checked before the queue: a short buffer is an error even with no frame
  // ready.
  EXPECT_EQ(wbmlt_stream_encoder_pull(c_encoder, words.data(), 29, nullptr), WBMLT_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(wbmlt_stream_encoder_push(c_encoder, nullptr, 0), WBMLT_OK);
  EXPECT_EQ(wbmlt_stream_encoder_push(c_encoder, nullptr, 5), WBMLT_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(wbmlt_stream_encoder_flush(c_encoder), WBMLT_OK);
  EXPECT_EQ(wbmlt_stream_encoder_frames_ready(c_encoder), 0u);  // no samples: nothing to flush
  EXPECT_EQ(wbmlt_stream_encoder_flush(c_encoder), WBMLT_ERROR_STREAM_STATE);
  EXPECT_EQ(wbmlt_stream_encoder_push(c_encoder, words.data(), 1), WBMLT_ERROR_STREAM_STATE);
  EXPECT_EQ(wbmlt_stream_encoder_set_bit_rate(c_encoder, 1), WBMLT_ERROR_BAD_BIT_RATE);
  EXPECT_EQ(wbmlt_stream_encoder_reset(c_encoder), WBMLT_OK);
  EXPECT_EQ(wbmlt_stream_encoder_push(c_encoder, words.data(), 1), WBMLT_OK);
  wbmlt_stream_encoder_destroy(c_encoder);
  // On a null handle the calls that return a status report it, while those that return a count
  // give 0.
  EXPECT_EQ(wbmlt_stream_encoder_push(nullptr, words.data(), 1), WBMLT_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(wbmlt_stream_encoder_frames_ready(nullptr), 0u);
  EXPECT_EQ(wbmlt_stream_encoder_create(24001, &c_encoder), WBMLT_ERROR_BAD_BIT_RATE);
  // The pointer still held the destroyed encoder, so this shows that a failed create overwrites it
  // with null.
  EXPECT_EQ(c_encoder, nullptr);

  wbmlt_stream_decoder* c_decoder = nullptr;
  ASSERT_EQ(wbmlt_stream_decoder_create(24000, &c_decoder), WBMLT_OK);
  int concealed = -1;
  EXPECT_EQ(wbmlt_stream_decoder_push(c_decoder, words.data(), 29, &concealed), WBMLT_ERROR_BUFFER_TOO_SMALL);
  // A refused push leaves the caller's flag untouched.
  EXPECT_EQ(concealed, -1);
  EXPECT_EQ(wbmlt_stream_decoder_push(c_decoder, nullptr, 30, &concealed), WBMLT_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(wbmlt_stream_decoder_push_lost(c_decoder), WBMLT_OK);
  EXPECT_EQ(wbmlt_stream_decoder_push_lost(c_decoder), WBMLT_OK);
  EXPECT_EQ(wbmlt_stream_decoder_samples_ready(c_decoder), kFrame);
  // One frame of output, 320 samples, is already ready, so a count of 10 can no longer be kept.
  EXPECT_EQ(wbmlt_stream_decoder_set_sample_count(c_decoder, 10), WBMLT_ERROR_STREAM_STATE);
  EXPECT_EQ(wbmlt_stream_decoder_pull(c_decoder, nullptr, 0), 0);
  EXPECT_EQ(wbmlt_stream_decoder_pull(c_decoder, nullptr, 4), WBMLT_ERROR_NULL_ARGUMENT);
  std::array<std::int16_t, kFrame> samples;
  EXPECT_EQ(wbmlt_stream_decoder_pull(c_decoder, samples.data(), 1000), static_cast<int>(kFrame));
  EXPECT_EQ(wbmlt_stream_decoder_pull(c_decoder, samples.data(), 1000), 0);
  EXPECT_EQ(wbmlt_stream_decoder_set_bit_rate(c_decoder, 32000), WBMLT_OK);
  EXPECT_EQ(wbmlt_stream_decoder_reset(c_decoder), WBMLT_OK);
  EXPECT_EQ(wbmlt_stream_decoder_samples_ready(c_decoder), 0u);
  wbmlt_stream_decoder_destroy(c_decoder);
  EXPECT_EQ(wbmlt_stream_decoder_samples_ready(nullptr), 0u);
  EXPECT_EQ(wbmlt_stream_decoder_push_lost(nullptr), WBMLT_ERROR_NULL_ARGUMENT);
}

}  // namespace
}  // namespace wbmlt
