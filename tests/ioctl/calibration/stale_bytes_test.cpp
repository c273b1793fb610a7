// No kernel byte reaches a client: every block the driver allocates is handed out full of a pattern (as
// a heap of stale kernel data would), and each calibration code that fills a caller's buffer is run with
// two different patterns into buffers larger than the answer. Both runs must give the same bytes, and
// every byte past the answer must be the client's own.
#include "tests/ioctl/calibration/calibration_rig.h"

#include "host/kal/kal_control.h"

namespace calibration_test {
namespace {

constexpr uint8_t kClientByte = 0xEE;
constexpr uint32_t kBufferSize = 4096;

struct Answer {
    int32_t status;
    uint32_t used;  // bytes the answer occupies at the start of the buffer
    Bytes buffer;
};

class StaleBytes : public Instrument {
  protected:
    // Runs the call once per heap pattern and checks the two answers against each other.
    void expectNoStaleBytes(const char* name, const std::function<Answer(Bytes&)>& call) {
        SCOPED_TRACE(name);
        Answer answers[2];
        const int patterns[2] = {0xA5, 0x5A};
        for (int k = 0; k < 2; ++k) {
            Bytes buffer(kBufferSize, kClientByte);
            hostkal::setAllocationFill(patterns[k]);
            answers[k] = call(buffer);
            hostkal::setAllocationFill(-1);
            answers[k].buffer = buffer;
            ASSERT_EQ(answers[k].status, 0);
            ASSERT_LE(answers[k].used, kBufferSize);
        }
        EXPECT_EQ(answers[0].used, answers[1].used);
        EXPECT_EQ(answers[0].buffer, answers[1].buffer) << "bytes of the driver's heap reached the client";
        for (uint32_t i = answers[0].used; i < kBufferSize; ++i) {
            ASSERT_EQ(answers[0].buffer[i], kClientByte) << "byte " << i << " past the answer was written";
        }
    }
};

TEST_F(StaleBytes, CalibrationCodesCopyOutOnlyWhatTheyAnswer) {
    start();
    const rfplatki::FlashId id = basecardId();
    ASSERT_EQ(write(7, pattern(333, 4), id), 0);
    ASSERT_EQ(write(9, pattern(17, 5), id), 0);

    expectNoStaleBytes("readPartition", [&](Bytes& buffer) {
        rec::tIn_rfplat_readPartition in{};
        in.partitionId = 7;
        in.flashId = record(id);
        in.buffer = ioctlclient::userAddress(buffer.data());
        in.bufferSize = kBufferSize;
        rec::tOut_rfplat_readPartition out{};
        const int32_t status = call(codes::rfplat_readPartition, in, out).status;
        return Answer{status, out.size, {}};
    });
    expectNoStaleBytes("readPartitionTable", [&](Bytes& buffer) {
        rec::tIn_rfplat_readPartitionTable in{};
        in.flashId = record(id);
        in.buffer = ioctlclient::userAddress(buffer.data());
        in.bufferSize = kBufferSize;
        rec::tOut_rfplat_readPartitionTable out{};
        const int32_t status = call(codes::rfplat_readPartitionTable, in, out).status;
        return Answer{status, 14 + 17 * 2, {}};
    });
    expectNoStaleBytes("getPartitionList", [&](Bytes& buffer) {
        rec::tIn_rfplat_getPartitionList in{};
        in.flashId = record(id);
        in.buffer = ioctlclient::userAddress(buffer.data());
        in.bufferSize = kBufferSize;
        rec::tOut_rfplat_getPartitionList out{};
        const int32_t status = call(codes::rfplat_getPartitionList, in, out).status;
        return Answer{status, 4 * out.count, {}};
    });
    expectNoStaleBytes("getFlashDevices", [&](Bytes& buffer) {
        rec::tIn_rfplat_getFlashDevices in{};
        in.buffer = ioctlclient::userAddress(buffer.data());
        in.bufferSize = 32;  // room for exactly the basecard
        rec::tOut_rfplat_getFlashDevices out{};
        const int32_t status = call(codes::rfplat_getFlashDevices, in, out).status;
        return Answer{status, 32 * out.count, {}};
    });
}

}  // namespace
}  // namespace calibration_test
