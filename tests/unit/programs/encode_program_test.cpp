// The encode program end to end: silence codes to its fixed frame, both
// syntaxes carry the same bits at every bit rate, and a speech-like signal
// is pinned frame by frame so that any changed bit is seen.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/codec_params.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "support/signals.h"

namespace wbmlt {
namespace {

using support::read_words;
using support::run_program;
using support::ScratchDir;
using support::write_words;

using Words = std::vector<std::int16_t>;

// Runs encode on pcm and returns the words of the output file.
Words encode_file(const Words& pcm, int syntax, int bit_rate) {
  ScratchDir dir;
  write_words(dir / "in.raw", pcm);
  const auto r =
      run_program("encode", {std::to_string(syntax), dir / "in.raw", dir / "out.bit", std::to_string(bit_rate)});
  // A failed run is recorded here without ending the test, so the caller still gets whatever the
  // output file holds.
  EXPECT_EQ(r.exit_status, 0);
  return read_words(dir / "out.bit");
}

// The coded form of a silent frame: the envelope of silence, the region codes
// of its categories, then fill.
TEST(EncodeProgram, SilenceCodesEveryFrameToTheSilentFrame) {
  // The cast is needed because 0xFF00 is 65280, which does not fit a signed 16-bit word, and a
  // braced list refuses a narrowing constant. The stored value is -256, with the same bits.
  Words at_16000 = {0x0A8E, 0x30BD, 0x3F83, static_cast<std::int16_t>(0xFF00), 0, 0, 0, 0, 0, 0x00FF};
  // Eleven words are written out and nine are added to reach the 20 of a 320-bit frame. A fill
  // word of -1 has all 16 bits set.
  at_16000.resize(20, -1);
  Words at_32000 = {0x0A8E, 0x30BD, 0x3F83};
  // The first three words are the same as at 16000 bit/s; the other 37 of the 40 are fill.
  at_32000.resize(40, -1);
  // Exactly 25 whole frames, so no partial frame enters the expected size.
  const Words silence(25 * 320, 0);
  for (const auto& [bit_rate, frame] : {std::pair{16000, at_16000}, std::pair{32000, at_32000}}) {
    const Words out = encode_file(silence, 0, bit_rate);
    // This has to stop the test on a wrong size, because the loop below forms iterators up to 25
    // frames into the output.
    ASSERT_EQ(out.size(), 25 * frame.size()) << bit_rate;
    for (std::size_t f = 0; f < 25; ++f) {
      // Each frame is compared with the same words, the first included, so the encoder's starting
      // state must already code silence like the frames that follow.
      EXPECT_EQ(Words(out.begin() + f * frame.size(), out.begin() + (f + 1) * frame.size()), frame)
          << bit_rate << " bit/s, frame " << f;
    }
  }
}

// Sizes per frame: 40, 60 and 80 bytes packed, 644, 964 and 1284 soft-bit;
// each soft-bit block is the sync word, the length and the packed frame's
// bits, first bit first.
TEST(EncodeProgram, BothSyntaxesCarryTheSameBits) {
  // The 100 extra samples are less than a frame and must add nothing: the sizes below allow for 12
  // frames only.
  const Words pcm = support::make_signal("speech_like", 12 * 320 + 100);
  struct Rate {
    int bit_rate;
    std::size_t packed_bytes;
    std::size_t softbit_bytes;
  };
  // The sizes follow from the bits in a 20 ms frame. At 16000 bit/s that is 320 bits: 320 / 8 = 40
  // bytes packed, and 2 * (320 + 2) = 644 bytes as soft bits, where each bit, the sync word and
  // the length take two bytes apiece.
  for (const Rate rate : {Rate{16000, 40, 644}, Rate{24000, 60, 964}, Rate{32000, 80, 1284}}) {
    SCOPED_TRACE(rate.bit_rate);
    const Words packed = encode_file(pcm, 0, rate.bit_rate);
    const Words soft = encode_file(pcm, 1, rate.bit_rate);
    // The vectors count 16-bit words and the table counts bytes, hence the factor of two: 240
    // words are 480 bytes, or 12 * 40. Both sizes are asserted because the loops below index by
    // them.
    ASSERT_EQ(2 * packed.size(), 12 * rate.packed_bytes);
    ASSERT_EQ(2 * soft.size(), 12 * rate.softbit_bytes);
    const int bits = bits_per_frame(rate.bit_rate);
    for (int f = 0; f < 12; ++f) {
      // Blocks follow one another without a gap: at 16000 bit/s frame 3 begins at word 3 * 322 =
      // 966.
      const std::size_t block = static_cast<std::size_t>(f) * (bits + 2);
      EXPECT_EQ(soft[block], 0x6B21) << "frame " << f;
      EXPECT_EQ(soft[block + 1], bits) << "frame " << f;
      for (int k = 0; k < bits; ++k) {
        // A frame is a whole number of words, so f * bits / 16 is exact. At 16000 bit/s, bit 37 of
        // frame 1 is in word 20 + 2 = 22.
        const auto word = static_cast<std::uint16_t>(packed[static_cast<std::size_t>(f * bits / 16 + k / 16)]);
        // Bit 0 of a frame is the top bit of its first word. Bit 37 is the sixth bit from the top
        // of its word, 37 % 16 = 5, so the shift is 15 - 5 = 10.
        const bool one = ((word >> (15 - k % 16)) & 1) != 0;
        // ASSERT ends the test at the first wrong bit; a shift by one position would otherwise
        // print hundreds of failures.
        ASSERT_EQ(soft[block + 2 + k], one ? 0x0081 : 0x007F) << "frame " << f << " bit " << k;
      }
    }
  }
}

// FNV-1a of one frame's bytes as the file stores them (low byte first).
std::uint32_t frame_hash(const Words& words, std::size_t first, std::size_t count) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = first; i < first + count; ++i) {
    // Made unsigned first, so that the shift below brings in zeros. The word -2 is 0xFFFE and
    // gives the bytes 0xFE and 0xFF; shifted as a negative number it would give a value wider than
    // a byte.
    const auto u = static_cast<std::uint16_t>(words[i]);
    for (const unsigned byte : {u & 0xFFu, static_cast<unsigned>(u >> 8)}) {
      // FNV-1a takes the exclusive or before the multiplication; the other order is a different
      // hash and would not match the pinned values. The product wraps modulo 2^32 by the rules of
      // unsigned arithmetic.
      h ^= byte;
      h *= 16777619u;
    }
  }
  return h;
}

std::string frame_hashes(const Words& packed, int bit_rate) {
  const std::size_t words = static_cast<std::size_t>(words_per_frame(bit_rate));
  std::string s;
  // Only whole frames are hashed; words left over at the end add no digits, and an empty input
  // gives an empty string.
  for (std::size_t first = 0; first + words <= packed.size(); first += words) {
    // Eight digits and the terminating zero.
    char hex[9];
    // The padding to eight digits keeps frame f at offset 8 * f in the joined string. Without it a
    // hash such as 08d1e91e would lose its leading zero and shift all the digits after it.
    std::snprintf(hex, sizeof hex, "%08x", frame_hash(packed, first, words));
    s += hex;
  }
  return s;
}

// Four seconds of the speech-like signal (silence, voiced passages with a
// moving pitch, a fricative, a noise burst, a full-scale passage and a quiet
// one), one hash per coded frame. A change of the encoder or of its tables
// shows here with the first frame it affects; a deliberate change replaces
// the pinned hashes with the ones printed.
TEST(EncodeProgram, GoldenSpeechLikeSignal) {
  // Four seconds are 200 frames of 20 ms, the number on which the size check and the scan below
  // rely.
  const Words pcm = support::make_signal("speech_like", 4 * support::kSignalSampleRate);
  struct Golden {
    int bit_rate;
    const char* hashes;
  };
  // Each row of a string holds 12 hashes, so frame f is in row f / 12 at place f % 12, both
  // counted from zero: frame 40 is the fifth hash of the fourth row. Sixteen full rows and one of
  // eight make 200. The first ten hashes at each rate repeat one value.
  const Golden golden[] = {
      {16000,
       "ecff7b5cecff7b5cecff7b5cecff7b5cecff7b5cecff7b5cecff7b5cecff7b5cecff7b5cecff7b5c8d268dd60d23051a"
       "295d44a3bd96bcf7463ab08686c55a66038a5560bd02da56f566dbb2c8a8832a7f027f77ed9d15e4757446c0309e1206"
       "2d6d6202a887143a5e2fc957366c4c915b8647c4721e31f10359b3ec793d595d405a0d1529dd63b2236cb9c5f2a306f5"
       "08d1e91ea5ec0bb47412c9b47baa46071bd49dd3580f81df6d9ebd780efee2f313f4d616d73f40470c2922274d5b9699"
       "5a6cc656c906b9c0e2fadce02936cff88325a04a15594f0bc658dd85874a5d26f08eb58ee8e4303f94f9132442dd6377"
       "091b2dc85d45d7c140b4b7171234781979d4dc1215730b193ecc2e5dfe4c67ff285003b749812f38628bea79103608e7"
       "253bd4a429e56c19ab74e057db2bb3fde6e43c390ecf85a7c323add360115a38ac668e3cecff7b5cecff7b5cecff7b5c"
       "ecff7b5cecff7b5cecff7b5cecff7b5cecff7b5cecff7b5c39154c0837e2547d33e738bd3ce01e145c83ff76717f109f"
       "27792fee28e3c1e5009c148466e230351f6309ed580323c268b3f9381762c24f11a7bf4648e40a27a5d489ad69caec62"
       "9063af51ab0ed295d8090aac050dee570d8858ed9ab46718ea629c0726a2fe1ce0a2dd534ac4d98118dca6acfa6e9ec2"
       "cece9ea657806574c430bd08fd0ace807e30ae45992f1d1657f88927bc18e37859b410bdeb5ece84095d811f57fe20fb"
       "f64f269096b47f862555531d205f356984e7cb04a7b8867114f10433a123b685386ea326b10f78ce765087bef7e5881d"
       "275b3dffa3ade9196814453b47a57057d0889371cd9fe0b5687ab888eea0dc11334dae68b657cbdfcdef754a0bbaf956"
       "cafc0536076585ba71373c53bb6eb7dc29b7152536a8ace1053bb4a870694a7817a455a1167859e99d850883970f0dcc"
       "db530b44dc264ac544a75891261b7012e6848dddbfe49c09ca2cb92fae8532899982d94ef107a290226f8a8ef314177f"
       "2f4d4d15975f08042f63afe1d57770fc47263b444a1faae482bbe25eb348508f9f4665fe0c9d6072d2b1ebfdecff7b5c"
       "ecff7b5cecff7b5cecff7b5cecff7b5cecff7b5cecff7b5cecff7b5cecff7b5c"},
      {24000,
       "f8743ecaf8743ecaf8743ecaf8743ecaf8743ecaf8743ecaf8743ecaf8743ecaf8743ecaf8743eca739c39aec33f3ac5"
       "cdd2185e7a0ab018724cb34f9f9350f9c39c32e9533f0df4b4edbef9da7155d885a245485501d58ac7f727c8ef50ca97"
       "0c31e25bc20835628fc40981f5a878ace6484728f25a77246a1ab4f96e67488e85d6e23d7309624503a4a51493424a04"
       "57463fb1df9ce2e7142f1ee02b6d44495bc73df9718b96d30a4d7ec6453e6dfb6f99d8d4047e833e86ffee562b4b975e"
       "bae2aa7d9958c8a5657302c6fb3a1843511bef6420f9139639dc6f3d4fcb2df93227895b9de877b2d400b3ddf8a9bc53"
       "c848ee7d58a6d90e7088351a97a3956255659c8001dbe19f92611bf349b26bdd048893839f96812de6a1c37a2506354a"
       "76d82418bb5abf7c61b0e89ba5c72033ad1cd74eb52910b62d52dbed6c80a11c478f5788f8743ecaf8743ecaf8743eca"
       "f8743ecaf8743ecaf8743ecaf8743ecaf8743ecaf8743eca95851f8cb50969863dd135644a029a4be154d01b713c266d"
       "ffbf5aa7a89e23e6d28602e98f5799ff551856b5760f89339fcd4a576ea2d50d28c073b7909904a3536f19330652cb39"
       "e30d36289a31fe647c0541e60545f1b9c30ae3252d8a3b92682aa8e26fa9570eff9e6a0706b15bb3a8d34fd95910ae81"
       "b5d5d18289ae91345d98ed8bebf4d66d80c2fad8ea5d7abd41500b58d16153ec7b9660000e45f052045574bc8e841f8c"
       "e0c3f3589c5081e8f2ea660a3855a40ec4e21f7b3f908fcc5e15780f9d2239a1ffa402548f5315dca11f40412f1efab2"
       "0448a174b209a286c5d867092da05b5dac83ec3194a7e40a7b81aea3d56b38e539efcd5fd75e3166b95f0199e8ee840b"
       "9627b1814c75d42e745b05b609cd6599b1c8d7ca6855005ac94d102ad58956a7c9904e798762cb575ee81b2b0af8100e"
       "e2c4a63011911f7f18dd10f0dfc5c08e7fc85accb73c25444a4178b7725bc943b1ad79236268c4f85f546a19c0e0838b"
       "aaa0e07297f2bf43d770168fc0480a7163fc62c6ab7c3d48c32d2d0b4803af5ea4c5013713f992bb0fed4527f8743eca"
       "f8743ecaf8743ecaf8743ecaf8743ecaf8743ecaf8743ecaf8743ecaf8743eca"},
      {32000,
       "f3f42e04f3f42e04f3f42e04f3f42e04f3f42e04f3f42e04f3f42e04f3f42e04f3f42e04f3f42e04fa1049092c6c9989"
       "8149519fa3733aa61bdb7ba39a2934bea718a24029d7875614ab001892e30eadf47cee65e724e3f1071458eff6ae4b5e"
       "81d6df48b68343e63b243b907ee2bf7cac24c7a46da463530be90527ddbacea4925cfadb35e6232ab275960532d1867c"
       "bf57065c74fc55f39515eeeb6995222858c3a1b77a4655a04202180f19cc1d5356f3694e0f2cfd0a0bebb676fd469bbb"
       "4d98f24c4a75eb63e982705cb80e4a448e1065fa3e3aa1246b45975f712f12c412d3ad06532c515df5dd8e5b3a792449"
       "b7ca0d39c04e7d67903ccc5b303a97605800633358c43c55e3da7b17152998fafad740c72ea6d7156e2277382218d397"
       "6a9352b65f09886634492e2032cc0bb67dc73c0d07aa5f0d9cdb561ab9938f5dc0640988f3f42e04f3f42e04f3f42e04"
       "f3f42e04f3f42e04f3f42e04f3f42e04f3f42e04f3f42e04e6bf976a188f4a1608bae0bb8f0a68e91188042675c6d9ef"
       "7597cc53da0bfcf91ec8bb69691be95a86ba685c8269a64e73e3b7ab5eb548d0f4f83462c773a068ff5a06fdccec429d"
       "df5f4503566228695c2b1530ee2abc2cb98a72546e1410bce2c694644b32cc3268c2e5a9dbed78795c08a3baa9a202e5"
       "c000070a6c90f8edb36a350e82674cfe270bba3e842795357a170879f61523bc2192f891b0d369e039986d90e94c5a18"
       "ca80374f8fc3d37439257b7367b66082dcd9be29fee2971da6ee3f1bd84758471c1fadef00aa14dade0c175b2aeb84fd"
       "45251a5ee361b4d70205b89e6cbd4690dffdace8626b93a815ec65a7277c086f773a8a4b2e1e15cffbc4b8a91f5e32b1"
       "4bcb28ca3a0f4cf2fb4468b635f7ac372e66900716ae3048b60e529376a57203f932e9450ef4a3d6bb536f4f345cd7c5"
       "529b8431879e3df4e70393e38ab65f4f84cda12e41a71eb58cc248753fc11b3fa1bb25185cdcf684654278c5a79b7aa1"
       "62b5ef39e739961d6e555b098c0815cbd3084aff8cfbd40707a3a2ecbf4f9471b9446e70fb0cc9e4a3f53d7cf3f42e04"
       "f3f42e04f3f42e04f3f42e04f3f42e04f3f42e04f3f42e04f3f42e04f3f42e04"},
  };
  for (const Golden& g : golden) {
    // The packed syntax is used because its file holds nothing but frame words, which frame_hashes
    // can cut at a fixed step.
    const std::string got = frame_hashes(encode_file(pcm, 0, g.bit_rate), g.bit_rate);
    const std::string want = g.hashes;
    // A wrong length stops the test here, before the scan reads got at offsets up to 8 * 199.
    ASSERT_EQ(got.size(), 200u * 8) << g.bit_rate;
    std::size_t frame = 0;
    while (frame < 200 && got.compare(8 * frame, 8, want, 8 * frame, 8) == 0) ++frame;
    // The scan leaves frame at the first mismatch, or at 200 when all agree, so the failure names
    // the frame where the change begins. The full string is printed in the form the table above
    // uses, without the breaks between rows.
    EXPECT_EQ(frame, 200u) << g.bit_rate << " bit/s: first differing frame " << frame << "; the hashes are now\n"
                           << got;
  }
}

}  // namespace
}  // namespace wbmlt
