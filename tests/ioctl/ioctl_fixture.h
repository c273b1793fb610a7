// A fake frame (brackets and the device core's answer) and tracing implementations for the decoder tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_decoder_atomickovaddkwqt.h"
#include "core/ioctl/ioctl_decoder_vexak.h"
#include "copy_controls.h"

namespace ioctltest {

using nQOAPALS100::tStatus;
using nVEXAK000::nQOAPAL000::tEventDescriptor;
namespace io = nVEXAK000::nIoctl;

// Records every bracket and every code that reached the device core. A bracket can be refused.
class FakeFrame : public io::iIoctlFrame {
  public:
    // Each bracket entered, together with whether the status was already fatal when it was
    // entered.
    struct Entry {
        io::tBracket bracket;
        bool statusFatalOnEntry;
    };
    std::vector<Entry> entered;
    int left = 0;
    int taken = 0;  // brackets entered and not yet left
    // When non-zero, an entered bracket is still counted as taken before this status is set, so a
    // refused bracket only balances out if it is left as well.
    i64 refuseWith = 0;
    std::vector<u32> unknownCodes;

    // The state is zeroed first. With a fatal incoming status the function returns with marker 0,
    // so the matching leave does not decrement taken.
    void enterBracket(const tEventDescriptor&, io::tBracket bracket, io::tBracketState& state,
                      tStatus& status) override {
        entered.push_back({bracket, status.isFatal()});
        std::memset(state.storage, 0, sizeof state.storage);
        if (status.isFatal()) return;
        state.storage[0] = 1;
        ++taken;
        if (refuseWith != 0) QO_SET_STATUS(status, refuseWith);
    }
    // Every leave is counted, but only brackets marked in storage[0] reduce taken. This separates
    // brackets that were really taken from ones entered under a fatal status.
    void leaveBracket(const tEventDescriptor&, io::tBracket, io::tBracketState& state) override {
        ++left;
        if (state.storage[0] == 1) --taken;
    }
    // Codes that reach the frame are recorded, then handed to the base frame's default handling.
    u64 ioControl(const tEventDescriptor& event, u32 code, const void* in, u64 inSize, void* out, u64 outSize,
                  tStatus& status) override {
        unknownCodes.push_back(code);
        return io::iIoctlFrame::ioControl(event, code, in, inSize, out, outSize, status);
    }
};

// Every operation a group does not override reaches notSupported; the tracer records its name.
template <typename Interface>
class Tracing : public Interface {
  public:
    explicit Tracing(std::vector<std::string>* log) : log_(log) {}

  protected:
    // Logs the operation's name, then defers to the interface's own handling so its status still
    // applies.
    void notSupported(const char* operation, tStatus& status) override {
        log_->push_back(operation);
        Interface::notSupported(operation, status);
    }

  private:
    std::vector<std::string>* log_;
};

// An event descriptor the decoders only pass on; they never look inside it.
inline const tEventDescriptor& someEvent() {
    // One static zeroed block serves as the descriptor. It is aligned to 16 and shared by every
    // call.
    alignas(16) static unsigned char bytes[32] = {};
    return *reinterpret_cast<const tEventDescriptor*>(bytes);
}

class DecoderTest : public ::testing::Test {
  protected:
    // Each tracer is registered with the vexak decoder; only the qokova tracer goes to the kova
    // decoder.
    DecoderTest() {
        vexak.setImplementation(&arm);
        vexak.setImplementation(&rfplat);
        vexak.setImplementation(&visa);
        vexak.setImplementation(&listmode);
        vexak.setImplementation(&reservation);
        vexak.setImplementation(&routing);
        vexak.setImplementation(&rfconfig);
        vexak.setImplementation(&loconfig);
        vexak.setImplementation(&basecard);
        vexak.setImplementation(&settings);
        vexak.setImplementation(&brannicLo);
        kova.setImplementation(&qokova);
        resetCopyCounters();
        hostkal::setAllMemoryIsUser(true);
    }

    struct Result {
        u64 bytes;
        i64 ioctlStatus;
        std::vector<unsigned char> out;
    };

    // Runs one code with the given record sizes; the input record is zero but for its caller status.
    Result call(bool onVexak, u32 code, u64 inSize, u64 outSize, i32 callerStatus = 0,
                u32 inStatusOffset = io::kNoStatus, const void* input = nullptr) {
        // The input gets 8 spare zero bytes past inSize. A non-null input must provide at least
        // inSize bytes.
        std::vector<unsigned char> in(inSize + 8, 0);
        if (input != nullptr) std::memcpy(in.data(), input, inSize);
        // The caller status is placed only if all 4 bytes fit inside the record: offset 8 fits
        // when inSize is 12 but not when it is 10.
        if (inStatusOffset != io::kNoStatus && inStatusOffset + 4 <= inSize) {
            std::memcpy(in.data() + inStatusOffset, &callerStatus, 4);
        }
        Result result;
        // Filling with 0xAA, plus 8 bytes past outSize, shows which bytes the decoder wrote and
        // whether it wrote beyond the record.
        result.out.assign(outSize + 8, 0xAA);
        tStatus status;
        result.bytes = onVexak ? vexak.decodeIOControl(someEvent(), code, in.data(), inSize,
                                                       result.out.data(), outSize, status)
                               : kova.decodeIOControl(someEvent(), code, in.data(), inSize, result.out.data(),
                                                      outSize, status);
        result.ioctlStatus = status.getCode();
        return result;
    }

    // Copying with memcpy reads a 4-byte status at any offset regardless of alignment.
    static i32 statusAt(const Result& result, u32 offset) {
        i32 value;
        std::memcpy(&value, result.out.data() + offset, 4);
        return value;
    }

    FakeFrame frame;
    std::vector<std::string> log;
    Tracing<io::iArmIoctl> arm{&log};
    Tracing<io::iRfplatIoctl> rfplat{&log};
    Tracing<io::iVisaPluginIoctl> visa{&log};
    Tracing<io::iQokovaIoctl> qokova{&log};
    Tracing<io::iListModeIoctl> listmode{&log};
    Tracing<io::iReservationIoctl> reservation{&log};
    Tracing<io::iRoutingIoctl> routing{&log};
    Tracing<io::iRFConfigV1Ioctl> rfconfig{&log};
    Tracing<io::iLOConfigV1Ioctl> loconfig{&log};
    Tracing<io::iBasecardConfigV1Ioctl> basecard{&log};
    Tracing<io::iSettingsHalIoctl> settings{&log};
    Tracing<io::iBrannicLoIoctl> brannicLo{&log};
    // Members are built in declaration order, so the frame and the tracers already exist when the
    // decoders are constructed.
    io::tIoctlDecoder_vexak vexak{frame, nullptr};
    io::tIoctlDecoder_atomickovaddkwqt kova{frame, nullptr};
};

}  // namespace ioctltest
