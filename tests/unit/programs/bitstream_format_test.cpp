// The two bitstream file formats: the writers' exact words and bytes, and the
// soft-bit reader on every kind of damaged or short input.
#include "programs/bitstream_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "common/codec_params.h"

namespace wbmlt {
namespace {

using Words = std::vector<Word16>;

// An anonymous temporary file holding `words`, positioned at its start.
struct MemFile {
  // An empty vector may return a null data(), so nothing is written for it and the file stays
  // empty. The rewind is needed in any case: a stream that was just written must be repositioned
  // before it is read.
  explicit MemFile(const Words& words) : f(std::tmpfile()) {
    if (!words.empty()) std::fwrite(words.data(), sizeof(Word16), words.size(), f);
    std::rewind(f);
  }
  ~MemFile() { std::fclose(f); }
  // The struct owns the stream and closes it in its destructor; a copy would close the same stream
  // twice.
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  std::FILE* f;
};

// Reads the whole file from its start, in the machine's own byte order. It leaves the stream open
// and at its end, so a caller that wants to read again must rewind first. A single odd byte at the
// end is dropped.
Words file_words(std::FILE* f) {
  std::rewind(f);
  Words words;
  Word16 w = 0;
  while (std::fread(&w, sizeof w, 1, f) == 1) words.push_back(w);
  return words;
}

// The same seed gives the same frame on each run, so failures can be repeated. The cast keeps the
// low 16 bits of each 32-bit random number, which covers the full range of Word16.
Words random_frame(int words_per_frame, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Words w(static_cast<std::size_t>(words_per_frame));
  for (auto& x : w) x = static_cast<Word16>(rng());
  return w;
}

// Makes one soft-bit block in memory: two leading words, then one word per bit. A frame of 20
// words gives 320 bits and so 322 words. The bit count is held in a Word16, which limits a frame
// to 2047 words.
Words softbit_block(const Words& frame) {
  const auto bits = static_cast<Word16>(16 * frame.size());
  Words block(static_cast<std::size_t>(bits + 2));
  softbit_from_frame(frame, bits, block);
  return block;
}

// Only two bits of the frame are set, the first of word 0 and the last of word 1, so a reversed
// bit order would move both. Bit words of frame word i lie at 2 + 16 i to 17 + 16 i: word 0 takes
// 2 to 17, word 1 takes 18 to 33.
TEST(SoftbitWriter, WritesHeaderLengthAndOneWordPerBitMostSignificantFirst) {
  Words frame(30, 0);
  frame[0] = static_cast<Word16>(0x8000);
  frame[1] = 0x0001;
  std::FILE* f = std::tmpfile();
  ASSERT_TRUE(write_softbit_frame(frame, 480, 30, f));
  const Words w = file_words(f);
  // file_words left the stream at its end. The first four bytes are read again singly because a
  // comparison of whole words cannot show the byte order in the file: the length 480 is 0x01E0,
  // stored as E0 01.
  std::rewind(f);
  unsigned char head[4] = {};
  ASSERT_EQ(std::fread(head, 1, 4, f), 4u);
  std::fclose(f);

  ASSERT_EQ(w.size(), 482u);  // 964 bytes at 24000 bit/s
  EXPECT_EQ(head[0], 0x21);
  EXPECT_EQ(head[1], 0x6B);
  EXPECT_EQ(head[2], 0xE0);
  EXPECT_EQ(head[3], 0x01);
  EXPECT_EQ(w[2], 0x0081);  // 0x8000: one 1 bit, then fifteen 0 bits
  for (int k = 3; k < 18; ++k) EXPECT_EQ(w[static_cast<std::size_t>(k)], 0x007F) << k;
  for (int k = 18; k < 33; ++k) EXPECT_EQ(w[static_cast<std::size_t>(k)], 0x007F) << k;
  EXPECT_EQ(w[33], 0x0081);  // 0x0001: the last bit of the word
  for (std::size_t k = 34; k < w.size(); ++k) EXPECT_EQ(w[k], 0x007F) << k;
}

// Comparing the whole file with the frame also shows that the packed format adds no header or
// length.
TEST(PackedWriter, WritesTheFrameWordsAsTheyAre) {
  const Words frame = random_frame(30, 3);
  std::FILE* f = std::tmpfile();
  ASSERT_TRUE(write_packed_frame(frame, f));
  EXPECT_EQ(file_words(f), frame);  // 60 bytes at 24000 bit/s
  std::fclose(f);
}

// Writes the same frame twice and reads it back twice, so the reader must stop exactly at the end
// of the first block. The rate serves as the seed, which gives each rate its own frame.
TEST(SoftbitFormat, EveryFrameRoundTripsAtEveryBitRate) {
  for (int rate = kMinBitRate; rate <= kMaxBitRate; rate += kBitRateStep) {
    const int wpf = words_per_frame(rate);
    const Words frame = random_frame(wpf, static_cast<std::uint32_t>(rate));
    std::FILE* f = std::tmpfile();
    ASSERT_TRUE(write_softbit_frame(frame, static_cast<Word16>(bits_per_frame(rate)), static_cast<Word16>(wpf), f));
    ASSERT_TRUE(write_softbit_frame(frame, static_cast<Word16>(bits_per_frame(rate)), static_cast<Word16>(wpf), f));
    std::rewind(f);
    for (int i = 0; i < 2; ++i) {
      Words got(kMaxWordsPerFrame, 0);
      // Starts at a value the reader must replace, so that the check for 0 cannot pass on an
      // untouched flag.
      Word16 flag = -1;
      EXPECT_EQ(read_softbit_frame(got, flag, static_cast<Word16>(wpf), f), wpf) << rate;
      EXPECT_EQ(flag, 0);
      EXPECT_EQ(Words(got.begin(), got.begin() + wpf), frame) << rate;
    }
    // A third read finds the end of the file and must report 0 words.
    Words got(kMaxWordsPerFrame, 0);
    Word16 flag = 0;
    EXPECT_EQ(read_softbit_frame(got, flag, static_cast<Word16>(wpf), f), 0) << rate;
    std::fclose(f);
  }
}

// One table for the reader: a good block of 16 * 20 + 2 words, changed.
struct ReaderCase {
  const char* name;
  // Edits the good block before it goes into the file. A plain function pointer is enough because
  // the lambdas in the table capture nothing.
  void (*change)(Words& file);
  Word16 count;     // what the reader returns
  // Rows with -1 are those whose block is cut short; the test does not look at the flag there.
  Word16 flag;      // what it sets, when the block was whole
  bool words_kept;  // frame_words left as they were (header mismatch)
};

constexpr Word16 kWpf = 20;
constexpr std::size_t kBlock = 16 * kWpf + 2;

// The two length-word rows expect flag 0: the reader goes by the words per frame it is given, not
// by the length in the file. One word short leaves 319 bit words, and 319 / 16 gives 19 complete
// frame words. The value 0x0080 lies between the two bit values 0x007F and 0x0081 and must count
// as damage, not be rounded to either.
const ReaderCase kReaderCases[] = {
    {"good block", [](Words&) {}, kWpf, 0, false},
    {"header 0x0000", [](Words& f) { f[0] = 0; }, kWpf, 1, true},
    {"header byte-swapped", [](Words& f) { f[0] = 0x216B; }, kWpf, 1, true},
    {"first bit word 0x0000", [](Words& f) { f[2] = 0; }, kWpf, 1, false},
    {"last bit word 0x0080", [](Words& f) { f[kBlock - 1] = 0x0080; }, kWpf, 1, false},
    {"bit word is the header", [](Words& f) { f[100] = kSoftbitSyncWord; }, kWpf, 1, false},
    {"length word 0", [](Words& f) { f[1] = 0; }, kWpf, 0, false},
    {"length word of another rate", [](Words& f) { f[1] = 640; }, kWpf, 0, false},
    {"one word short", [](Words& f) { f.pop_back(); }, kWpf - 1, -1, false},
    {"one word long", [](Words& f) { f.push_back(0x007F); }, kWpf, 0, false},
    {"header only", [](Words& f) { f.resize(2); }, 0, -1, false},
    {"one word", [](Words& f) { f.resize(1); }, 0, -1, false},
    {"empty file", [](Words& f) { f.clear(); }, 0, -1, false},
};

TEST(SoftbitReader, ReadsDamagedAndShortBlocks) {
  const Words frame = random_frame(kWpf, 11);
  for (const auto& c : kReaderCases) {
    SCOPED_TRACE(c.name);
    Words content = softbit_block(frame);
    c.change(content);
    MemFile file(content);
    // A recognizable fill pattern shows which words the reader wrote. Likewise the flag starts at
    // 7, which is neither of its two results.
    const Words before(kMaxWordsPerFrame, 0x5A5A);
    Words got = before;
    Word16 flag = 7;
    EXPECT_EQ(read_softbit_frame(got, flag, kWpf, file.f), c.count);
    if (c.count != kWpf) continue;  // a block that is not whole is never decoded
    EXPECT_EQ(flag, c.flag);
    // When a bit word is bad but the header is good (flag 1, words not kept), neither branch
    // applies: the test leaves open what the frame words hold.
    if (c.words_kept) {
      EXPECT_EQ(got, before);
    } else if (c.flag == 0) {
      EXPECT_EQ(Words(got.begin(), got.begin() + kWpf), frame);
    }
    EXPECT_EQ(Words(got.begin() + kWpf, got.end()), Words(before.begin() + kWpf, before.end()))
        << "words after the frame were written";
    // Every call consumes one whole block, whatever it holds.
    Words next(kMaxWordsPerFrame, 0);
    // In the row with one word too many, a single word is left over; it completes no frame word,
    // so the result is 0 there as well.
    EXPECT_EQ(read_softbit_frame(next, flag, kWpf, file.f), 0);
  }
}

// No resynchronisation: a damaged block does not shift the next one, and the
// flag is rewritten for every block.
TEST(SoftbitReader, ADamagedBlockDoesNotDisturbTheNext) {
  // Only the header of the first block is changed, not its size, so the second block still begins
  // at word 322. The first read must return the full count with flag 1, and the second must clear
  // the flag again.
  const Words a = random_frame(kWpf, 1);
  const Words b = random_frame(kWpf, 2);
  Words content = softbit_block(a);
  content[0] = 0x1234;
  const Words second = softbit_block(b);
  content.insert(content.end(), second.begin(), second.end());
  MemFile file(content);
  Words got(kMaxWordsPerFrame, 0);
  Word16 flag = 0;
  EXPECT_EQ(read_softbit_frame(got, flag, kWpf, file.f), kWpf);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(read_softbit_frame(got, flag, kWpf, file.f), kWpf);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(Words(got.begin(), got.begin() + kWpf), b);
}

// The sizes lie around the 40 bytes of a 20-word frame. 39 bytes give 19 words, as the odd byte
// does not count; 41 bytes give 20, as the reader takes no more than it was asked for.
TEST(PackedReader, DeliversWholeWordsOnly) {
  const Words frame = random_frame(kWpf + 1, 5);  // 42 bytes to cut from
  for (const std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{39}, std::size_t{40}, std::size_t{41}}) {
    std::FILE* f = std::tmpfile();
    std::fwrite(frame.data(), 1, bytes, f);
    std::rewind(f);
    Words got(kMaxWordsPerFrame, 0);
    EXPECT_EQ(read_packed_frame(got, kWpf, f), static_cast<Word16>(std::min<std::size_t>(bytes / 2, kWpf))) << bytes;
    std::fclose(f);
  }
}

}  // namespace
}  // namespace wbmlt
