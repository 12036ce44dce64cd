// The .wbm reader on arbitrary bytes: a refused header gives its error and
// nothing else happens; an accepted file gives the same frames, statuses and
// counts whether it arrives whole or in pieces, and every frame it gives
// decodes.
//
// Input: one byte for the size of the pieces (1 to 256), then the file.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_input.h"
#include "wbmlt/stream.h"
#include "wbmlt/wbm.h"

namespace wbmlt::fuzz {
namespace {

struct Outcome {
  std::optional<WbmErrorCode> error;
  std::vector<std::int16_t> words;
  std::vector<WbmFrameStatus> status;
  std::optional<std::uint32_t> sample_count;
  std::uint64_t missing = 0;
  std::uint64_t trailing = 0;
  bool end_missing = false;
  bool operator==(const Outcome&) const = default;
};

Outcome read(std::span<const std::uint8_t> file, std::size_t piece) {
  Outcome o;
  WbmReader reader;
  std::array<std::int16_t, kMaxFrameWords> words;
  try {
    const auto drain = [&] {
      while (const auto s = reader.next(words)) {
        const int n = words_per_frame_at(reader.info().bit_rate);
        o.words.insert(o.words.end(), words.begin(), words.begin() + n);
        o.status.push_back(*s);
      }
    };
    for (std::size_t at = 0; at < file.size(); at += piece) {
      reader.push(file.subspan(at, std::min(piece, file.size() - at)));
      drain();
    }
    reader.finish();
    drain();
  } catch (const WbmError& e) {
    o.error = e.code();
    WBMLT_FUZZ_CHECK(o.status.empty());  // a header is refused before any frame
    return o;
  }
  WBMLT_FUZZ_CHECK(reader.ended());
  WBMLT_FUZZ_CHECK(reader.frames_read() == o.status.size());
  o.sample_count = reader.sample_count();
  o.missing = reader.frames_missing();
  o.trailing = reader.trailing_bytes();
  o.end_missing = reader.end_record_missing();

  const WbmInfo& info = reader.info();
  const auto record = static_cast<std::uint64_t>(info.frame_record_bytes());
  const std::uint64_t body = file.size() - kWbmHeaderBytes;
  // Whole frames take their bytes; a partial one only comes last.
  std::uint64_t whole = 0;
  for (std::size_t i = 0; i < o.status.size(); ++i) {
    if (o.status[i] == WbmFrameStatus::partial) {
      WBMLT_FUZZ_CHECK(i + 1 == o.status.size(), static_cast<long>(i));
    } else {
      ++whole;
    }
    if (info.version == 1) WBMLT_FUZZ_CHECK(o.status[i] != WbmFrameStatus::corrupt);
  }
  WBMLT_FUZZ_CHECK(whole * record + o.trailing <= body, static_cast<long>(whole), static_cast<long>(o.trailing));
  if (info.length_known) {
    WBMLT_FUZZ_CHECK(o.status.size() + o.missing >= info.frame_count);
    WBMLT_FUZZ_CHECK(o.sample_count == info.sample_count);
  }
  if (o.sample_count) {
    const std::uint64_t frames = info.length_known ? info.frame_count : o.status.size();
    WBMLT_FUZZ_CHECK(*o.sample_count <= (frames == 0 ? 0 : (frames - 1) * kSamplesPerFrame));
  }
  return o;
}

}  // namespace

void wbm_run(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::size_t piece = 1 + std::size_t{in.byte()};
  const std::span<const std::uint8_t> file(data + (size - in.remaining()), in.remaining());
  const Outcome whole = read(file, file.size() == 0 ? 1 : file.size());
  const Outcome pieces = read(file, piece);
  WBMLT_FUZZ_CHECK(whole == pieces);
  if (whole.error) return;

  // Every frame decodes, the corrupt and partial ones concealed, and the
  // output stops at the sample count.
  WbmReader reader;
  reader.push(file);
  reader.finish();
  StreamDecoder decoder(reader.info().bit_rate);
  if (whole.sample_count) decoder.set_sample_count(*whole.sample_count);
  const auto n = static_cast<std::size_t>(words_per_frame_at(reader.info().bit_rate));
  for (std::size_t f = 0; f < whole.status.size(); ++f) {
    if (whole.status[f] == WbmFrameStatus::good) {
      decoder.push(std::span(whole.words).subspan(f * n, n));
    } else {
      decoder.push_lost();
    }
  }
  if (whole.sample_count) WBMLT_FUZZ_CHECK(decoder.samples_ready() <= *whole.sample_count);
}

}  // namespace wbmlt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wbmlt::fuzz::wbm_run(data, size);
  return 0;
}
