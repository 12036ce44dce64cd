#include "encoder/pack.h"

#include "basic_op/basic_op.h"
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

}  // namespace

void pack_frame_bits(const EnvelopeCode& envelope, Word16 rate_control_index, const RegionCodes& region_codes,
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

}  // namespace wbmlt
