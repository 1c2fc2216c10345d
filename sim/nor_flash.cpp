/*
 * Keeps the flash as a byte vector and checks each range before touching it. Program and the
 * erases restart a busy count that only PollBusy runs down; no other call waits for it.
 */
#include "nor_flash.h"

#include <algorithm>

namespace tqr::sim {

NorFlash::NorFlash() : bytes_(kFlashBytes, 0xFF) {}

bool NorFlash::Program(uint32_t address, std::span<const uint8_t> data) {
    if (!Contains(address, data.size())) return false;
    // Programming 0x3C over 0xF0 leaves 0x30.
    for (std::size_t i = 0; i < data.size(); ++i) bytes_[address + i] &= data[i];
    busyPolls_ = kFlashBusyPolls;
    return true;
}

bool NorFlash::EraseSector(uint32_t sector) {
    // Widened before multiplying: in 32 bits sector 0x100000 would wrap to address 0 and erase the
    // first sector instead of being refused.
    return Erase(uint64_t{sector} * kFlashSectorBytes, kFlashSectorBytes);
}

bool NorFlash::EraseBlock(uint32_t block) {
    return Erase(uint64_t{block} * kFlashBlockBytes, kFlashBlockBytes);
}

bool NorFlash::Erase(uint64_t address, uint32_t length) {
    if (!Contains(address, length)) return false;
    std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(address), length, uint8_t{0xFF});
    busyPolls_ = kFlashBusyPolls;
    return true;
}

bool NorFlash::Read(uint32_t address, std::span<uint8_t> out) const {
    if (!Contains(address, out.size())) return false;
    std::copy_n(bytes_.begin() + address, out.size(), out.begin());
    return true;
}

bool NorFlash::Poke(uint32_t address, std::span<const uint8_t> data) {
    if (!Contains(address, data.size())) return false;
    std::copy(data.begin(), data.end(), bytes_.begin() + address);
    return true;
}

// After a program, three polls return true and the fourth false.
bool NorFlash::PollBusy() {
    if (busyPolls_ == 0) return false;
    --busyPolls_;
    return true;
}

}  // namespace tqr::sim
