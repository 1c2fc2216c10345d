// Driver of the AR0130 models.
#include "ar0130.h"

#include "../usb/trace.h"
#include "model_table.h"

namespace tqr {

TQRAr0130::TQRAr0130(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRAr0130::TQRAr0130", "TQRAr0130 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRAr0130::~TQRAr0130() { Trace("TQRAr0130::~TQRAr0130", "TQRAr0130 Destructor\n"); }

void TQRAr0130::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

// not implemented yet
bool TQRAr0130::CamInit() { return false; }
bool TQRAr0130::CamStop() { return false; }
bool TQRAr0130::CamStart() { return false; }
bool TQRAr0130::CamGainSet(uint32_t) { return false; }
bool TQRAr0130::CamOffsetSet(int32_t) { return false; }
bool TQRAr0130::CamLongExpSet(bool) { return false; }
bool TQRAr0130::CamExpTimeSet() { return false; }
bool TQRAr0130::CamWaitReady() { return false; }
bool TQRAr0130::CamStartPosSet() { return false; }
bool TQRAr0130::CamSizeSet() { return false; }
float TQRAr0130::CamTempGet() { return -300.0f; }

}  // namespace tqr
