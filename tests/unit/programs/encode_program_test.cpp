// The encode program end to end: silence codes to its fixed frame, both
// syntaxes carry the same bits at every bit rate, and a speech-like signal
// is pinned frame by frame so that any changed bit is seen.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "program_runner.h"
#include "tools/test_signals.h"

namespace wbmlt {
namespace {

using testing::read_words;
using testing::run_program;
using testing::ScratchDir;
using testing::write_words;

using Words = std::vector<std::int16_t>;

// Runs encode on pcm and returns the words of the output file.
Words encode_file(const Words& pcm, int syntax, int bit_rate) {
  ScratchDir dir;
  write_words(dir / "in.raw", pcm);
  const auto r = run_program("encode", {std::to_string(syntax), dir / "in.raw", dir / "out.bit",
                                        std::to_string(bit_rate)}, dir.path());
  EXPECT_EQ(r.status, 0);
  return read_words(dir / "out.bit");
}

// The coded form of a silent frame: the envelope of silence, the region codes
// of its categories, then fill.
TEST(EncodeProgram, SilenceCodesEveryFrameToTheSilentFrame) {
  Words at_16000 = {0x0A8E, 0x30BD, 0x3F83, static_cast<std::int16_t>(0xFF00), 0, 0, 0, 0, 0, 0x00FF};
  at_16000.resize(20, -1);
  Words at_32000 = {0x0A8E, 0x30BD, 0x3F83};
  at_32000.resize(40, -1);
  const Words silence(25 * 320, 0);
  for (const auto& [bit_rate, frame] : {std::pair{16000, at_16000}, std::pair{32000, at_32000}}) {
    const Words out = encode_file(silence, 0, bit_rate);
    ASSERT_EQ(out.size(), 25 * frame.size()) << bit_rate;
    for (std::size_t f = 0; f < 25; ++f) {
      EXPECT_EQ(Words(out.begin() + f * frame.size(), out.begin() + (f + 1) * frame.size()), frame)
          << bit_rate << " bit/s, frame " << f;
    }
  }
}

// Sizes per frame: 40, 60 and 80 bytes packed, 644, 964 and 1284 soft-bit;
// each soft-bit block is the sync word, the length and the packed frame's
// bits, first bit first.
TEST(EncodeProgram, BothSyntaxesCarryTheSameBits) {
  const Words pcm = make_signal("speech_like", 12 * 320 + 100);
  struct Rate {
    int bit_rate;
    std::size_t packed_bytes;
    std::size_t softbit_bytes;
  };
  for (const Rate rate : {Rate{16000, 40, 644}, Rate{24000, 60, 964}, Rate{32000, 80, 1284}}) {
    SCOPED_TRACE(rate.bit_rate);
    const Words packed = encode_file(pcm, 0, rate.bit_rate);
    const Words soft = encode_file(pcm, 1, rate.bit_rate);
    ASSERT_EQ(2 * packed.size(), 12 * rate.packed_bytes);
    ASSERT_EQ(2 * soft.size(), 12 * rate.softbit_bytes);
    const int bits = rate.bit_rate / 50;
    for (int f = 0; f < 12; ++f) {
      const std::size_t block = static_cast<std::size_t>(f) * (bits + 2);
      EXPECT_EQ(soft[block], 0x6B21) << "frame " << f;
      EXPECT_EQ(soft[block + 1], bits) << "frame " << f;
      for (int k = 0; k < bits; ++k) {
        const auto word = static_cast<std::uint16_t>(packed[static_cast<std::size_t>(f * bits / 16 + k / 16)]);
        const bool one = ((word >> (15 - k % 16)) & 1) != 0;
        ASSERT_EQ(soft[block + 2 + k], one ? 0x0081 : 0x007F) << "frame " << f << " bit " << k;
      }
    }
  }
}

// FNV-1a of one frame's bytes as the file stores them (low byte first).
std::uint32_t frame_hash(const Words& words, std::size_t first, std::size_t count) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = first; i < first + count; ++i) {
    const auto u = static_cast<std::uint16_t>(words[i]);
    for (const unsigned byte : {u & 0xFFu, static_cast<unsigned>(u >> 8)}) {
      h ^= byte;
      h *= 16777619u;
    }
  }
  return h;
}

std::string frame_hashes(const Words& packed, int bit_rate) {
  const std::size_t words = static_cast<std::size_t>(bit_rate / 800);
  std::string s;
  for (std::size_t first = 0; first + words <= packed.size(); first += words) {
    char hex[9];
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
  const Words pcm = make_signal("speech_like", 4 * kSignalSampleRate);
  struct Golden {
    int bit_rate;
    const char* hashes;
  };
  const Golden golden[] = {
      {16000,
       "ecff7b5cecff7b5cecff7b5cecff7b5cecff7b5cecff7b5cecff7b5cecff7b5cecff7b5cecff7b5c6351d4ce612877b6"
       "1a12bf4135e3edf02cdda2a8098b47cb6ab11209ce20378203241e0b5b973f9ac826a190c5dbc1dcd79860e43dc5dfba"
       "fa6be9444c9c8efa7b2e615284d71d9b2dd29a53485c83115a3e245bffd7c44f60165d61378b33c6fe9d94f65b0945e1"
       "f28d3cdfbac312ad2dd78d71d351871002dbdd08caf326d62f469eb0aada70498e98fef5041e2a8d65ecd7aaeb81fbd1"
       "93de62fa570ffe8a05f0db270b9808390cfd9123d96368ef525cdfcab5b9fcfd6e626c7e4809e0bd3de208a16d302c0a"
       "c8eae3092be1c05629f36a9c1a52ad3c5003fa236cf076a2dfa842bfbe6c808e99ee366518043bce1bcf65a6768decca"
       "59babb5c7ff14ba5fc7b74f51d987b5981bb9bdce75ee146b8821caa721cbb15ef9c742eecff7b5cecff7b5cecff7b5c"
       "ecff7b5cecff7b5cecff7b5cecff7b5cecff7b5cecff7b5c34302b7f0120433502ec9d0f1db180978475cc3f8726000c"
       "4b8624faa8b09b506ccc360d888d364f5faf52b1a68e4f34b093c3e71296eded137a01c19597ee3d56f24b6646c06869"
       "b9d1a08922eb21df44b7ac31e0c59c7503d05bc76b82d7bd99dac3efbdbb398f5e301bb9fdabc660677abac92892b702"
       "c3eb5cb183d7f6c5c9620001f345a791aaf6aecdfe8fac184f694ed2b9f952cc107500350bb33b170fdc17dc3a832c34"
       "2beecde6de70207d417a44e9f37d5a3a0891fabcb16341608a035a75895aa3fc17452aa9ba2160b72427ec10a0ba5781"
       "dcaf4a5b2e54b7878a5bc39bec8ff1393cedb48bff9bd6b0d5644c782f54e420f1f9e9f17a75e17008cab7d319403cc7"
       "2a3025a15aeddb561131b16b414cca0a485ea5996d6de7258549991943e3ed2dca847ab36c5a31192cbad7770491e6d1"
       "4bf0403df5d9c15ffe013252a841a3568b3c19dd7ff7cefc1cade82e4ae073ac3819bb71c353628c210e9649f3526294"
       "654d03a7d900e8d7c3623358e3dd816ab2e81580e60fd5e93327d0780c15c53092ca60a67dc153c259e5fd18ecff7b5c"
       "ecff7b5cecff7b5cecff7b5cecff7b5cecff7b5cecff7b5cecff7b5cecff7b5c"},
      {24000,
       "f8743ecaf8743ecaf8743ecaf8743ecaf8743ecaf8743ecaf8743ecaf8743ecaf8743ecaf8743ecadda353c88e388f86"
       "7f9377a9969edb56e3ce3b41a27026989453d28853ff0448dd7e0b5c7b765e4ef042405972108edf04e87d8f29532c38"
       "2967eae8465eb506964082e2fae907910944a79a9a7c2b1b9f6c8dbe65a49859928530f3bbecd0653edce9865dcbf332"
       "c25363b0da613577cbb35b708c84f04f6592cf1172c2cda4760be710266f6dda68d143aad0a3e870781fc2279a372035"
       "22cdbc87e3bbf2c45e371c93fa0db4d033e05f29fd645a5e14101f27ba37141c56eedac6c6d3701f5c75942468dfa45a"
       "6ade22bd6dbc31abfb7e4f2b1bc30ad0687dd20d316de463c7040a6f426a11465674c2a00bdb0e2fe3f31c4fff926e94"
       "4c3e9656f1d04e1c24267203bb75b58f4ecb306ad3ec62c1c256c348af324dd9251bcbabf8743ecaf8743ecaf8743eca"
       "f8743ecaf8743ecaf8743ecaf8743ecaf8743ecaf8743eca7821f44e8991c2dfef324de240cd4c447f37b8dfba392a20"
       "97b9459e1008eb36789271c8e9bb2a9dc660c4f5339316623aa8d6795779609711fd530efc16c35b889995a24cd7870e"
       "d770a4096edba2652c39b3eb3fb8f13ac51b5d20a84f58f890be13c608b94f884f9afeced75432e8a5da0c519258e264"
       "37b4a17b14242d98ad0f95f69b0a3be0e10c296645b465bbdf8a6c8b36665e79ecba7dd09970c8087ebd36c4d3a30e87"
       "4cdae28ad353f270c06c67ff043b9b12df3258f3ab5a741bfcd3c06f415b67ea8cfb97937c771a34c34019ef45138daf"
       "19aa11204bb158e32f749418b13894d66d871a958abd20b1f17a67ef10f89cd0accfa6bd4c5b4bc7e9714b4630ce99f1"
       "4cb56307fc17849b32be1144cccf018cef25d9a98553d822fe552f93ed8631dd3794d2962cb09a975b55c0fcb1daf1df"
       "126ae0c2a194f9fd1fa55f62c19731a18ec908dcbc7dc98032e952f1c04c9a6190f9b0f354a558392d76cee0593e2daa"
       "85da27fe9c2764e7e98abc38d08465bccff1bd8788292c49d03aa6022ac1439c5b45cd4a1275a220ed6b7319f8743eca"
       "f8743ecaf8743ecaf8743ecaf8743ecaf8743ecaf8743ecaf8743ecaf8743eca"},
      {32000,
       "f3f42e04f3f42e04f3f42e04f3f42e04f3f42e04f3f42e04f3f42e04f3f42e04f3f42e04f3f42e04b59fbcb9d15d2072"
       "71232d6a3b5337a69a457928618b385bf3817abca8130674f5d28cb90751b43384a5ad7f40d791cd79dbdeb8a14e9659"
       "efca642ee19a123d11d1e300de5ea40a693997b54cfa016e11018a8b0dd1f89ece462cc8010f97ded3fb817982a30e04"
       "146bbed567f25466990dbe6b39428abcd6a27f8673b9bcb650a2371d95a6e0612c12ed22ddd72d9e26411eac72427b0b"
       "605892a1915eb74b0509a27afb050b5fc81e0a9613a4eeae449d0d7f83a0d53f3f761269a143a5e0485e7ae2c3e46d04"
       "565bc590ccdcc43e62e58f767d7b1702c2f115f016b16dd3ceeb927cbeb72fe011091f6ea0fc5c1f8da49a4ee4e5c561"
       "528e38cae65593e26744d8e7d47653e1f24fd6bd486593413570e71ba0277ddc4114f694f3f42e04f3f42e04f3f42e04"
       "f3f42e04f3f42e04f3f42e04f3f42e04f3f42e04f3f42e04c00a62240357572d2de9ee9851ebc0ac57d2a722c8766324"
       "4edc93c9906ec6e8d5f68934e2b1c2f78b3d059158b88e49038f67591043b09aa8d69f525a6917e3137b376bf9bbe35e"
       "c62590965d71417a926af625d06e2e6ee2b5ce1f6a09db4999088aa9e00c1f3122dc06c82ff4644a7cdbf975b24f9d57"
       "84743de12327792848decfea50d8adf7a044396e21429768e5e855f9b8a62096374861a0b750208a0576b1ba177b3e0b"
       "410c698dd4afe1349a863098d63e08b40547cd574e55e3ca4f11f0e6fe3123e836df0cfad32e7295e8d1dbaebf649fdb"
       "fd5e37ae1f82f170afe28cedfcb304823fce1f34df3c3faee52815515b0ad33ae23699e9c04293b332e49acf9a866982"
       "54a9059b613b83ded0718eeb343845b9db0cc24f2088ff359b3bee9720e064f176ac814100d292eb42f2786e643e72cb"
       "2ce266dc15dcbbc023905887f05ef07369089b16fe406738bce1bac972899a94065327b0f87e16133bde98465b57c979"
       "0a6171d4005ed18b0188ccd0fac78e4f6c8925bf439a8328504aadf6130b47a1c18db73db2b969f90a429503f3f42e04"
       "f3f42e04f3f42e04f3f42e04f3f42e04f3f42e04f3f42e04f3f42e04f3f42e04"},
  };
  for (const Golden& g : golden) {
    const std::string got = frame_hashes(encode_file(pcm, 0, g.bit_rate), g.bit_rate);
    const std::string want = g.hashes;
    ASSERT_EQ(got.size(), 200u * 8) << g.bit_rate;
    std::size_t frame = 0;
    while (frame < 200 && got.compare(8 * frame, 8, want, 8 * frame, 8) == 0) ++frame;
    EXPECT_EQ(frame, 200u) << g.bit_rate << " bit/s: first differing frame " << frame
                           << "; the hashes are now\n" << got;
  }
}

}  // namespace
}  // namespace wbmlt
