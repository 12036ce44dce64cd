// The C API, driven from C (c_api_driver.c), against the C++ API.
#include <gtest/gtest.h>

#include <vector>

#include "api_test_support.h"
#include "support/files.h"
#include "wbmlt/codec.h"
#include "wbmlt/wbmlt.h"

// Checks the C API through the C driver: one test reports the first misuse check that failed, the
// other sends a speech sample through the driver and through the C++ helpers and expects equal
// words and samples. The driver is compiled as C, hence the C linkage. These declarations repeat
// the driver's own and must change with them.
extern "C" const char* wbmlt_c_driver_check_errors(void);
extern "C" int wbmlt_c_driver_round_trip(int bit_rate, const std::int16_t* pcm, int frames, const unsigned char* lost,
                                         std::int16_t* stream, std::int16_t* decoded);

namespace wbmlt {
namespace {

TEST(CApi, EveryMisuseGetsItsErrorCode) {
  const char* failed = wbmlt_c_driver_check_errors();
  // The text is streamed only on failure, when failed is not null.
  EXPECT_EQ(failed, nullptr) << failed;
}

TEST(CApi, CodesAndDecodesAsTheCppApi) {
  const std::vector<std::int16_t> speech = support::speech_sample();
  for (const int bit_rate : {16000, 24000, 32000}) {
    SCOPED_TRACE(bit_rate);
    const int frames = static_cast<int>(speech.size() / apitest::kFrame);
    std::vector<unsigned char> lost(static_cast<std::size_t>(frames), 0);
    // One single loss and one of two frames in a row; the list given to decode_all below must name
    // the same frames.
    lost[17] = lost[120] = lost[121] = 1;
    std::vector<std::int16_t> stream(static_cast<std::size_t>(frames * words_per_frame_at(bit_rate)));
    // Equality below includes the length, so the sample must be a whole number of frames.
    std::vector<std::int16_t> decoded(speech.size());
    ASSERT_EQ(wbmlt_c_driver_round_trip(bit_rate, speech.data(), frames, lost.data(), stream.data(), decoded.data()),
              WBMLT_OK);
    const std::vector<std::int16_t> cpp_stream = apitest::encode_all(bit_rate, speech);
    EXPECT_EQ(apitest::first_different_frame(stream, cpp_stream, words_per_frame_at(bit_rate)), -1);
    EXPECT_EQ(apitest::first_different_frame(decoded, apitest::decode_all(bit_rate, cpp_stream, {17, 120, 121}),
                                             apitest::kFrame),
              -1);
  }
}

}  // namespace
}  // namespace wbmlt
