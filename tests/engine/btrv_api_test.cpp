// The call layer against the recording engine, which this executable finds first in
// its library search path.
#include "engine/btrv_api.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>

#include "tests/engine/recorder.h"

namespace btrv {
namespace {

using namespace protocol;

// Runs the call layer against an engine that records its arguments and answers with a scripted
// status and length. Each test sees only its own calls, because SetUp clears the record.
class EngineCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A call without buffers loads the engine and goes no further.
    std::uint16_t length = 0;
    // Status 1 proves the load worked: loading comes before the buffer check, so a missing library
    // would give status 20 instead.
    ASSERT_EQ(BTRV(kOpOpen, nullptr, nullptr, length, nullptr, 0), kStatusMissingBuffer)
        << "the recording engine is not on the search path";
    // Created after the call above, since the recorder needs the engine library to be loaded
    // already.
    recorder_ = std::make_unique<Recorder>();
    ASSERT_TRUE(recorder_->IsLoaded());
    recorder_->Reset();
  }

  // Calls BTRV (WithID false) or BTRVID with this fixture's buffers.
  std::int16_t Call(bool WithID, std::uint16_t Op, std::uint16_t& Length, std::int16_t KeyNo) {
    // Both entry points take the same arguments apart from the trailing client identification, so
    // one test body can cover both.
    return WithID
               ? BTRVID(Op, pos_.data(), data_.data(), Length, key_.data(), KeyNo, client_.data())
               : BTRV(Op, pos_.data(), data_.data(), Length, key_.data(), KeyNo);
  }

  std::unique_ptr<Recorder> recorder_;
  std::array<std::uint8_t, 128> pos_{};
  std::array<std::uint8_t, 512> data_{};
  std::array<std::uint8_t, 255> key_{};
  std::array<std::uint8_t, 16> client_{};
};

TEST_F(EngineCallTest, BTRVPassesEveryArgumentToBTRCALL) {
  // A status other than 0 and a length other than the one passed in show that both answers come
  // from the engine.
  recorder_->Script(4, 77);
  std::uint16_t length = 300;
  EXPECT_EQ(
      BTRV(kOpGetEqual + kSingleNoWaitLock, pos_.data(), data_.data(), length, key_.data(), 3),
      kStatusKeyNotFound);
  const RecordedCall& call = recorder_->LastCall();
  EXPECT_EQ(call.entry, kBtrCall);
  EXPECT_EQ(call.operation, kOpGetEqual + kSingleNoWaitLock);
  // The addresses are compared, not the contents: the engine must work on the caller's own
  // buffers, because it writes its results there.
  EXPECT_EQ(call.position_block, pos_.data());
  EXPECT_EQ(call.data_buffer, data_.data());
  EXPECT_EQ(call.data_length_in, 300u);
  EXPECT_EQ(call.key_buffer, key_.data());
  // The caller never states a key length; the layer passes 255 itself, which is why key_ has that
  // size.
  EXPECT_EQ(call.key_length, 255);
  EXPECT_EQ(call.key_number, 3);
  EXPECT_EQ(length, 77);
}

TEST_F(EngineCallTest, BTRVIDPassesTheClientIdentificationToBTRCALLID) {
  recorder_->Script(0, 16);
  std::uint16_t length = 0;
  // Operation codes are combined by addition, and the sum must arrive unchanged.
  constexpr std::uint16_t kBegin = kOpBeginTransaction + kConcurrentTransaction;
  EXPECT_EQ(BTRVID(kBegin, pos_.data(), data_.data(), length, key_.data(), -1, client_.data()), 0);
  const RecordedCall& call = recorder_->LastCall();
  EXPECT_EQ(call.entry, kBtrCallID);
  EXPECT_EQ(call.operation, kBegin);
  EXPECT_EQ(call.position_block, pos_.data());
  EXPECT_EQ(call.data_buffer, data_.data());
  EXPECT_EQ(call.key_buffer, key_.data());
  EXPECT_EQ(call.key_length, 255);
  // A negative key number must keep its sign on the way through.
  EXPECT_EQ(call.key_number, -1);
  EXPECT_EQ(call.client_id, client_.data());
  EXPECT_EQ(length, 16);

  // The client identification is passed on untested, nil included.
  EXPECT_EQ(BTRVID(kOpOpen, pos_.data(), data_.data(), length, key_.data(), 0, nullptr), 0);
  EXPECT_EQ(recorder_->LastCall().client_id, nullptr);
}

TEST_F(EngineCallTest, EntryPointVariablesHoldTheLibrarysExports) {
  std::uint16_t length = 0;
  ASSERT_EQ(BTRV(kOpVersion, pos_.data(), data_.data(), length, key_.data(), 0), 0);
  // Comparing with the addresses looked up in the library shows that the variables hold the
  // exports themselves and not wrappers around them.
  EXPECT_EQ(reinterpret_cast<void*>(BTRCALL), recorder_->Symbol("BTRCALL"));
  EXPECT_EQ(reinterpret_cast<void*>(BTRCALLID), recorder_->Symbol("BTRCALLID"));
  EXPECT_EQ(reinterpret_cast<void*>(BTRCALLBACK), recorder_->Symbol("BTRCALLBACK"));
  // Offered to applications, never called by the layer.
  EXPECT_NE(recorder_->LastCall().entry, kBtrCallback);
}

TEST_F(EngineCallTest, KeyNumberReachesTheEngineAsItsSignedLowByte) {
  struct Case {
    std::int16_t given;
    std::int8_t sent;
  };
  // Only the low byte survives and is read as signed: 0x0105 gives 5, 0x00FF gives -1, and -129,
  // which is 0xFF7F, gives 0x7F or 127.
  const Case cases[] = {{0, 0},     {5, 5},       {-1, -1},     {-2, -2},    {-4, -4},
                        {127, 127}, {-128, -128}, {0x00FF, -1}, {0x0105, 5}, {-129, 127}};
  for (bool with_id : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (with_id ? "BTRVID " : "BTRV ") << c.given);
      std::uint16_t length = 10;
      ASSERT_EQ(Call(with_id, kOpGetEqual, length, c.given), 0);
      EXPECT_EQ(recorder_->LastCall().key_number, c.sent);
    }
  }
}

// The caller's length has 16 bits and the engine's 32. It must be widened without sign extension,
// so 0xFFFF arrives as 65535, and only the low 16 bits of the answer come back.
TEST_F(EngineCallTest, DataLengthIsWidenedAndTheReportedLengthTruncated) {
  struct Case {
    std::uint16_t given;
    std::int16_t status;
    std::uint32_t reported;
    std::uint16_t returned;
  };
  // The reported 0x00012345 loses its high part and returns as 0x2345; 0x00010000 returns as 0.
  // The last row shows that a negative status passes through too.
  const Case cases[] = {
      {0, 0, 0, 0},    // nothing offered, nothing reported
      {0, 0, 40, 40},  // an empty buffer still gets the engine's answer
      {0xFFFF, 0, 0xFFFF, 0xFFFF},
      {100, kStatusDataBufferShort, 0x00012345,
       0x2345},  // a status does not stop the length coming back
      {512, kStatusEndOfFile, 0x00010000, 0},
      {512, -3, 7, 7},
  };
  for (bool with_id : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << (with_id ? "BTRVID " : "BTRV ") << c.given << " -> " << c.reported);
      // Scripted anew for each row, before the call that is to receive the answer.
      recorder_->Script(c.status, c.reported);
      std::uint16_t length = c.given;
      EXPECT_EQ(Call(with_id, kOpGetNext, length, 0), c.status);
      EXPECT_EQ(recorder_->LastCall().data_length_in, c.given);
      EXPECT_EQ(length, c.returned);
    }
  }
}

TEST_F(EngineCallTest, MissingBufferGivesStatusOneWithoutCallingTheEngine) {
  // If a call did reach the engine, the length would turn from 1234 into 99 and the checks below
  // would show it.
  recorder_->Script(0, 99);
  struct Case {
    const char* missing;
    void* pos;
    void* data;
    void* key;
  };
  const Case cases[] = {
      {"position block", nullptr, data_.data(), key_.data()},
      {"data buffer", pos_.data(), nullptr, key_.data()},
      {"key buffer", pos_.data(), data_.data(), nullptr},
      {"all", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    std::uint16_t length = 1234;
    EXPECT_EQ(BTRV(kOpOpen, c.pos, c.data, length, c.key, 0), kStatusMissingBuffer);
    // The client identification is present here, so the status can only come from the three
    // buffers; a null identification alone is passed on.
    EXPECT_EQ(BTRVID(kOpOpen, c.pos, c.data, length, c.key, 0, client_.data()),
              kStatusMissingBuffer);
    EXPECT_EQ(length, 1234);
  }
  // SetUp's own call without buffers does not disturb this count, because the recorder is reset
  // after it.
  EXPECT_EQ(recorder_->CallCount(), 0);
}

}  // namespace
}  // namespace btrv
