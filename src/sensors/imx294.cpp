// Driver of the IMX294 (0x2944) and IMX492 (0x2945) models.
#include "imx294.h"

#include "../usb/trace.h"
#include "model_table.h"

namespace tqr {

TQRImx294::TQRImx294(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx294::TQRImx294", "TQRImx294 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx294::~TQRImx294() { Trace("TQRImx294::~TQRImx294", "TQRImx294 Destructor\n"); }

void TQRImx294::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

// not implemented yet
bool TQRImx294::CamInit() { return false; }
bool TQRImx294::CamStop() { return false; }
bool TQRImx294::CamStart() { return false; }
bool TQRImx294::CamGainSet(uint32_t) { return false; }
bool TQRImx294::CamOffsetSet(int32_t) { return false; }
bool TQRImx294::CamLongExpSet(bool) { return false; }
bool TQRImx294::CamExpTimeSet() { return false; }
bool TQRImx294::CamWaitReady() { return false; }
bool TQRImx294::CamStartPosSet() { return false; }
bool TQRImx294::CamSizeSet() { return false; }
float TQRImx294::CamTempGet() { return -300.0f; }

}  // namespace tqr
