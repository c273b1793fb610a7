/*
 * Plays a compiled list against a Space, taking each operand/control word pair in turn. A trailing
 * odd word is ignored. Each pair produces one event. Writes, polls and checks go through
 * space.execute, while steps and check failures also update the optional engine's progress, status
 * and detail registers.
 */
#include "host/hw/ifw/list_executor.h"

namespace hosthw::ifw {

std::vector<ListEvent> ListExecutor::run(Space& space, const std::vector<uint64_t>& words, ListModeEngine* engine) {
    std::vector<ListEvent> events;
    uint64_t statusWord = 0;
    bool detailSet = false;
    uint64_t iteration = 0;
    for (size_t i = 0; i + 1 < words.size(); i += 2) {
        const uint64_t operand = words[i];
        const uint64_t control = words[i + 1];
        // Control word layout: address in bits 0-31, subsystem in 32-39, flag in 40-47 and opcode
        // in 48-55.
        const uint32_t address = static_cast<uint32_t>(control);
        const uint8_t subsystem = static_cast<uint8_t>(control >> 32);
        const uint8_t flag = static_cast<uint8_t>(control >> 40);
        const uint8_t opcode = static_cast<uint8_t>(control >> 48);
        ListEvent e{ListEvent::kUnknown};
        e.subsystem = subsystem;
        e.address = address;
        switch (opcode) {
            case 0:
                if (flag == 1) {
                    e.kind = ListEvent::kFiller;
                } else {
                    e.kind = ListEvent::kStep;
                    e.value = operand >> 32;  // step id
                    // Progress holds the iteration in bits 32 and up and the step id below.
                    if (engine != nullptr) engine->setRegister(2, iteration << 32 | e.value);
                }
                break;
            case 1:
                e.kind = ListEvent::kDelay;
                e.value = static_cast<uint32_t>(operand);
                break;
            case 2:
                e.kind = ListEvent::kWrite;
                e.value = operand;
                // The outcome is not looked at, so an injected error does not stop the list.
                space.execute(subsystem, address, operand, false, false);
                break;
            case 3: {
                e.kind = ListEvent::kPoll;
                const unsigned bit = (operand >> 32) & 0x3F;
                const bool expected = ((operand >> 38) & 1) != 0;
                e.met = false;
                // e.value ends as the last value read, which is the mismatching value when the
                // poll times out.
                while (e.reads < kMaxPollReads) {
                    ++e.reads;
                    e.value = space.execute(subsystem, address, 0, true, false).value;
                    if (((e.value >> bit) & 1) == (expected ? 1u : 0u)) {
                        e.met = true;
                        break;
                    }
                }
                break;
            }
            case 6: {
                e.kind = ListEvent::kCheck;
                // The check descriptor is the operand's low 16 bits: 0x0185 tests bit 5 for 0 and,
                // if it trips, sets status bit 3.
                const uint16_t check = static_cast<uint16_t>(operand);
                const unsigned bit = check & 0x3F;
                const bool expected = ((check >> 6) & 1) != 0;
                const unsigned index = (check >> 7) & 0x1F;
                e.value = space.execute(subsystem, address, 0, true, false).value;
                e.met = ((e.value >> bit) & 1) == (expected ? 1u : 0u);
                if (!e.met) {
                    statusWord |= uint64_t{1} << index;
                    if (engine != nullptr) {
                        engine->setRegister(7, statusWord);
                        if (!detailSet) engine->setRegister(8, (e.value & 0xFFFFFFFFu) << 32 | address);
                    }
                    // This is set even without an engine, so only the first trip of the whole list
                    // could fill the detail register.
                    detailSet = true;
                }
                break;
            }
            case 4:
                e.kind = ListEvent::kWaitTrigger;
                // Trigger and event indexes are operand bits 32 to 35.
                e.value = (operand >> 32) & 0x0F;
                break;
            case 5:
                e.kind = ListEvent::kEvent;
                e.value = (operand >> 32) & 0x0F;
                break;
            case 7:
                e.kind = ListEvent::kReadyTrigger;
                e.value = (operand >> 32) & 0x0F;
                break;
            default:
                break;
        }
        events.push_back(e);
    }
    return events;
}

}  // namespace hosthw::ifw
