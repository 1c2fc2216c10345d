// Drivers of the IMX183 and the IMX174/IMX249 models.
#include "imx183_family.h"

#include "../usb/trace.h"
#include "model_table.h"

namespace tqr {

TQRImx183::TQRImx183(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx183::TQRImx183", "TQRImx183 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx183::~TQRImx183() { Trace("TQRImx183::~TQRImx183", "TQRImx183 Destructor\n"); }

void TQRImx183::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

// not implemented yet
bool TQRImx183::CamInit() { return false; }
bool TQRImx183::CamStop() { return false; }
bool TQRImx183::CamStart() { return false; }
bool TQRImx183::CamGainSet(uint32_t) { return false; }
bool TQRImx183::CamOffsetSet(int32_t) { return false; }
bool TQRImx183::CamLongExpSet(bool) { return false; }
bool TQRImx183::CamExpTimeSet() { return false; }
bool TQRImx183::CamWaitReady() { return false; }
bool TQRImx183::CamStartPosSet() { return false; }
bool TQRImx183::CamSizeSet() { return false; }
float TQRImx183::CamTempGet() { return -300.0f; }

TQRImx249::TQRImx249(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx249::TQRImx249", "TQRImx249 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    isImx174_ = (productId == 0x1740 || productId == 0x1741) ? 1 : 0;
    CamParamInit();
}

TQRImx249::~TQRImx249() { Trace("TQRImx249::~TQRImx249", "TQRImx249 Destructor\n"); }

void TQRImx249::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

// not implemented yet
bool TQRImx249::CamInit() { return false; }
bool TQRImx249::CamStop() { return false; }
bool TQRImx249::CamStart() { return false; }
bool TQRImx249::CamGainSet(uint32_t) { return false; }
bool TQRImx249::CamOffsetSet(int32_t) { return false; }
bool TQRImx249::CamLongExpSet(bool) { return false; }
bool TQRImx249::CamExpTimeSet() { return false; }
bool TQRImx249::CamWaitReady() { return false; }
bool TQRImx249::CamStartPosSet() { return false; }
bool TQRImx249::CamSizeSet() { return false; }
float TQRImx249::CamTempGet() { return -300.0f; }

}  // namespace tqr
