// The fast paths against the basic operators, on arbitrary inputs: both
// DCT-IV variants, the quantizer, region decoding, both windows, the
// categorization, the envelope, the packing, the rate control search and
// the scaling of loud regions each have a fast path that must give exactly
// what the operators give (outputs, Overflow and Carry, and in counting
// builds every operation count), on every instruction set the processor
// has. The fast paths rest on bounds worked out by hand; this looks for an
// input that breaks one. A new fast path adds its step here, at the end of
// kSteps.
//
// Input: one byte choosing the step, one byte for the Overflow flag before
// it, then the step's data (see the cases below).
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <tuple>

#include "basic_op/basic_op.h"
#include "basic_op/simd.h"
#include "common/categorize.h"
#include "common/codec_params.h"
#include "decoder/bit_reader.h"
#include "decoder/coefficients.h"
#include "decoder/conceal.h"
#include "decoder/decoder_tables.h"
#include "decoder/envelope_decode.h"
#include "decoder/noise.h"
#include "encoder/encode_frame.h"
#include "encoder/encoder_tables.h"
#include "encoder/envelope.h"
#include "encoder/pack.h"
#include "encoder/quantize.h"
#include "encoder/rate_control.h"
#include "fuzz_input.h"
#include "mlt/analysis.h"
#include "mlt/dct4.h"
#include "mlt/synthesis.h"
#include "support/path_check.h"

namespace wbmlt::fuzz {
namespace {

using Frame = std::array<Word16, kFrameSize>;

// Stops with the difference the two paths of a step show, if any, with the
// fast path on every instruction set the processor has.
template <typename Step>
void expect_paths_agree(Step&& step, int overflow) {
  const SimdTarget chosen = simd_target();
  for (const SimdTarget target : kSimdTargets) {
    if (!set_simd_target(target)) continue;
    const std::string difference = support::path_difference(step, overflow);
    if (!difference.empty()) fail((std::string(simd_target_name(target)) + ": " + difference).c_str());
  }
  set_simd_target(chosen);
}

void dct4_analysis_paths(FuzzInput& in, int overflow) {
  Frame input;
  in.bytes(input.data(), sizeof(input));
  expect_paths_agree(
      [&](Path path) {
        Frame work = input;
        Frame output{};
        dct4_analysis(work, output, path);
        return std::tuple{output, work};
      },
      overflow);
}

void dct4_synthesis_paths(FuzzInput& in, int overflow) {
  Frame input;
  in.bytes(input.data(), sizeof(input));
  expect_paths_agree(
      [&](Path path) {
        Frame output{};
        dct4_synthesis(input, output, path);
        return output;
      },
      overflow);
}

void quantize_paths(FuzzInput& in, int overflow) {
  const auto category = static_cast<Word16>(in.byte() % kNumCodedCategories);
  const auto power_index = static_cast<Word16>(in.byte() % kNumPowerIndices);
  std::array<Word16, kCoefsPerRegion> coefficients;
  in.bytes(coefficients.data(), sizeof(coefficients));
  expect_paths_agree(
      [&](Path path) {
        std::array<UWord32, kStoreWordsPerRegion> store{};
        std::array<Word16, kMaxVectorsPerRegion> indices{};
        const Word16 bits = quantize_region(category, power_index, coefficients, store, indices.data(), path);
        return std::tuple{bits, store, indices};
      },
      overflow);
}

// A frame of fuzzed words in a buffer of exactly its size (a read past it is
// the sanitizer's to see) and a reader that has taken `consumed` of its bits,
// with `bits_left` frame bits still to go.
struct FuzzedFrame {
  std::unique_ptr<Word16[]> words;
  BitReader reader;
};

FuzzedFrame fuzzed_frame(FuzzInput& in, int word_count, int consumed, int bits_left) {
  FuzzedFrame frame{std::make_unique<Word16[]>(static_cast<std::size_t>(word_count)), BitReader{}};
  in.bytes(frame.words.get(), 2 * static_cast<std::size_t>(word_count));
  frame.reader.word_cursor = frame.words.get();
  for (int i = 0; i < consumed; ++i) read_bit(frame.reader);
  frame.reader.frame_bits_left = static_cast<Word16>(bits_left);
  return frame;
}

// Region decoding from where the envelope and the rate-control bits left the
// reader, with any categories, amplitudes from the table and any noise state.
void region_decoding_paths(FuzzInput& in, int overflow) {
  const int bits = 320 + 16 * (in.byte() % 21);
  const int words_per_frame = bits / 16;
  const int consumed = 39 + in.byte() % 156;  // envelope and rate-control bits: 43 to 194
  std::array<Word16, kNumRegions> category;
  std::array<Word16, kNumRegions> amplitude;
  for (int r = 0; r < kNumRegions; ++r) {
    const std::uint8_t b = in.byte();
    category[static_cast<std::size_t>(r)] = static_cast<Word16>(b % kNumCategories);
    amplitude[static_cast<std::size_t>(r)] = region_amplitude_table[b / 4 % kAmplitudeTableSize];
  }
  NoiseGenerator noise;
  for (auto& w : noise.state) w = in.word();
  const FuzzedFrame frame = fuzzed_frame(in, words_per_frame, consumed, bits - consumed);
  const BitReader& start = frame.reader;
  expect_paths_agree(
      [&](Path path) {
        BitReader reader = start;
        NoiseGenerator n = noise;
        auto c = category;
        Frame coefficients;
        coefficients.fill(0x1111);
        read_region_coefficients(reader, n, amplitude, c, coefficients, path);
        WBMLT_FUZZ_CHECK(reader.word_cursor - frame.words.get() <= words_per_frame);
        return std::tuple{coefficients, c, n, reader};
      },
      overflow);
}

// The analysis window: any previous and new samples.
void fold_and_scale_paths(FuzzInput& in, int overflow) {
  Frame previous;
  Frame next;
  in.bytes(previous.data(), sizeof(previous));
  in.bytes(next.data(), sizeof(next));
  expect_paths_agree(
      [&](Path path) {
        Frame prev = previous;
        Frame folded{};
        const Word16 shift = fold_and_scale(next, prev, folded, path);
        return std::tuple{folded, prev, shift};
      },
      overflow);
}

// The synthesis window: any time values and kept half, shifts -2 to 17.
void descale_and_overlap_paths(FuzzInput& in, int overflow) {
  const auto shift = static_cast<Word16>(in.byte() % 20 - 2);
  Frame time_values;
  std::array<Word16, kHalfFrame> overlap;
  in.bytes(time_values.data(), sizeof(time_values));
  in.bytes(overlap.data(), sizeof(overlap));
  expect_paths_agree(
      [&](Path path) {
        Frame t = time_values;
        auto old = overlap;
        Frame out{};
        descale_and_overlap(t, old, out, shift, path);
        return std::tuple{out, old};
      },
      overflow);
}

// The categorization: any budget and any power indices (a corrupt envelope
// gives indices far outside what a coded one carries).
void categorization_paths(FuzzInput& in, int overflow) {
  const Word16 budget = in.word();
  std::array<Word16, kNumRegions> power_index;
  in.bytes(power_index.data(), sizeof(power_index));
  // Mostly indices a frame can carry, sometimes any.
  if ((budget & 1) == 0) {
    for (Word16& p : power_index) p = static_cast<Word16>(p % 48 - 8);
  }
  expect_paths_agree(
      [&](Path path) {
        std::array<Word16, kNumRegions> category{};
        std::array<Word16, kNumRateControlOrder> order{};
        plan_categories(budget, power_index, category, order, path);
        return std::tuple{category, order};
      },
      overflow);
}

// The envelope: any coefficients and scale shift.
void envelope_paths(FuzzInput& in, int overflow) {
  const auto scale_shift = static_cast<Word16>(in.byte() % 11 - 1);
  Frame coefficients;
  in.bytes(coefficients.data(), sizeof(coefficients));
  expect_paths_agree(
      [&](Path path) {
        EnvelopeCode envelope{};
        std::array<Word16, kNumRegions> power_index{};
        const Word16 bits = measure_envelope(coefficients, scale_shift, envelope, power_index, path);
        return std::tuple{bits, envelope.lengths, envelope.words, power_index};
      },
      overflow);
}

// The packing: any envelope fields, rate-control index, region code lengths
// (up to past the frame's end) and store contents, at any frame size.
void pack_paths(FuzzInput& in, int overflow) {
  const auto bits_per_frame = static_cast<Word16>(320 + 16 * (in.byte() % 21));
  EnvelopeCode envelope{};
  for (int i = 0; i < kNumRegions; ++i) {
    const std::uint8_t length = in.byte();
    envelope.lengths[static_cast<std::size_t>(i)] = static_cast<Word16>(i == 0 ? 5 : 2 + length % 15);
    const auto mask = static_cast<UWord16>((1u << envelope.lengths[static_cast<std::size_t>(i)]) - 1u);
    envelope.words[static_cast<std::size_t>(i)] = static_cast<Word16>(static_cast<UWord16>(in.word()) & mask);
  }
  const auto rate_control_index = static_cast<Word16>(in.byte() % 16);
  RegionCodes codes{};
  for (Word16& b : codes.bits) b = static_cast<Word16>(in.byte() % 181);
  in.bytes(codes.store.data(), sizeof(codes.store));
  expect_paths_agree(
      [&](Path path) {
        std::array<Word16, kMaxWordsPerFrame> out{};
        pack_frame_bits(envelope, rate_control_index, codes, out, bits_per_frame, path);
        return out;
      },
      overflow);
}

// The envelope reading: any frame at any size, from a reader that has
// already taken a few bits.
void envelope_reading_paths(FuzzInput& in, int overflow) {
  const int bits = 320 + 16 * (in.byte() % 21);
  const int words_per_frame = bits / 16;
  const int consumed = in.byte() % 64;
  const FuzzedFrame frame = fuzzed_frame(in, words_per_frame, consumed, bits - consumed);
  const BitReader& start = frame.reader;
  expect_paths_agree(
      [&](Path path) {
        std::array<Word16, kNumRegions> amplitude{};
        std::array<Word16, kNumRegions> index{};
        Word16 scale_shift = 0;
        BitReader reader = start;
        read_envelope(reader, amplitude, index, scale_shift, path);
        WBMLT_FUZZ_CHECK(reader.word_cursor - frame.words.get() <= words_per_frame);
        return std::tuple{amplitude, index, scale_shift, reader};
      },
      overflow);
}

// The frame check: any bits left over (within the frame, or an overrun),
// any rate-control index and any power indices.
void frame_check_paths(FuzzInput& in, int overflow) {
  constexpr int kWords = kMaxWordsPerFrame;
  const int left = in.byte() * 3 - 60;  // -60 to 705, cut to the frame below
  const int skip = in.byte() % 16;
  const auto rate_control_index = static_cast<Word16>(in.byte() % 16);
  const Word16 flag = static_cast<Word16>(in.byte() % 8);
  std::array<Word16, kNumRegions> index;
  in.bytes(index.data(), sizeof(index));
  if ((flag & 1) == 0) {
    for (Word16& p : index) p = static_cast<Word16>(p % 48 - 20);
  }
  const FuzzedFrame frame = fuzzed_frame(in, kWords, skip, left < 16 * kWords - skip ? left : 16 * kWords - skip);
  const BitReader& start = frame.reader;
  expect_paths_agree(
      [&](Path path) {
        BitReader reader = start;
        Word16 f = flag;
        check_frame(reader, f, rate_control_index, index, path);
        WBMLT_FUZZ_CHECK(reader.word_cursor - frame.words.get() <= kWords);
        return std::tuple{f, reader};
      },
      overflow);
}

// The rate control search: any coefficients and scaled power indices, the
// categories and order that the categorization gives for a coded envelope,
// and mostly the budget it was given, sometimes any.
void rate_control_paths(FuzzInput& in, int overflow) {
  const Word16 any_budget = in.word();
  const std::uint8_t plan = in.byte();
  const int offset = in.byte() % 64;
  const auto plan_budget = static_cast<Word16>(3 * plan);
  const Word16 budget = (plan & 1) == 0 ? plan_budget : any_budget;
  std::array<Word16, kNumRegions> power_index;
  std::array<Word16, kNumRegions> scaled_index;
  for (int r = 0; r < kNumRegions; ++r) {
    const int p = in.byte() % 40 - 15;
    power_index[static_cast<std::size_t>(r)] = static_cast<Word16>(p);
    scaled_index[static_cast<std::size_t>(r)] = static_cast<Word16>((p + offset + 64) % kNumPowerIndices);
  }
  Frame coefficients;
  in.bytes(coefficients.data(), sizeof(coefficients));
  std::array<Word16, kNumRegions> category;
  std::array<Word16, kNumRateControlOrder> order;
  plan_categories(plan_budget, power_index, category, order);
  expect_paths_agree(
      [&](Path path) {
        auto c = category;
        RegionCodes codes{};
        const Word16 index = choose_rate_control(budget, coefficients, scaled_index, c, order, codes, path);
        return std::tuple{index, c, codes.bits, codes.store};
      },
      overflow);
}

// The scaling of loud regions: any coefficients, mostly indices the
// envelope and scale shift give, sometimes any.
void loud_regions_paths(FuzzInput& in, int overflow) {
  const std::uint8_t kind = in.byte();
  std::array<Word16, kNumRegions> indices;
  in.bytes(indices.data(), sizeof(indices));
  if ((kind & 1) == 0) {
    for (Word16& i : indices) i = static_cast<Word16>(i % 48 + 16);
  }
  Frame coefficients;
  in.bytes(coefficients.data(), sizeof(coefficients));
  expect_paths_agree(
      [&](Path path) {
        auto i = indices;
        Frame c = coefficients;
        scale_loud_regions(i, c, path);
        return std::tuple{i, c};
      },
      overflow);
}

// The steps, by the input's first byte (the seeds in tests/fuzz/corpus/paths
// start with their step's number); a new one goes at the end.
constexpr std::array<void (*)(FuzzInput&, int), 13> kSteps = {
    dct4_analysis_paths,  dct4_synthesis_paths,      quantize_paths,       region_decoding_paths,
    fold_and_scale_paths, descale_and_overlap_paths, categorization_paths, envelope_paths,
    pack_paths,           envelope_reading_paths,    frame_check_paths,    rate_control_paths,
    loud_regions_paths};

}  // namespace

void paths_run(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t step = in.byte();
  const int overflow = in.byte() & 1;
  kSteps[step % kSteps.size()](in, overflow);
}

}  // namespace wbmlt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wbmlt::fuzz::paths_run(data, size);
  return 0;
}
