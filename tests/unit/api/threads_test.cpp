// Encoders and decoders running at once in different threads produce
// exactly the bits and samples, and count exactly the operations, that they
// produce and count alone.
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "api_test_support.h"
#include "basic_op/op_counters.h"
#include "support/files.h"
#include "wbmlt/codec.h"

namespace wbmlt {
namespace {

using apitest::kFrame;

// lost is passed only to decode_all, so it can change the decoded samples and the decoder's count
// but not the stream.
struct Job {
  int bit_rate;
  std::vector<std::int16_t> pcm;
  std::vector<std::size_t> lost;
};

struct Result {
  std::vector<std::int16_t> stream;
  std::vector<std::int16_t> decoded;
  Word32 encoder_operations = 0;
  Word32 decoder_operations = 0;
  bool operator==(const Result&) const = default;
};

// Everything on the calling thread, counting from cleared counters.
Result run(const Job& job) {
  Result r;
  tally_clear();
  r.stream = apitest::encode_all(job.bit_rate, job.pcm);
  r.encoder_operations = tally_total();
  // Cleared a second time so that decoder_operations holds the decoder's work alone, not the sum
  // of both calls. Each total is read right after its call, on the thread that made it.
  tally_clear();
  r.decoded = apitest::decode_all(job.bit_rate, r.stream, job.lost);
  r.decoder_operations = tally_total();
  return r;
}

std::vector<Job> jobs() {
  const std::vector<std::int16_t> speech = support::speech_sample();
  // Cuts whole frames out of speech without a range check: part(200, 100) reads up to sample 300 *
  // kFrame, so the speech sample must hold at least 300 frames.
  const auto part = [&](std::size_t first_frame, std::size_t frames) {
    return std::vector<std::int16_t>(speech.begin() + static_cast<long>(first_frame * kFrame),
                                     speech.begin() + static_cast<long>((first_frame + frames) * kFrame));
  };
  return {
      {16000, part(0, 100), {}},
      {24000, part(50, 100), {10, 11}},
      {32000, part(150, 100), {30}},
      {20800, part(200, 100), {}},
      {16000, apitest::synthetic_signal(60, 21), {5, 6, 7}},
      {24000, apitest::synthetic_signal(60, 22), {}},
      {28000, apitest::synthetic_signal(60, 23), {40}},
      {32000, apitest::synthetic_signal(60, 24), {}},
  };
}

TEST(Threads, ConcurrentCodecsMatchSingleThreadedRuns) {
  const std::vector<Job> all = jobs();
  std::vector<Result> alone;
  // The baseline is complete before the first thread is created.
  for (const Job& job : all) alone.push_back(run(job));

  // Each job runs twice in its own thread; all threads start together.
  constexpr int kRounds = 2;
  // Sized before the threads start and never resized, so thread i can append to together[i]
  // without a lock. The threads only read all.
  std::vector<std::vector<Result>> together(all.size());
  // The count must equal the number of threads; with fewer arrivals they would all wait forever.
  std::latch start(static_cast<std::ptrdiff_t>(all.size()));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // i is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) together[i].push_back(run(all[i]));
    });
  }
  for (std::thread& t : threads) t.join();

  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(together[i].size(), static_cast<std::size_t>(kRounds));
    for (const Result& r : together[i]) {
      EXPECT_EQ(apitest::first_different_frame(r.stream, alone[i].stream, words_per_frame_at(all[i].bit_rate)), -1);
      EXPECT_EQ(apitest::first_different_frame(r.decoded, alone[i].decoded, kFrame), -1);
      EXPECT_EQ(r.encoder_operations, alone[i].encoder_operations);
      EXPECT_EQ(r.decoder_operations, alone[i].decoder_operations);
    }
    // The comparisons above would also hold for two zero counts, so a counting build must show
    // that something was counted.
    if constexpr (kCountOps) {
      EXPECT_GT(alone[i].encoder_operations, 0);
      EXPECT_GT(alone[i].decoder_operations, 0);
    }
  }
}

}  // namespace
}  // namespace wbmlt
