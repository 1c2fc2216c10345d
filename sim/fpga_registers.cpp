/*
 * Applies register writes at once or through a staging copy, and returns which registers took
 * effect.
 */
#include "fpga_registers.h"

#include "le_bytes.h"

namespace tqr::sim {

FpgaRegisters::FpgaRegisters(const std::array<uint8_t, fpga::kVersionBytes>& version) {
    // Stored directly, since Write ignores these registers.
    for (int i = 0; i < fpga::kVersionBytes; ++i) value_[fpga::kVersion + i] = version[i];
}

uint32_t FpgaRegisters::Field(uint8_t first, std::size_t count) const {
    return GetLe(value_.data() + first, count);
}

FpgaRegisters::Changes FpgaRegisters::Write(uint8_t reg, uint8_t value) {
    Changes changes;
    if (IsReadOnly(reg)) return changes;
    // The latch is never staged, or its 0 could not release the block.
    if (reg == fpga::kLatch) {
        value_[reg] = value;
        changes.set(reg);
        if (value == 0) {
            for (int r = 0; r < kFpgaRegisterCount; ++r) {
                // staged_ keeps bytes of earlier blocks, so unmarked registers must be skipped.
                if (pending_.test(r)) value_[r] = staged_[r];
            }
            // After latch 1 and writes to 8 and 9, latch 0 reports 1, 8 and 9.
            changes |= pending_;
            pending_.reset();
        }
        return changes;
    }
    if (value_[fpga::kLatch] != 0) {
        staged_[reg] = value;
        pending_.set(reg);
        return changes;
    }
    value_[reg] = value;
    changes.set(reg);
    return changes;
}

}  // namespace tqr::sim
