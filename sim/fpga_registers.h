// The FPGA's register file with its latch, as the bridge firmware sees it.
#ifndef TQR_SIM_FPGA_REGISTERS_H
#define TQR_SIM_FPGA_REGISTERS_H

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>

namespace tqr::sim {

inline constexpr int kFpgaRegisterCount = 48;

// Register numbers the virtual camera acts on.
namespace fpga {
inline constexpr uint8_t kControl = 0;
inline constexpr uint8_t kLatch = 1;
inline constexpr uint8_t kFormat = 2;   // bit 7: 16-bit output
inline constexpr uint8_t kExpMode = 3;  // bit 0 not free-running; 3 = triggered
inline constexpr uint8_t kBinCtl = 4;   // bits 0..3 factor - 1, bit 4 sum, bit 7 colour
inline constexpr uint8_t kExpCtl = 6;   // bit 0 exposure, bits 1, 2 hold, bit 3 readout pulse
inline constexpr uint8_t kFrameHeld = 7;
inline constexpr uint8_t kCrop = 8;       // columns (2 bytes), lines (2 bytes)
inline constexpr uint8_t kGeometry = 12;  // width (2), height (2), words (4)
inline constexpr uint8_t kTiming = 20;    // line ticks (2), frame lines (3)
inline constexpr uint8_t kColor = 25;     // bit 0 colour, bit 1 automatic white balance
inline constexpr uint8_t kWbGains = 26;   // red, green, blue (2 bytes each), 16384 = unity
inline constexpr uint8_t kExpTime = 32;   // 4 bytes, units of 0.8 us
inline constexpr uint8_t kCooler = 37;
inline constexpr uint8_t kHeater = 38;
inline constexpr uint8_t kStatus = 42;
inline constexpr uint8_t kVersion = 43;  // 43..47, read-only
inline constexpr int kVersionBytes = 5;
inline constexpr uint8_t kControlReset = 4;
inline constexpr uint8_t kControlRun = 0x10;
inline constexpr uint8_t kFormat16Bit = 0x80;
inline constexpr uint8_t kStatusReady = 0x02;
inline constexpr uint8_t kFrameHeldBit = 0x10;
inline constexpr uint8_t kColorOn = 0x01;
inline constexpr uint8_t kColorAutoWb = 0x02;
}  // namespace fpga

// 48 registers of 8 bits. While the latch register is non-zero, writes to the
// other registers are staged; writing the latch back to 0 makes the staged
// block take effect at once, so a multi-byte field never changes half-way.
class FpgaRegisters {
  public:
    // Registers that took effect in one write (bit r = register r).
    using Changes = std::bitset<kFpgaRegisterCount>;

    explicit FpgaRegisters(const std::array<uint8_t, fpga::kVersionBytes>& version);

    // reg must be below kFpgaRegisterCount. Writes to read-only registers
    // (status and version) are ignored.
    Changes Write(uint8_t reg, uint8_t value);
    // The value in effect (staged values are not visible until released).
    uint8_t Value(uint8_t reg) const { return value_[reg]; }
    // A little-endian field of count registers (at most 4) from first on.
    uint32_t Field(uint8_t first, std::size_t count) const;
    // The FPGA itself sets a register in effect (no latch, no staging), as
    // its automatic white balance does with its gains.
    void SetEffective(uint8_t reg, uint8_t value) { value_[reg] = value; }

  private:
    static bool IsReadOnly(uint8_t reg) { return reg >= fpga::kStatus; }

    std::array<uint8_t, kFpgaRegisterCount> value_{};
    std::array<uint8_t, kFpgaRegisterCount> staged_{};
    Changes pending_;
};

}  // namespace tqr::sim

#endif  // TQR_SIM_FPGA_REGISTERS_H
