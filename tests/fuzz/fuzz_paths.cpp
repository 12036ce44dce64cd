// The fast paths against the basic operators, on arbitrary inputs: both
// DCT-IV variants, the quantizer's coefficient loop and region decoding each
// have a plain-arithmetic path that must give exactly what the operators give
// (outputs, Overflow, and in counting builds every operation count). The
// fast paths rest on bounds worked out by hand; this looks for an input that
// breaks one.
//
// Input: one byte choosing the step, one byte for the Overflow flag before
// it, then the step's data (see the cases below).
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "basic_op/basic_op.h"
#include "basic_op/op_counters.h"
#include "common/codec_params.h"
#include "decoder/bit_reader.h"
#include "decoder/decoder_tables.h"
#include "decoder/region_decoding.h"
#include "encoder/encoder_tables.h"
#include "encoder/quantize_paths.h"
#include "fuzz_input.h"
#include "mlt/dct4.h"
#include "mlt/offset_tables.h"
#include "mlt/transform_steps.h"

namespace wbmlt::fuzz {
namespace {

using Frame = std::array<Word16, kFrameSize>;

// What a step leaves besides its outputs.
struct Traces {
  int overflow = 0;
  OpTally counts{};
};

// Runs f with Overflow set to `overflow` and fresh counters; returns what it
// left behind.
template <typename F>
Traces traced(int overflow, F f) {
  Overflow = overflow;
  op_tally = {};
  f();
  return {Overflow, op_tally};
}

void expect_same(const Traces& a, const Traces& b) {
  WBMLT_FUZZ_CHECK(a.overflow == b.overflow, a.overflow, b.overflow);
  for (std::size_t i = 0; i < kNumOpSlots; ++i) {
    WBMLT_FUZZ_CHECK(a.counts.n[i] == b.counts.n[i], static_cast<long>(i), static_cast<long>(a.counts.n[i]));
  }
}

void dct4_analysis_paths(FuzzInput& in, int overflow) {
  Frame input;
  in.bytes(input.data(), sizeof(input));
  Frame a = input;
  Frame b = input;
  Frame out_a{};
  Frame out_b{};
  const Traces ta = traced(overflow, [&] { dct4_analysis(a, out_a); });
  const Traces tb =
      traced(overflow, [&] { dct4_analysis_offsets(b, out_b, analysis_input_offsets, Dct4Path::operators); });
  WBMLT_FUZZ_CHECK(out_a == out_b);
  expect_same(ta, tb);
}

void dct4_synthesis_paths(FuzzInput& in, int overflow) {
  Frame input;
  in.bytes(input.data(), sizeof(input));
  Frame out_a{};
  Frame out_b{};
  const Traces ta = traced(overflow, [&] { dct4_synthesis(input, out_a); });
  const Traces tb = traced(overflow, [&] {
    dct4_synthesis_offsets(input, out_b, synthesis_first_stage_offsets, synthesis_output_offsets, Dct4Path::operators);
  });
  WBMLT_FUZZ_CHECK(out_a == out_b);
  expect_same(ta, tb);
}

void quantize_paths(FuzzInput& in, int overflow) {
  const auto category = static_cast<Word16>(in.byte() % 7);
  const auto power_index = static_cast<Word16>(in.byte() % kNumPowerIndices);
  std::array<Word16, kCoefsPerRegion> coefficients;
  in.bytes(coefficients.data(), sizeof(coefficients));
  std::array<UWord32, kStoreWordsPerRegion> store_a{};
  std::array<UWord32, kStoreWordsPerRegion> store_b{};
  std::array<Word16, kCoefsPerRegion> indices_a{};
  std::array<Word16, kCoefsPerRegion> indices_b{};
  Word16 bits_a = 0;
  Word16 bits_b = 0;
  const Traces ta = traced(overflow, [&] {
    bits_a = quantize_region_path(category, power_index, coefficients, store_a, indices_a.data(), QuantizePath::plain);
  });
  const Traces tb = traced(overflow, [&] {
    bits_b =
        quantize_region_path(category, power_index, coefficients, store_b, indices_b.data(), QuantizePath::operators);
  });
  WBMLT_FUZZ_CHECK(bits_a == bits_b, bits_a, bits_b);
  WBMLT_FUZZ_CHECK(store_a == store_b);
  WBMLT_FUZZ_CHECK(indices_a == indices_b);
  expect_same(ta, tb);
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
    category[static_cast<std::size_t>(r)] = static_cast<Word16>(b % 8);
    amplitude[static_cast<std::size_t>(r)] = region_amplitude_table[b / 4 % kAmplitudeTableSize];
  }
  NoiseGenerator noise;
  for (auto& w : noise.state) w = in.word();
  auto words = std::make_unique<Word16[]>(static_cast<std::size_t>(words_per_frame));  // exact size
  in.bytes(words.get(), 2 * static_cast<std::size_t>(words_per_frame));

  BitReader start;
  start.word_cursor = words.get();
  for (int i = 0; i < consumed; ++i) read_bit(start);
  start.frame_bits_left = static_cast<Word16>(bits - consumed);

  BitReader reader_a = start;
  BitReader reader_b = start;
  NoiseGenerator noise_a = noise;
  NoiseGenerator noise_b = noise;
  auto category_a = category;
  auto category_b = category;
  Frame coefficients_a;
  Frame coefficients_b;
  coefficients_a.fill(0x1111);
  coefficients_b.fill(0x1111);
  const Traces ta = traced(overflow, [&] {
    read_region_coefficients_path(reader_a, noise_a, amplitude, category_a, coefficients_a, DecodePath::fast);
  });
  const Traces tb = traced(overflow, [&] {
    read_region_coefficients_path(reader_b, noise_b, amplitude, category_b, coefficients_b, DecodePath::operators);
  });
  WBMLT_FUZZ_CHECK(coefficients_a == coefficients_b);
  WBMLT_FUZZ_CHECK(category_a == category_b);
  WBMLT_FUZZ_CHECK(noise_a.state == noise_b.state);
  WBMLT_FUZZ_CHECK(reader_a.word_cursor == reader_b.word_cursor, reader_a.word_cursor - words.get(),
                   reader_b.word_cursor - words.get());
  WBMLT_FUZZ_CHECK(reader_a.word_bits_left == reader_b.word_bits_left, reader_a.word_bits_left,
                   reader_b.word_bits_left);
  WBMLT_FUZZ_CHECK(reader_a.held_word == reader_b.held_word);
  WBMLT_FUZZ_CHECK(reader_a.frame_bits_left == reader_b.frame_bits_left, reader_a.frame_bits_left,
                   reader_b.frame_bits_left);
  WBMLT_FUZZ_CHECK(reader_a.last_bit == reader_b.last_bit);
  WBMLT_FUZZ_CHECK(reader_a.word_cursor - words.get() <= words_per_frame);
  expect_same(ta, tb);
}

}  // namespace

void paths_run(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t step = in.byte();
  const int overflow = in.byte() & 1;
  switch (step % 4) {
    case 0:
      dct4_analysis_paths(in, overflow);
      break;
    case 1:
      dct4_synthesis_paths(in, overflow);
      break;
    case 2:
      quantize_paths(in, overflow);
      break;
    default:
      region_decoding_paths(in, overflow);
      break;
  }
}

}  // namespace wbmlt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wbmlt::fuzz::paths_run(data, size);
  return 0;
}
