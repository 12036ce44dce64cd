#include "encoder/pack.h"

#include "basic_op/basic_op.h"
#include "basic_op/simd.h"
#include "common/frame_layout.h"

namespace wbmlt {
namespace {

// Fills 16-bit words from the most significant bit down. current holds the
// word being filled, free the bits still free in it (1..16).
struct BitWriter {
  std::span<Word16, kMaxWordsPerFrame> output;
  Word16 number_of_bits_per_frame;
  int out_index = 0;
  Word16 current = 0;
  Word16 free = 16;

  [[nodiscard]] bool full() const {
    test();
    return L_sub(L_shl(L_deposit_l(static_cast<Word16>(out_index)), 4), number_of_bits_per_frame) >= 0;
  }

  void emit() {
    output[out_index++] = current;
    move16();
  }

  // A field of up to 16 bits, right-aligned in code. No frame-full check:
  // the envelope and rate-control fields end well inside the smallest frame.
  void put_field(UWord32 code, Word16 length) {
    const Word16 excess = sub(length, free);
    test();
    if (excess >= 0) {
      current = add(current, extract_l(L_shr(static_cast<Word32>(code), excess)));
      emit();
      free = sub(16, excess);
      // The field's last excess bits go to the top of the next word.
      logic32();
      current = extract_l(static_cast<Word32>(code << free));
    } else {
      logic32();
      current = extract_l(L_add(L_deposit_l(current), static_cast<Word32>(code << negate(excess))));
      free = sub(free, length);
    }
  }

  // A region's code: bits bits, left-aligned in consecutive store words.
  // Stops as soon as the frame is full.
  void put_region(std::span<const UWord32> words, Word16 bits) {
    Word16 left = bits;
    int next = 0;
    UWord32 w = 0;
    Word16 piece = 0;
    move16();
    auto load = [&] {
      w = words[next++];
      move32();
      test();
      piece = sub(32, left) > 0 ? left : Word16{32};
      move16();
    };
    test();
    if (left > 0) load();
    for (;;) {
      test();
      if (left <= 0 || full()) break;
      test();
      if (sub(piece, free) >= 0) {
        current = add(current, extract_l(static_cast<Word32>(L_ushr(w, sub(32, free)))));
        logic32();
        w <<= free;
        piece = sub(piece, free);
        emit();
        current = 0;
        free = 16;
        move16();
        move16();
      } else {
        const Word16 part = extract_l(static_cast<Word32>(L_ushr(w, sub(32, piece))));
        logic32();
        const UWord32 shifted = static_cast<UWord32>(static_cast<UWord16>(part)) << sub(free, piece);
        current = extract_l(L_add(L_deposit_l(current), static_cast<Word32>(shifted)));
        free = sub(free, piece);
        piece = 0;
        move16();
      }
      test();
      if (piece == 0) {
        left = sub(left, 32);
        test();
        if (left > 0) load();
      }
    }
  }

  // Ones to the end of the frame.
  void fill() {
    while (!full()) {
      current = add(current, extract_l(static_cast<Word32>(L_ushr(0xFFFF, sub(16, free)))));
      emit();
      current = 0;
      free = 16;
      move16();
      move16();
    }
  }
};

void pack_frame_bits_operators(const EnvelopeCode& envelope, Word16 rate_control_index, const RegionCodes& region_codes,
                               std::span<Word16, kMaxWordsPerFrame> output, Word16 number_of_bits_per_frame) {
  BitWriter writer{output, number_of_bits_per_frame};
  for (int i = 0; i < kNumRegions; ++i) {
    writer.put_field(static_cast<UWord16>(envelope.words[i]), envelope.lengths[i]);
  }
  // The rate-control field follows region 13's power difference directly,
  // written as a 15th envelope field (its length and code word counted as
  // two moves).
  move16();
  move16();
  writer.put_field(static_cast<UWord16>(rate_control_index), kRateControlFieldBits);
  const std::span<const UWord32> store(region_codes.store);
  for (int r = 0; r < kNumRegions; ++r) {
    if (writer.full()) continue;
    writer.put_region(store.subspan(r * kStoreWordsPerRegion, kStoreWordsPerRegion), region_codes.bits[r]);
  }
  writer.fill();
}

// BitWriter's steps with plain integers: the fields and pieces are disjoint
// bit fields of a word, so no add saturates or overflows, and every add and
// sub leaves Overflow at 0. The writer counts what happened (pieces, loads,
// frame-full stops) and the operators' counts follow from those numbers and
// the words written in each place.
struct PackEvents {
  PathCount field_emits;  // words the fields completed
  PathCount regions;      // put_region calls
  PathCount loads;        // store words loaded
  PathCount piece_emits;  // iterations that completed a word: the words the regions wrote
  PathCount piece_parts;  // iterations that placed the rest of a piece inside a word
  PathCount full_stops;   // region loops that stopped on a full frame
  PathCount fill_emits;   // words of fill
};

struct PlainWriter {
  Word16* output;
  int number_of_bits_per_frame;
  int out_index = 0;
  UWord32 current = 0;  // the word being filled, in its low 16 bits
  int free = 16;
  PackEvents& n;

  [[nodiscard]] bool full() const { return out_index * 16 >= number_of_bits_per_frame; }
  void emit() { output[out_index++] = static_cast<Word16>(current); }

  void put_field(UWord32 code, int length) {
    const int excess = length - free;
    if (excess >= 0) {
      current += code >> excess;
      emit();
      free = 16 - excess;
      current = (code << free) & 0xFFFFu;
    } else {
      current += (code << -excess) & 0xFFFFu;
      free -= length;
    }
  }

  void put_region(const UWord32* words, int bits) {
    ++n.regions;
    int left = bits;
    int next = 0;
    UWord32 w = 0;
    int piece = 0;
    const auto load = [&] {
      w = words[next++];
      piece = 32 - left > 0 ? left : 32;
      ++n.loads;
    };
    if (left > 0) load();
    for (;;) {
      if (left <= 0) break;
      if (full()) {
        ++n.full_stops;
        break;
      }
      if (piece >= free) {
        current += w >> (32 - free);
        w <<= free;
        piece -= free;
        emit();
        current = 0;
        free = 16;
      } else {
        const UWord32 part = w >> (32 - piece);
        current += part << (free - piece);
        free -= piece;
        piece = 0;
        ++n.piece_parts;
      }
      if (piece == 0) {
        left -= 32;
        if (left > 0) load();
      }
    }
  }

  void fill() {
    while (!full()) {
      current += 0xFFFFu >> (16 - free);
      emit();
      current = 0;
      free = 16;
    }
  }
};

void add_pack_counts(const PackEvents& n) {
  constexpr auto kFields = static_cast<UWord32>(kNumRegions + 1);  // the rate-control field too
  const UWord32 field_parts = kFields - n.field_emits;
  count(Op::move16, 2);
  // put_field
  count(Op::sub, kFields + n.field_emits + field_parts);
  count(Op::test, kFields);
  count(Op::add, n.field_emits);
  count(Op::extract_l, 2 * n.field_emits + field_parts);
  count(Op::L_shr, n.field_emits);
  count(Op::move16, n.field_emits);
  count(Op::logic32, n.field_emits + field_parts);
  count(Op::L_add, field_parts);
  count(Op::L_deposit_l, field_parts);
  count(Op::negate, field_parts);
  // full(): once before each region, once per iteration of a region's loop
  // and once more where it stops the loop, and once per word of fill and
  // once more where the frame is full.
  const UWord32 iterations = n.piece_emits + n.piece_parts;
  const UWord32 full_checks = static_cast<UWord32>(kNumRegions) + iterations + n.full_stops + n.fill_emits + 1;
  count(Op::test, full_checks);
  count(Op::L_sub, full_checks);
  count(Op::L_shl, full_checks);
  count(Op::L_deposit_l, full_checks);
  // put_region: set-up, loads, the loop's tests, its two branches and the
  // end of each piece.
  // Every region's loop ends with one more test than it has iterations.
  const UWord32 loop_tests = iterations + n.regions;
  count(Op::move16, n.regions);
  count(Op::test, n.regions);
  count(Op::move32, n.loads);
  count(Op::test, n.loads);
  count(Op::sub, n.loads);
  count(Op::move16, n.loads);
  count(Op::test, loop_tests);
  count(Op::test, 2 * iterations);
  count(Op::sub, iterations);
  count(Op::add, n.piece_emits);
  count(Op::extract_l, n.piece_emits + 2 * n.piece_parts);
  count(Op::L_ushr, iterations);
  count(Op::sub, 2 * n.piece_emits + 3 * n.piece_parts);
  count(Op::logic32, iterations);
  count(Op::move16, 3 * n.piece_emits + n.piece_parts);
  count(Op::L_add, n.piece_parts);
  count(Op::L_deposit_l, n.piece_parts);
  // Every piece loaded is used up, except the one a full frame stops (a
  // piece is never empty when loaded, and the loop stops on the bits left
  // before it checks the frame).
  const UWord32 piece_ends = n.loads - n.full_stops;
  count(Op::sub, piece_ends);
  count(Op::test, piece_ends);
  // fill
  count(Op::add, n.fill_emits);
  count(Op::extract_l, n.fill_emits);
  count(Op::L_ushr, n.fill_emits);
  count(Op::sub, n.fill_emits);
  count(Op::move16, 3 * n.fill_emits);
}

void pack_frame_bits_fast(const EnvelopeCode& envelope, Word16 rate_control_index, const RegionCodes& region_codes,
                          std::span<Word16, kMaxWordsPerFrame> output, Word16 number_of_bits_per_frame) {
  PackEvents n;
  PlainWriter writer{output.data(), number_of_bits_per_frame, 0, 0, 16, n};
  for (int i = 0; i < kNumRegions; ++i) {
    writer.put_field(static_cast<UWord16>(envelope.words[i]), envelope.lengths[i]);
  }
  writer.put_field(static_cast<UWord16>(rate_control_index), kRateControlFieldBits);
  n.field_emits += static_cast<UWord32>(writer.out_index);
  for (int r = 0; r < kNumRegions; ++r) {
    if (writer.full()) continue;
    writer.put_region(region_codes.store.data() + r * kStoreWordsPerRegion, region_codes.bits[r]);
  }
  const int region_end = writer.out_index;
  n.piece_emits += static_cast<UWord32>(region_end) - n.field_emits;
  writer.fill();
  n.fill_emits += static_cast<UWord32>(writer.out_index - region_end);
  add_pack_counts(n);
  Overflow = 0;
}

}  // namespace

void pack_frame_bits(const EnvelopeCode& envelope, Word16 rate_control_index, const RegionCodes& region_codes,
                     std::span<Word16, kMaxWordsPerFrame> output, Word16 number_of_bits_per_frame, Path path) {
  if (path == Path::fast) {
    run_fast<pack_frame_bits_fast>(envelope, rate_control_index, region_codes, output, number_of_bits_per_frame);
  } else {
    pack_frame_bits_operators(envelope, rate_control_index, region_codes, output, number_of_bits_per_frame);
  }
}

}  // namespace wbmlt
