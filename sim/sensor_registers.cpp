/*
 * Keeps the latest value of each register, a flag for whether it was ever written and a capped
 * log, so LastWritten can tell a written zero from an untouched register.
 */
#include "sensor_registers.h"

namespace tqr::sim {

SensorRegisters::SensorRegisters(bool wideRegisters)
    : wide_(wideRegisters), value_(kAddresses, 0), written_(kAddresses, false) {}

void SensorRegisters::Write(uint16_t address, uint16_t value) {
    value_[address] = value;
    written_[address] = true;
    if (log_.size() < kSensorLogCap) log_.push_back({address, value});
}

std::optional<uint16_t> SensorRegisters::LastWritten(uint16_t address) const {
    if (!written_[address]) return std::nullopt;
    return value_[address];
}

uint16_t SensorRegisters::Value16(uint16_t address) const {
    if (wide_) return value_[address];
    // The cast wraps, so address 0xFFFF pairs with 0x0000 instead of indexing past the array.
    const auto high = static_cast<uint16_t>(address + 1);
    return static_cast<uint16_t>((value_[address] & 0xFF) | (value_[high] & 0xFF) << 8);
}

bool SensorRegisters::Read(uint16_t address, std::span<uint8_t> out) const {
    if (out.empty()) return true;
    const std::size_t stride = wide_ ? 2 : 1;
    // Address of the last register touched: 5 bytes from 0x100 on a wide sensor give 0x100 + 4 / 2
    // * 2 = 0x104.
    const std::size_t last = address + (out.size() - 1) / stride * stride;
    if (last >= kAddresses) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const uint16_t reg = value_[address + i / stride * stride];
        out[i] = static_cast<uint8_t>(reg >> (8 * (i % stride)));
    }
    return true;
}

}  // namespace tqr::sim
