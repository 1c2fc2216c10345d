// The image sensor's register file, recording every write in order.
#ifndef TQR_SIM_SENSOR_REGISTERS_H
#define TQR_SIM_SENSOR_REGISTERS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tqr::sim {

struct SensorWrite {
    uint16_t address;
    uint16_t value;
};

// The write log stops recording (the registers still change) once it holds
// this many entries, so a long streaming session cannot grow it without bound.
inline constexpr std::size_t kSensorLogCap = 1'000'000;

class SensorRegisters {
  public:
    // wideRegisters: the sensor has 16-bit registers at even addresses, and a
    // read returns two bytes per register (A, A + 2, ...); otherwise a read
    // returns the low byte of each of A, A + 1, ...
    explicit SensorRegisters(bool wideRegisters);

    void Write(uint16_t address, uint16_t value);
    std::optional<uint16_t> LastWritten(uint16_t address) const;
    // The value in effect (0 when never written).
    uint16_t Value(uint16_t address) const { return value_[address]; }
    // A 16-bit value: the register itself on a sensor with 16-bit registers,
    // else the byte registers address and address + 1, least significant first.
    uint16_t Value16(uint16_t address) const;
    // Fills out from address on (unwritten registers read 0, 16-bit registers
    // least significant byte first); false when it runs past the address space.
    bool Read(uint16_t address, std::span<uint8_t> out) const;

    bool Wide() const { return wide_; }
    const std::vector<SensorWrite>& Log() const { return log_; }
    void ClearLog() { log_.clear(); }

  private:
    static constexpr std::size_t kAddresses = 0x10000;

    bool wide_;
    std::vector<uint16_t> value_;
    std::vector<bool> written_;
    std::vector<SensorWrite> log_;
};

}  // namespace tqr::sim

#endif  // TQR_SIM_SENSOR_REGISTERS_H
