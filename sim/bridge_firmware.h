// The USB bridge firmware: executes the vendor requests on endpoint 0.
#ifndef TQR_SIM_BRIDGE_FIRMWARE_H
#define TQR_SIM_BRIDGE_FIRMWARE_H

#include <cstdint>

#include "virtual_camera.h"

namespace tqr::sim {

struct SetupPacket {
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};

// Receives one control request (counted even when it fails) and executes it:
// data holds length bytes, read for OUT requests and filled for IN requests.
// False is a stall: an unknown request, a setup packet that does not match the
// request, or an injected fault. The caller holds the camera's mutex.
bool ExecuteVendorRequest(CameraState& state, const SetupPacket& setup, uint8_t* data);

}  // namespace tqr::sim

#endif  // TQR_SIM_BRIDGE_FIRMWARE_H
