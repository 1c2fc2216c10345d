// The camera's serial NOR flash.
#ifndef TQR_SIM_NOR_FLASH_H
#define TQR_SIM_NOR_FLASH_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tqr::sim {

inline constexpr uint32_t kFlashBytes = 0x100000;
inline constexpr uint32_t kFlashPageBytes = 256;
inline constexpr uint32_t kFlashSectorBytes = 0x1000;
inline constexpr uint32_t kFlashBlockBytes = 0x10000;
// Status polls that report busy after each program or erase.
inline constexpr int kFlashBusyPolls = 3;

// 1 MiB, erased (0xFF) when the camera is plugged. Programming can only clear
// bits; erasing sets a whole sector or block back to 0xFF.
class NorFlash {
  public:
    NorFlash();

    bool Contains(uint64_t address, std::size_t length) const {
        return address <= kFlashBytes && length <= kFlashBytes - address;
    }
    // Each returns false, changing nothing, for a range outside the flash.
    bool Program(uint32_t address, std::span<const uint8_t> data);
    bool EraseSector(uint32_t sector);
    bool EraseBlock(uint32_t block);
    bool Read(uint32_t address, std::span<uint8_t> out) const;
    // Raw store for tests: no erase rules, no busy time.
    bool Poke(uint32_t address, std::span<const uint8_t> data);
    // One status poll: true while the last program or erase is still running.
    bool PollBusy();

  private:
    bool Erase(uint64_t address, uint32_t length);

    std::vector<uint8_t> bytes_;
    int busyPolls_ = 0;
};

}  // namespace tqr::sim

#endif  // TQR_SIM_NOR_FLASH_H
