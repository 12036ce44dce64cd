// wbm_errors IN.raw [BIT_RATE...]: how well the .wbm frame checksum finds
// damaged frames. Codes the 16 kHz mono raw PCM at each bit rate (default
// 16000, 24000, 32000) into a version 2 .wbm file and damages its frame
// records one at a time: every single-bit error of every record, and per
// record 64 random two-bit errors and 64 random bursts of 2 to 16 bits
// (fixed seed). Prints, per rate, the share of each kind that the reader
// reports as corrupt, the share of the single-bit errors in a frame's words
// that the decoder's frame check alone would miss (what a file without
// checksums plays as if the frame were good), and the checksum's cost.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include "support/random.h"
#include "wbmlt/codec.h"
#include "wbmlt/stream.h"
#include "wbmlt/wbm.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Counts {
  long tried = 0;
  long found = 0;
  [[nodiscard]] double percent() const {
    return tried == 0 ? 0.0 : 100.0 * static_cast<double>(found) / static_cast<double>(tried);
  }
};

// Whether the reader reports the one frame of header + record as corrupt.
bool found(const Bytes& header, const Bytes& record) {
  wbmlt::WbmReader reader;
  reader.push(header);
  reader.push(record);
  reader.finish();
  std::array<std::int16_t, wbmlt::kMaxFrameWords> words;
  const auto status = reader.next(words);
  return status && *status == wbmlt::WbmFrameStatus::corrupt;
}

// Whether the decoder's frame check alone rejects the frame words (the
// verdict depends on the frame alone).
bool check_rejects(std::span<const std::int16_t> words, int bit_rate) {
  wbmlt::Decoder decoder(bit_rate);
  std::array<std::int16_t, wbmlt::kSamplesPerFrame> samples;
  return decoder.decode(words, samples).concealed;
}

int report(const std::vector<std::int16_t>& pcm, int bit_rate) {
  wbmlt::StreamEncoder encoder(bit_rate);
  encoder.push(pcm);
  encoder.flush();
  std::vector<std::int16_t> stream;
  std::array<std::int16_t, wbmlt::kMaxFrameWords> words;
  while (const auto f = encoder.pull(words)) stream.insert(stream.end(), words.begin(), words.begin() + f->words);
  const auto wpf = static_cast<std::size_t>(wbmlt::words_per_frame_at(bit_rate));
  const std::size_t frames = stream.size() / wpf;

  wbmlt::WbmInfo info;
  info.bit_rate = bit_rate;
  info.length_known = false;
  wbmlt::WbmWriter writer(info);
  const Bytes header(writer.header().begin(), writer.header().end());

  Counts single, pairs, bursts;
  Counts missed_by_check;  // single-bit errors in the words that the frame check lets through
  wbmlt::support::Lcg rng{12345};
  const auto next = [&](std::uint32_t n) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(rng.next() >> 8) * n) >> 24);
  };
  for (std::size_t f = 0; f < frames; ++f) {
    const std::span<const std::int16_t> frame(stream.data() + f * wpf, wpf);
    const auto r = writer.frame(frame);
    const Bytes record(r.begin(), r.end());
    const auto bits = static_cast<std::uint32_t>(8 * record.size());
    const bool good_frame = !check_rejects(frame, bit_rate);
    for (std::uint32_t b = 0; b < bits; ++b) {
      Bytes bad = record;
      bad[b / 8] ^= static_cast<std::uint8_t>(1u << (b % 8));
      ++single.tried;
      single.found += found(header, bad) ? 1 : 0;
      if (good_frame && b < 16 * wpf) {
        std::vector<std::int16_t> damaged(frame.begin(), frame.end());
        // Bit b of the record is bit b % 8 of byte b / 8: word b / 16, little-endian.
        damaged[b / 16] = static_cast<std::int16_t>(damaged[b / 16] ^ (1 << ((b / 8) % 2 * 8 + b % 8)));
        ++missed_by_check.tried;
        missed_by_check.found += check_rejects(damaged, bit_rate) ? 0 : 1;
      }
    }
    for (int k = 0; k < 64; ++k) {
      Bytes bad = record;
      const std::uint32_t a = next(bits);
      std::uint32_t b = next(bits - 1);
      if (b >= a) ++b;
      bad[a / 8] ^= static_cast<std::uint8_t>(1u << (a % 8));
      bad[b / 8] ^= static_cast<std::uint8_t>(1u << (b % 8));
      ++pairs.tried;
      pairs.found += found(header, bad) ? 1 : 0;

      // A burst: its first and last bits flipped, the ones between random.
      Bytes burst = record;
      const std::uint32_t length = 2 + next(15);
      const std::uint32_t start = next(bits - length + 1);
      for (std::uint32_t i = 0; i < length; ++i) {
        if (i == 0 || i + 1 == length || next(2) == 1) {
          const std::uint32_t at = start + i;
          burst[at / 8] ^= static_cast<std::uint8_t>(1u << (7 - at % 8));
        }
      }
      ++bursts.tried;
      bursts.found += found(header, burst) ? 1 : 0;
    }
  }
  const double frame_bytes = 2.0 * static_cast<double>(wpf);
  std::printf(
      "%d bit/s, %zu frames: single-bit errors found %.3f%% (%ld of %ld), two-bit %.3f%% (%ld of %ld), "
      "bursts of 2-16 bits %.3f%% (%ld of %ld); without the checksum %.1f%% of the single-bit errors in a "
      "frame's words pass the frame check; cost 2 bytes per frame (%.1f%% of %.0f bytes, 800 bit/s)\n",
      bit_rate, frames, single.percent(), single.found, single.tried, pairs.percent(), pairs.found, pairs.tried,
      bursts.percent(), bursts.found, bursts.tried, missed_by_check.percent(), 200.0 / frame_bytes, frame_bytes);
  return single.found == single.tried ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: wbm_errors IN.raw [BIT_RATE...]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "wbm_errors: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::int16_t> pcm(bytes.size() / 2);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                                                  (static_cast<unsigned char>(bytes[2 * i + 1]) << 8)));
  }
  std::vector<int> rates;
  for (int i = 2; i < argc; ++i) rates.push_back(std::atoi(argv[i]));
  if (rates.empty()) rates = {16000, 24000, 32000};
  int status = 0;
  for (const int rate : rates) {
    if (!wbmlt::is_valid_bit_rate(rate)) {
      std::fprintf(stderr, "wbm_errors: bad bit rate %d\n", rate);
      return 2;
    }
    status |= report(pcm, rate);
  }
  return status;
}
