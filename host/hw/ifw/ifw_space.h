// The virtual instruction-framework space of the host FPGA: what the register port's instructions
// reach. Subsystem 0 holds the directory of blocks, whose contents are data (a table), so tests can
// build any directory, malformed ones included. Other subsystems hold blocks at base addresses:
// plain register files, time-measurement engines and list-mode engines. All registers are 64 bits
// wide unless a register file is made narrow. Every executed instruction is logged.
//
// Thread-safe: one lock around every instruction and every change of the layout.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace hosthw::ifw {

// What a block answers to one instruction. An error carries its result word in value.
struct Outcome {
    bool error = false;
    uint64_t value = 0;
    bool wide = true;  // the result has 64 bits
};

class Block {
  public:
    virtual ~Block() = default;
    // reg: the instruction's address minus the block's base.
    virtual Outcome read(uint64_t reg) = 0;
    virtual Outcome write(uint64_t reg, uint64_t value) = 0;
};

// Registers that hold what was written; unwritten ones read 0 (or their preset).
class RegisterFile : public Block {
  public:
    explicit RegisterFile(bool wide = true) : wide_(wide) {}
    Outcome read(uint64_t reg) override;
    Outcome write(uint64_t reg, uint64_t value) override;
    void set(uint64_t reg, uint64_t value) { regs_[reg] = value; }
    uint64_t get(uint64_t reg) const;
    const std::vector<std::pair<uint64_t, uint64_t>>& writes() const { return writes_; }

  private:
    bool wide_;
    std::map<uint64_t, uint64_t> regs_;
    std::vector<std::pair<uint64_t, uint64_t>> writes_;
};

// One context of a directory entry, as registers 8 to 13 show it (raw values, so a test can put
// anything there).
struct DirectoryContext {
    uint64_t uid = 0;
    uint64_t version = 1;
    uint64_t oldest = 0;
    uint64_t instance = 0;
    uint64_t children = 0;
    uint64_t base = 0;
};

struct DirectoryEntry {
    uint64_t subsystemId = 0;
    std::vector<DirectoryContext> contexts;
    std::optional<uint64_t> contextCount;  // register 6; default: the number of contexts
};

struct DirectoryData {
    uint64_t signature = 0x6EA04;
    uint64_t version = 2 | (uint64_t{2} << 32);  // bits 0-31 version, 32-63 oldest compatible
    std::optional<uint64_t> entryCount;          // register 2; default: the number of entries
    std::vector<DirectoryEntry> entries;
    uint64_t readyAfterReads = 0;  // register-3 reads answering 0 before it reads 1
    bool neverReady = false;
};

// Subsystem 0: registers 0 to 13 as the directory table says.
class Directory : public Block {
  public:
    explicit Directory(DirectoryData data = {}) : data_(std::move(data)) {}
    Outcome read(uint64_t reg) override;
    Outcome write(uint64_t reg, uint64_t value) override;
    void setData(DirectoryData data);
    // A newly loaded image publishes its directory again: ready is set until the driver acknowledges.
    void republish();
    const DirectoryData& data() const { return data_; }
    bool readyCleared() const { return readyCleared_; }
    uint64_t readyReads() const { return readyReads_; }

  private:
    DirectoryData data_;
    uint64_t readyReads_ = 0;
    bool readyCleared_ = false;
    uint64_t entrySelect_ = 0;
    uint64_t contextSelect_ = 0;
};

// A time-measurement engine: strobes at 0 and 1 (written 1 then 0), done at 2, results at 3 to 5,
// capability words at 6 to 9. A strobe-A pulse starts a measurement that is done after
// doneAfterReads reads of register 2.
class TimeMeasurementEngine : public Block {
  public:
    struct Options {
        uint64_t doneAfterReads = 0;
        bool neverDone = false;
        uint64_t doneValue = 1;
        uint64_t first = 0;
        uint64_t second = 0;
        uint64_t third = 0;
        uint64_t capabilities[4] = {0, 0, 0, 0};  // registers 6 to 9
    };
    TimeMeasurementEngine();
    explicit TimeMeasurementEngine(Options options) : options_(options) {}
    Outcome read(uint64_t reg) override;
    Outcome write(uint64_t reg, uint64_t value) override;
    Options& options() { return options_; }
    const std::vector<std::pair<uint64_t, uint64_t>>& strobes() const { return strobes_; }
    uint64_t doneReads() const { return doneReads_; }
    std::vector<uint64_t> registerReads() const { return reads_; }

  private:
    Options options_;
    uint64_t pending_ = 0;
    uint64_t doneReads_ = 0;
    uint64_t last_[2] = {0, 0};
    std::vector<std::pair<uint64_t, uint64_t>> strobes_;
    std::vector<uint64_t> reads_;
};

// A list-mode engine, registers 0 to 8: capabilities, status (bit 0 done, bit 1 underflow),
// progress, control (bit 2 pulsed aborts; done rises after doneAfterAbortReads status reads),
// settings, two read-write words, the status word and its detail.
class ListModeEngine : public Block {
  public:
    static constexpr uint64_t kDefaultCapabilities = 0x0000002801023F01;
    struct Options {
        uint64_t capabilities = kDefaultCapabilities;
        uint64_t doneAfterAbortReads = 0;
        bool neverDone = false;
    };
    ListModeEngine();
    explicit ListModeEngine(Options options) : options_(options) {}
    Outcome read(uint64_t reg) override;
    Outcome write(uint64_t reg, uint64_t value) override;
    Options& options() { return options_; }
    void setRegister(uint64_t reg, uint64_t value);
    uint64_t getRegister(uint64_t reg) const;
    const std::vector<std::pair<uint64_t, uint64_t>>& writes() const { return writes_; }

  private:
    Options options_;
    uint64_t regs_[9] = {0, 1, 0, 0, 0, 0, 0, 0, 0};  // idle: no list runs, so it is done
    bool aborting_ = false;
    uint64_t abortReads_ = 0;
    std::vector<std::pair<uint64_t, uint64_t>> writes_;
};

struct Executed {
    uint8_t subsystem;
    uint64_t address;
    uint64_t data;
    bool read;
    bool wait;
    Outcome outcome;
};

class Space {
  public:
    Space();
    Space(const Space&) = delete;
    Space& operator=(const Space&) = delete;

    // The block owns nothing else; base and size in register addresses of its subsystem. False when it
    // overlaps another block of the subsystem or sits in subsystem 0.
    bool addBlock(uint8_t subsystem, uint64_t base, uint64_t size, std::unique_ptr<Block> block);
    template <typename T>
    T* add(uint8_t subsystem, uint64_t base, uint64_t size, std::unique_ptr<T> block) {
        T* raw = block.get();
        return addBlock(subsystem, base, size, std::move(block)) ? raw : nullptr;
    }
    void clearBlocks();
    void setDirectory(DirectoryData data);
    Directory& directory() { return directory_; }

    // The next count instructions to (subsystem, address) fail with result as their result word; the
    // first `after` of them run as usual before that (a step in the middle of a sequence fails).
    void injectError(uint8_t subsystem, uint64_t address, uint64_t result, uint64_t count = 1, uint64_t after = 0);

    // One instruction. An address no block covers: reads answer 0, writes are dropped.
    Outcome execute(uint8_t subsystem, uint64_t address, uint64_t data, bool read, bool wait);

    // The instructions executed, oldest first; at most kLogCapacity are kept.
    static constexpr size_t kLogCapacity = 1 << 20;
    std::vector<Executed> log();
    std::vector<Executed> takeLog();
    void setLogging(bool on);
    uint64_t executedCount();
    std::mutex& lock() { return lock_; }

  private:
    struct Placed {
        uint64_t size;
        std::unique_ptr<Block> block;
    };
    struct Injection {
        uint8_t subsystem;
        uint64_t address;
        uint64_t result;
        uint64_t count;
        uint64_t after;
    };

    std::mutex lock_;
    Directory directory_;
    std::map<std::pair<uint8_t, uint64_t>, Placed> blocks_;
    std::vector<Injection> injections_;
    std::vector<Executed> log_;
    bool logging_ = true;
    uint64_t executed_ = 0;
};

}  // namespace hosthw::ifw
