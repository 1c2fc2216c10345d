/*
 * Builds a camera's state from its ids and turns register traffic into effects. An FPGA write
 * passes through the log and the register file to the engine and, when a drive changed, to the
 * thermal model. Reads start from stored values and overlay what the engine is doing. Callers hold
 * the camera's mutex, which VirtualCamera::Locked and Await take.
 */
#include "virtual_camera.h"

#include <cstdio>

#include "TQRCameraSim.h"
#include "product_table.h"

namespace tqr::sim {
namespace {

constexpr std::array<uint8_t, fpga::kVersionBytes> kFpgaVersion{
    TQRSimFpgaVersion0, TQRSimFpgaVersion1, TQRSimFpgaVersion2, TQRSimFpgaVersion3,
    TQRSimFpgaVersion4};

std::string NameFor(uint16_t vendorId, uint16_t productId) {
    const ProductInfo* product = FindProduct(vendorId, productId);
    return product ? "Virtual " + std::string(product->sensor) : "Virtual Camera";
}

// Six letters and 14 zero-padded digits make 20 characters: handle 7 gives TQRSIM00000000000007.
std::string SerialFor(int handle) {
    char text[32];
    std::snprintf(text, sizeof text, "TQRSIM%014d", handle);
    return text;
}

bool WideSensorRegisters(uint16_t vendorId, uint16_t productId) {
    const ProductInfo* product = FindProduct(vendorId, productId);
    return product && product->wideSensorRegisters;
}

}  // namespace

// The engine is handed several other members, so it must stay declared after them in the struct.
CameraState::CameraState(int handle, uint16_t vendorId, uint16_t productId)
    : handle(handle),
      vendorId(vendorId),
      productId(productId),
      model(ModelFor(vendorId, productId)),
      name(NameFor(vendorId, productId)),
      path("sim:" + std::to_string(handle)),
      serial(SerialFor(handle)),
      fpga(kFpgaVersion),
      sensor(WideSensorRegisters(vendorId, productId)),
      thermal(ThermalModel::Clock::now()),
      engine(model, fpga, sensor, thermal, faults) {}

void CameraState::FpgaWrite(uint8_t reg, uint8_t value) {
    if (fpgaLog.size() < kSensorLogCap) fpgaLog.push_back({reg, value});
    const FpgaRegisters::Changes changes = fpga.Write(reg, value);
    engine.FpgaChanged(changes);
    if (changes.test(fpga::kCooler) || changes.test(fpga::kHeater)) {
        thermal.SetDrives(fpga.Value(fpga::kCooler), fpga.Value(fpga::kHeater),
                          ThermalModel::Clock::now());
    }
}

uint8_t CameraState::FpgaRead(uint8_t reg) const {
    switch (reg) {
        case fpga::kFrameHeld:
            return engine.FrameHeld() ? fpga::kFrameHeldBit : 0;
        case fpga::kStatus:
            return engine.ExposureReady() && !readyStuck ? fpga::kStatusReady : 0;
        default:
            return fpga.Value(reg);
    }
}

bool CameraState::SensorRead(uint16_t address, std::span<uint8_t> out) const {
    if (!sensor.Read(address, out)) return false;
    const auto& status = model.personality->stoppedStatus;
    if (!status || engine.SensorOperating()) return true;
    const std::size_t stride = sensor.Wide() ? 2 : 1;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // With wide registers, i = 3 belongs to address + 2 and takes the status bits shifted down
        // by 8, the high byte.
        if (address + i / stride * stride != status->address) continue;
        out[i] = static_cast<uint8_t>(out[i] | status->bits >> (8 * (i % stride)));
    }
    return true;
}

void CameraState::Unplug() {
    // Cleared before the engine is told, and UnplugIfDue tests it, so a due trigger cannot unplug
    // the camera twice.
    plugged = false;
    unplugAtRequest = -1;
    engine.Unplug();
}

}  // namespace tqr::sim
