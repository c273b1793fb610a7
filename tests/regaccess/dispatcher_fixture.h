// Shared pieces of the registry and "arm" tests: a map double that records its calls, a frame that
// records its brackets, and a fixture that calls the "arm" codes through the generated decoder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/ioctl/ioctl_codes.h"
#include "core/ioctl/ioctl_decoder_vexak.h"
#include "core/regaccess/arm_ioctl_impl.h"
#include "core/regaccess/dispatcher.h"
#include "core/regaccess/regaccess_codes.h"
#include "host/kal/kal_control.h"
#include "host/kal/platform_control.h"
#include "recording_accessor.h"
#include "tests/regaccess/test_map.h"
#include "tests/regaccess/test_map_desc.h"
#include "tests/regaccess/test_map_support.h"

namespace dispatcher_test {

using nQOAPALS100::tStatus;
using nVEXAK000::nQOAPAL000::tEventDescriptor;
namespace io = nVEXAK000::nIoctl;
namespace codes = nVEXAK000::nIoctl::nCodes;

// An unversioned map (or a versioned one, given its texts) that records which operation ran with
// which identifier and extension, and answers get and read with a set value.
class FakeMap final : public arm::tMapInterface {
  public:
    explicit FakeMap(const char* version = "", const char* oldest = "")
        : version_(version), oldest_(oldest) {}

    std::vector<std::string> calls;
    u64 answer = 0;
    u32 formatFields = 0;  // fields getRegisterFormat reports (0: unknown register)

    void get(u32 id, u64& value, tStatus& status, u32 extension) override {
        if (status.isFatal()) return;
        record("get", id, extension);
        value = answer;
    }
    void set(u32 id, u64 value, tStatus& status, u32 extension) override {
        if (status.isFatal()) return;
        record("set", id, extension, value);
    }
    void read(u32 id, u64& value, tStatus& status, u32 extension) override {
        if (status.isFatal()) return;
        record("read", id, extension);
        value = answer;
    }
    void write(u32 id, u64 value, bool force, tStatus& status, u32 extension) override {
        if (status.isFatal()) return;
        record(force ? "write!" : "write", id, extension, value);
    }
    void flush(u32 id, bool force, tStatus& status, u32 extension) override {
        if (status.isFatal()) return;
        record(force ? "flush!" : "flush", id, extension);
    }
    void refresh(u32 id, tStatus& status, u32 extension) override {
        if (status.isFatal()) return;
        record("refresh", id, extension);
    }
    void flushRegMap(bool force, tStatus& status) override {
        if (status.isFatal()) return;
        calls.push_back(force ? "flushRegMap!" : "flushRegMap");
    }
    void getRegisterFormat(u32 id, u32& count, arm::FieldType* types, u64* masks,
                           tStatus& status) const override {
        if (status.isFatal()) return;
        if (formatFields == 0) {
            count = 0;
            QO_SET_STATUS(status, nQOAPALS100::kStatusNotSupported);
            return;
        }
        if (count < formatFields) {
            QO_SET_STATUS(status, nQOAPALS100::kStatusBufferTooSmall);
            return;
        }
        count = formatFields;
        for (u32 i = 0; i < formatFields; ++i) {
            types[i] = static_cast<arm::FieldType>(i % 5);
            masks[i] = u64{1} << i;
        }
    }
    const char* getVersion() const override { return version_; }
    const char* getOldestCompatibleVersion() const override { return oldest_; }

  private:
    void record(const char* op, u32 id, u32 extension, u64 value = 0) {
        char text[96];
        std::snprintf(text, sizeof text, "%s %08X %u %llX", op, id, extension,
                      static_cast<unsigned long long>(value));
        calls.push_back(text);
    }
    const char* version_;
    const char* oldest_;
};

// Records the brackets the unmarshallers take; one can be refused.
class RecordingFrame final : public io::iIoctlFrame {
  public:
    std::vector<io::tBracket> entered;
    int open = 0;
    i64 refuseWith = 0;

    void enterBracket(const tEventDescriptor&, io::tBracket bracket, io::tBracketState& state,
                      tStatus& status) override {
        entered.push_back(bracket);
        state.storage[0] = 0;
        if (status.isFatal()) return;
        state.storage[0] = 1;
        ++open;
        if (refuseWith != 0) QO_SET_STATUS(status, refuseWith);
    }
    void leaveBracket(const tEventDescriptor&, io::tBracket, io::tBracketState& state) override {
        if (state.storage[0] == 1) --open;
    }
};

inline const tEventDescriptor& someEvent() {
    alignas(16) static unsigned char bytes[32] = {};
    return *reinterpret_cast<const tEventDescriptor*>(bytes);
}

inline u64 addressOf(const void* pointer) {
    return static_cast<u64>(reinterpret_cast<uintptr_t>(pointer));
}

// The generated test map at accessor address 0x1000 with a 0x40-byte window (Far at 0x40 outside).
using regaccess_test::fieldId;
using regaccess_test::kBase;
using regaccess_test::kWindowSize;
using regaccess_test::reg;
using regaccess_test::TestMap;
using regaccess_test::wholeId;

// The registry with the generated map registered as "TestRegMap" (versioned, 2.1.0b7, oldest 1.0.0d0)
// and a recording double as "fake" (unversioned), served by the decoder of "brannic_vexak".
class ArmFixture : public ::testing::Test {
  protected:
    static constexpr const char* kMapName = "TestRegMap_Ver2.1.0b7";

    ArmFixture() {
        hostkal::setAllMemoryIsUser(true);
        tStatus status;
        dispatcher.add("TestRegMap", map, status);
        dispatcher.add("fake", fake, status);
        EXPECT_EQ(status.getCode(), 0);
        decoder.setImplementation(&impl);
    }
    ~ArmFixture() override { hostkal::setAllMemoryIsUser(false); }

    template <typename TIn>
    static void setName(TIn& in, const std::string& name) {
        in.name = addressOf(name.data());
        in.nameLength = name.size();
    }

    // Runs one code with exactly its records; returns the ioctl's own status.
    template <typename TIn, typename TOut>
    i64 call(u32 code, const TIn& in, TOut& out) {
        tStatus status;
        std::memset(&out, 0xAA, sizeof out);
        const u64 bytes =
            decoder.decodeIOControl(someEvent(), code, &in, sizeof in, &out, sizeof out, status);
        EXPECT_EQ(bytes, sizeof out);
        EXPECT_EQ(frame.open, 0);
        return status.getCode();
    }

    regaccess_test::RecordingAccessor bus;
    TestMap map{&bus, kBase, 0, kWindowSize};
    FakeMap fake;
    armki::ARMDispatcher dispatcher;
    armhal::ArmIoctlImpl impl{&dispatcher};
    RecordingFrame frame;
    io::tIoctlDecoder_vexak decoder{frame, nullptr};
};

}  // namespace dispatcher_test
