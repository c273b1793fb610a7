// The EEPROM's guarded updates end to end: what the card answers about the stored values, in the same
// session and after a restart, is what the next start reads. The firmware revisions are written and read
// through the ioctls; the subsystem identifier is written through its ioctl and read as the bridge
// loads its power-on configuration; the serial number has no ioctl that writes it, so the board's
// EEPROM controller writes it, and the ioctl reads it after the restart.
#include <iterator>

#include "core/storage/storage_codes.h"
#include "host/hw/storage/nor_eeprom.h"
#include "tests/ioctl/calibration/calibration_rig.h"

namespace calibration_test {
namespace {

using hosthw::storage::EepromLayout;

constexpr int32_t kStands = static_cast<int32_t>(wqtk::kWarningCopyNotWritten);

class GuardedUpdate : public Instrument {
  public:
    using Instrument::basecardId;
    using Instrument::call;
    using Instrument::revisions;
    std::pair<u32, u32> revisions() {
        int32_t code = 0;
        const std::pair<u32, u32> pair = Instrument::revisions(basecardId(), &code);
        EXPECT_EQ(code, 0);
        return pair;
    }
    int32_t programRevisions(u32 current, u32 oldest) {
        return Instrument::programRevisions(basecardId(), current, oldest);
    }
    u64 serialNumber() {
        rec::tIn_rfplat_getSerialNumber in{};
        in.flashId = record(basecardId());
        rec::tOut_rfplat_getSerialNumber out{};
        EXPECT_EQ(call(codes::rfplat_getSerialNumber, in, out).status, 0);
        return out.serialNumber;
    }
    int32_t programSubsystemId(u16 value) {
        rec::tIn_rfplat_programSubsystemId_developmentUseOnly in{};
        in.subsystemId = value;
        rec::tOut_rfplat_programSubsystemId_developmentUseOnly out{};
        const ioctlclient::Result result = call(codes::rfplat_programSubsystemId_developmentUseOnly, in, out);
        return result.ioctl != 0 ? result.ioctl : result.status;
    }
    int32_t writeSerialNumber(u32 low, u32 high) {
        nQOAPALS100::tStatus status;
        nVEXAK000::TBCalEEPROMController* eeprom = device->getBoardSupport()->getEEPROMController(status);
        if (eeprom != nullptr) eeprom->writeSerialNumber(low, high, status);
        return static_cast<int32_t>(status.getCode());
    }
    // The subsystem identifier the bridge presents after its next power-on.
    u16 subsystemAtPowerOn() {
        const auto id = hosthw::storage::provisionedSubsystem(*state->eeprom());
        EXPECT_TRUE(id.has_value());
        return id.value_or(0);
    }
};

// Written, read back, written again, read back, and read after a restart: each read gives the pair the
// last write stored.
TEST_F(GuardedUpdate, FirmwareRevisionsReadBackAsWrittenAndASecondWriteStands) {
    start();
    const std::pair<u32, u32> first{0x0301C000, 0x0200C000}, second{0x0402C000, 0x0301C000};
    ASSERT_NE(revisions(), first);
    ASSERT_EQ(programRevisions(first.first, first.second), 0);
    EXPECT_EQ(revisions(), first);
    ASSERT_EQ(programRevisions(second.first, second.second), 0);
    EXPECT_EQ(revisions(), second);
    restart();
    EXPECT_EQ(revisions(), second);
    ASSERT_EQ(programRevisions(first.first, first.second), 0);
    EXPECT_EQ(revisions(), first);
}

// A firmware-revision write during which the card leaves the bus once the list's flag names the new
// copy: the EEPROM cannot read its flag back, and the call says so (-1074097804). While the card is gone
// the pair is no answer; once it is back the card answers the pair the flag names, as the next start
// reads it.
TEST_F(GuardedUpdate, AFirmwareRevisionWriteLeftInDoubtIsReadAgainByTheNextQuery) {
    // Flag 0: copy B is written first, then the flag moves to it, then copy A is written.
    state->eeprom()->poke32(EepromLayout::kCapListFlag, 0);
    start();
    const std::pair<u32, u32> before = revisions(), written{0x0301C000, 0x0200C000};
    ASSERT_NE(before, written);
    card->identity()->eeprom().setProgramHook([this](uint64_t address) {
        if (address == EepromLayout::kCapListCopyA) card->leaveBus();
    });
    EXPECT_EQ(programRevisions(written.first, written.second), static_cast<int32_t>(wqtk::kStatusCorruptStorage));
    card->identity()->eeprom().setProgramHook(nullptr);
    int32_t code = 0;
    Instrument::revisions(basecardId(), &code);
    EXPECT_LT(code, 0) << "an answer while the card is gone";
    card->returnToBus();
    ASSERT_EQ(state->eeprom()->read32(EepromLayout::kCapListFlag), 1u) << "the flag names the new copy";
    EXPECT_EQ(revisions(), written);
    restart();
    EXPECT_EQ(revisions(), written);
}

// What the card answers from its device capabilities, each asked as the first call that reads them
// again: a value and the call's status.
using ListAnswer = std::pair<u64, int32_t>;
struct ListReader {
    const char* name;
    std::function<ListAnswer(GuardedUpdate&)> ask;
};

template <typename TIn, typename TOut, typename TValue>
ListAnswer askModule(GuardedUpdate& t, uint32_t code, u32 module, u32 index, TValue TOut::*value) {
    TIn in{};
    in.module = module;
    if constexpr (requires { in.index; }) in.index = index;
    TOut out{};
    const ioctlclient::Result result = t.call(code, in, out);
    return {out.*value, result.ioctl != 0 ? result.ioctl : result.status};
}

ListAnswer moduleRev(GuardedUpdate& t, u32 module) {
    return askModule<rec::tIn_rfplat_getModuleRev>(t, codes::rfplat_getModuleRev, module, 0,
                                                   &rec::tOut_rfplat_getModuleRev::revision);
}
ListAnswer partNumber(GuardedUpdate& t, u32 index) {
    return askModule<rec::tIn_rfplat_getModulePartNumber>(t, codes::rfplat_getModulePartNumber, 0, index,
                                                          &rec::tOut_rfplat_getModulePartNumber::partNumber);
}

const ListReader kListReaders[] = {
    {"firmware revisions",
     [](GuardedUpdate& t) {
         int32_t code = 0;
         const std::pair<u32, u32> pair = t.revisions(t.basecardId(), &code);
         return ListAnswer{u64{pair.first} << 32 | pair.second, code};
     }},
    {"module revision 0", [](GuardedUpdate& t) { return moduleRev(t, 0); }},
    {"module revision 1", [](GuardedUpdate& t) { return moduleRev(t, 1); }},
    {"module revision 2", [](GuardedUpdate& t) { return moduleRev(t, 2); }},
    {"part number 0", [](GuardedUpdate& t) { return partNumber(t, 0); }},
    {"part number 1", [](GuardedUpdate& t) { return partNumber(t, 1); }},
};

// A firmware-revision write left in doubt (the card leaves at the second copy's program), the card back,
// and the first call that reads the list again cut by the card leaving after each of its window reads
// but the last, in turn: each cut read answers its error and keeps the mark and what the card held; the
// read the card does not cut answers as the next start reads, and so does every reader after it, a
// second write and a restart. Each reader in turn as the first call.
TEST_F(GuardedUpdate, AReadAgainTheCardCutsIsNoAnswerAndKeepsTheMark) {
    state->eeprom()->poke32(EepromLayout::kCapListFlag, 0);
    start();
    std::vector<ListAnswer> expected;
    for (const ListReader& reader : kListReaders) expected.push_back(reader.ask(*this));
    hosthw::BridgeIdentityModel& identity = *card->identity();
    u32 current = 0x0301C000;
    // The write, left in doubt; the card is back when it returns.
    const auto writeInDoubt = [&] {
        const std::pair<u32, u32> written{++current, 0x0200C000};
        const uint32_t flag = state->eeprom()->read32(EepromLayout::kCapListFlag);
        identity.eeprom().setProgramHook([this, flag](uint64_t address) {
            if (address == (flag == 0 ? EepromLayout::kCapListCopyA : EepromLayout::kCapListCopyB))
                card->leaveBus();
        });
        EXPECT_EQ(programRevisions(written.first, written.second),
                  static_cast<int32_t>(wqtk::kStatusCorruptStorage));
        identity.eeprom().setProgramHook(nullptr);
        EXPECT_TRUE(card->isGone()) << "the write never reached the second copy";
        card->returnToBus();
        expected[0] = {u64{written.first} << 32 | written.second, 0};
    };
    // The window reads of a whole read again.
    writeInDoubt();
    const uint64_t first = identity.windowReads();
    EXPECT_EQ(kListReaders[0].ask(*this), expected[0]);
    const uint64_t reads = identity.windowReads() - first;
    ASSERT_GT(reads, 8u) << "the call read the list again";
    for (size_t r = 0; r < std::size(kListReaders); ++r) {
        const ListReader& reader = kListReaders[r];
        SCOPED_TRACE(reader.name);
        writeInDoubt();
        for (uint64_t k = 1; k < reads; ++k) {
            SCOPED_TRACE("the card leaves after window read " + std::to_string(k));
            const uint64_t base = identity.windowReads();
            identity.setWindowReadHook([this, base, k](uint64_t read) {
                if (read == base + k) card->leaveBus();
            });
            EXPECT_LT(reader.ask(*this).second, 0) << "an answer from a read the card cut";
            identity.setWindowReadHook(nullptr);
            EXPECT_TRUE(card->isGone());
            card->returnToBus();
        }
        EXPECT_EQ(reader.ask(*this), expected[r]);
        for (size_t q = 0; q < std::size(kListReaders); ++q)
            EXPECT_EQ(kListReaders[q].ask(*this), expected[q]) << kListReaders[q].name;
    }
    // Revisions this driver takes, so that the restart's levels answer the module revisions.
    const std::pair<u32, u32> second{0x0104C000, 0x0101C000};
    ASSERT_EQ(programRevisions(second.first, second.second), 0);
    EXPECT_EQ(revisions(), second);
    restart();
    EXPECT_EQ(revisions(), second);
    expected[0] = {u64{second.first} << 32 | second.second, 0};
    for (size_t q = 0; q < std::size(kListReaders); ++q)
        EXPECT_EQ(kListReaders[q].ask(*this), expected[q]) << kListReaders[q].name;
}

// Stored revisions that cannot be decoded are an error, never a pair of zeros with success.
TEST_F(GuardedUpdate, RevisionsThatCannotBeDecodedAreAnError) {
    const uint32_t stream = EepromLayout::kCapListCopyA + EepromLayout::kDeviceSpecificOffset + 8;
    state->eeprom()->poke32(EepromLayout::kCapListFlag, 0);
    state->eeprom()->poke32(stream + 8, state->eeprom()->read32(stream + 8) ^ 0x00010000);
    start();
    int32_t code = 0;
    EXPECT_EQ(Instrument::revisions(basecardId(), &code), std::make_pair(0u, 0u));
    EXPECT_EQ(code, static_cast<int32_t>(wqtk::kStatusCorruptStorage));
}

// One guarded update, the values it stores as user space reads them, and the points at which its
// EEPROM operations stop taking effect. A copy (or the list flag's sector) is one erase and 0x8000 word
// programs; the subsystem id's flag one erase and two programs (low word, then high word).
struct Update {
    const char* name;
    uint64_t flag;
    std::vector<uint64_t> cuts;
    std::function<int32_t(GuardedUpdate&)> write;
    // The value as the card answers in the same session (nullopt: the card does not answer it again
    // before a restart), and as the next start reads it.
    std::function<std::optional<u64>(GuardedUpdate&)> inSession;
    std::function<u64(GuardedUpdate&)> afterStart;
    u64 newValue;
    // The next start's reading needs the driver started again; the bridge's power-on configuration is
    // read from the EEPROM alone.
    bool readByTheDriver = true;
};

constexpr uint64_t kCopy = 1 + 0x8000;
// Each step's edges, inside each copy, and between the new flag's two words and the old flag's.
const std::vector<uint64_t> kListCuts = {0,         1,         kCopy / 2,     kCopy,         kCopy + 1,
                                         kCopy + 2, kCopy + 3, 2 * kCopy,     5 * kCopy / 2, 3 * kCopy,
                                         3 * kCopy + 1, 3 * kCopy + 2, 3 * kCopy + 3, 4 * kCopy};
const std::vector<uint64_t> kPoscCuts = {0,         1,         kCopy / 2,         kCopy,
                                         kCopy + 1, kCopy + 2, kCopy + 3,         kCopy + 3 + kCopy / 2,
                                         2 * kCopy + 3, 2 * kCopy + 4, 2 * kCopy + 5, 2 * kCopy + 6};

struct FlagState {
    const char* name;
    uint32_t value;
};
const FlagState kFlags[] = {{"flag 0", 0}, {"flag 1", 1}, {"flag erased", 0xFFFFFFFF}};

// What may stop an update part way: the power, after a number of its operations; one word of the
// select flag that does not program (the low word, the high word); or the erase of the flag's sector
// lost without a word (the flash answers it as done), with the power on throughout.
struct Fault {
    std::string name;
    std::optional<uint64_t> cut;
    uint64_t stuckWord = UINT64_MAX;
    std::optional<uint64_t> lost;
};

class GuardedUpdateFault : public GuardedUpdate {
  protected:
    void sweep(const Update& update) {
        Medium& eeprom = *state->eeprom();
        const std::vector<uint8_t> image = eeprom.snapshot();
        std::vector<Fault> faults;
        for (uint64_t cut : update.cuts) faults.push_back({"power cut after " + std::to_string(cut), cut});
        faults.push_back({"flag's low word does not program", std::nullopt, update.flag});
        faults.push_back({"flag's high word does not program", std::nullopt, update.flag + 2});
        // Both updates write the inactive copy first, then the flag's sector.
        faults.push_back({"flag sector's erase is lost", std::nullopt, UINT64_MAX, kCopy});
        for (const FlagState& flag : kFlags) {
            SCOPED_TRACE(flag.name);
            for (const Fault& fault : faults) {
                SCOPED_TRACE(fault.name);
                eeprom.restore(image);
                eeprom.poke32(update.flag, flag.value);
                start();
                const u64 before = update.afterStart(*this);
                ASSERT_NE(before, update.newValue);
                if (fault.cut) eeprom.cutPowerAfter(*fault.cut);
                if (fault.stuckWord != UINT64_MAX) card->identity()->eeprom().failProgramsAt(fault.stuckWord);
                if (fault.lost) eeprom.dropOperationAfter(*fault.lost);
                const int32_t code = update.write(*this);
                eeprom.restorePower();
                const u64 expected = code < 0 ? before : update.newValue;
                if (code >= 0) EXPECT_TRUE(code == 0 || code == kStands) << code;
                if (const auto answered = update.inSession(*this)) EXPECT_EQ(*answered, expected) << "answered " << code;
                if (update.readByTheDriver) restart();
                EXPECT_EQ(update.afterStart(*this), expected)
                    << "answered " << code << ", flag " << std::hex << eeprom.read32(update.flag);
                stop();
            }
        }
    }
};

TEST_F(GuardedUpdateFault, FirmwareRevisionsAnswerAsTheNextStartReads) {
    constexpr u32 kCurrent = 0x0301C000;
    sweep({"firmware revisions", EepromLayout::kCapListFlag, kListCuts,
           [](GuardedUpdate& t) { return t.programRevisions(kCurrent, 0x0200C000); },
           [](GuardedUpdate& t) { return std::optional<u64>(t.revisions().first); },
           [](GuardedUpdate& t) { return u64{t.revisions().first}; }, kCurrent});
}

TEST_F(GuardedUpdateFault, SerialNumberAnswersAsTheNextStartReads) {
    sweep({"serial number", EepromLayout::kCapListFlag, kListCuts,
           [](GuardedUpdate& t) { return t.writeSerialNumber(0x5E41A1, 0); },
           [](GuardedUpdate&) { return std::optional<u64>(); },
           [](GuardedUpdate& t) { return t.serialNumber(); }, 0x5E41A1});
}

TEST_F(GuardedUpdateFault, SubsystemIdAnswersAsThePowerOnConfigurationReads) {
    sweep({"subsystem id", EepromLayout::kPoscFlag, kPoscCuts,
           [](GuardedUpdate& t) { return t.programSubsystemId(nVEXAK000::board::kSubsystemVarnel); },
           [](GuardedUpdate&) { return std::optional<u64>(); },
           [](GuardedUpdate& t) { return u64{t.subsystemAtPowerOn()}; },
           nVEXAK000::board::kSubsystemVarnel, false});
}

}  // namespace
}  // namespace calibration_test
