// Coding and decoding frames allocates nothing: every operator new of this
// test binary is counted.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "api_test_support.h"
#include "wbmlt/codec.h"
#include "wbmlt/wbmlt.h"

namespace {
// Replaces the global new and delete operators of this test binary and counts each allocation in
// one shared counter. The throwing, nothrow, array and aligned forms of new all end in
// counted_allocation, and the deletes hand the memory to std::free. The tests read the counter
// before and after a stretch of calls and check the difference, so in the frame tests the codecs,
// buffers and input signal have to exist before the first reading.
std::atomic<long> allocations{0};

void* counted_allocation(std::size_t size, std::size_t alignment) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be taken for a failed allocation below.
  if (size == 0) size = 1;
  // std::aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes at alignment
  // 64 become (100 + 63) / 64 * 64 = 128. An alignment of 0, passed by the unaligned forms, takes
  // the malloc branch.
  void* p = alignment > alignof(std::max_align_t)
                ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                : std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size, 0); }
void* operator new[](std::size_t size) { return counted_allocation(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) {
  return counted_allocation(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return counted_allocation(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // An exception leaving a noexcept function would end the program.
  try {
    return counted_allocation(size, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
// One std::free serves all forms since it releases memory from both malloc and aligned_alloc; size
// and alignment are not needed.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace wbmlt {
namespace {

using apitest::kFrame;

// The counter sees allocations at all (else the tests below prove nothing).
TEST(Allocation, CounterSeesOperatorNew) {
  const long before = allocations.load();
  // A direct call to the operator, since the compiler may leave out the allocation of a new
  // expression but not this call.
  void* p = ::operator new(64);
  ::operator delete(p);
  EXPECT_EQ(allocations.load() - before, 1);
}

TEST(Allocation, FramePathAllocatesNothing) {
  const std::vector<std::int16_t> pcm = apitest::synthetic_signal(40, 11);
  for (const auto& [bit_rate, type] :
       {std::pair{16000, EncoderType::reference}, std::pair{24000, EncoderType::reference},
        std::pair{32000, EncoderType::reference}, std::pair{16000, EncoderType::tuned},
        std::pair{32000, EncoderType::tuned}}) {
    // Trace messages may allocate, so they are set before the counter is read.
    SCOPED_TRACE(bit_rate);
    SCOPED_TRACE(type == EncoderType::tuned ? "tuned" : "reference");
    Encoder encoder(EncoderOptions{.bit_rate = bit_rate, .encoder = type});
    Decoder decoder(bit_rate);
    std::array<std::int16_t, kMaxFrameWords> words{};
    std::array<std::int16_t, kFrame> samples{};

    const long before = allocations.load();
    for (std::size_t f = 0; f < 40; ++f) {
      encoder.encode(apitest::frame_of(pcm, f), words);
      // Conceals frames 4, 13, 22 and 31 of the 40, so losses and the return to normal decoding
      // are measured too.
      if (f % 9 == 4) {
        decoder.conceal(samples);
      } else {
        decoder.decode(words, samples);
      }
    }
    encoder.reset();
    decoder.reset();
    EXPECT_EQ(allocations.load() - before, 0);
  }
}

TEST(Allocation, CApiFramePathAllocatesNothing) {
  const std::vector<std::int16_t> pcm = apitest::synthetic_signal(20, 12);
  wbmlt_encoder* encoder = nullptr;
  wbmlt_decoder* decoder = nullptr;
  const long before_create = allocations.load();
  ASSERT_EQ(wbmlt_encoder_create(24000, &encoder), WBMLT_OK);
  ASSERT_EQ(wbmlt_decoder_create(24000, &decoder), WBMLT_OK);
  EXPECT_EQ(allocations.load() - before_create, 2);  // one per handle

  std::array<std::int16_t, kMaxFrameWords> words{};
  std::array<std::int16_t, kFrame> samples{};
  const long before = allocations.load();
  for (std::size_t f = 0; f < 20; ++f) {
    // At 24000 bit/s a frame has 24000 / 800 = 30 words.
    EXPECT_EQ(wbmlt_encode(encoder, apitest::frame_of(pcm, f).data(), words.data(), words.size()), 30);
    EXPECT_EQ(wbmlt_decode(decoder, words.data(), 30, samples.data()), 320);
  }
  EXPECT_EQ(wbmlt_conceal(decoder, samples.data()), 320);
  EXPECT_EQ(allocations.load() - before, 0);
  wbmlt_encoder_destroy(encoder);
  wbmlt_decoder_destroy(decoder);
}

}  // namespace
}  // namespace wbmlt
