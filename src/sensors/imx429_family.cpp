// Drivers of the IMX429, IMX432 and IMX568 models.
#include "imx429_family.h"

#include "../usb/trace.h"
#include "model_table.h"

namespace tqr {

TQRImx429::TQRImx429(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx429::TQRImx429", "TQRImx429 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx429::~TQRImx429() { Trace("TQRImx429::~TQRImx429", "TQRImx429 Destructor\n"); }

void TQRImx429::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

// not implemented yet
bool TQRImx429::CamInit() { return false; }
bool TQRImx429::CamStop() { return false; }
bool TQRImx429::CamStart() { return false; }
bool TQRImx429::CamGainSet(uint32_t) { return false; }
bool TQRImx429::CamOffsetSet(int32_t) { return false; }
bool TQRImx429::CamLongExpSet(bool) { return false; }
bool TQRImx429::CamExpTimeSet() { return false; }
bool TQRImx429::CamWaitReady() { return false; }
bool TQRImx429::CamStartPosSet() { return false; }
bool TQRImx429::CamSizeSet() { return false; }
float TQRImx429::CamTempGet() { return -300.0f; }

TQRImx432::TQRImx432(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx432::TQRImx432", "TQRImx432 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx432::~TQRImx432() { Trace("TQRImx432::~TQRImx432", "TQRImx432 Destructor\n"); }

void TQRImx432::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

// not implemented yet
bool TQRImx432::CamInit() { return false; }
bool TQRImx432::CamStop() { return false; }
bool TQRImx432::CamStart() { return false; }
bool TQRImx432::CamGainSet(uint32_t) { return false; }
bool TQRImx432::CamOffsetSet(int32_t) { return false; }
bool TQRImx432::CamLongExpSet(bool) { return false; }
bool TQRImx432::CamExpTimeSet() { return false; }
bool TQRImx432::CamWaitReady() { return false; }
bool TQRImx432::CamStartPosSet() { return false; }
bool TQRImx432::CamSizeSet() { return false; }
float TQRImx432::CamTempGet() { return -300.0f; }

TQRImx568::TQRImx568(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx568::TQRImx568", "TQRImx568 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx568::~TQRImx568() { Trace("TQRImx568::~TQRImx568", "TQRImx568 Destructor\n"); }

void TQRImx568::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

// not implemented yet
bool TQRImx568::CamInit() { return false; }
bool TQRImx568::CamStop() { return false; }
bool TQRImx568::CamStart() { return false; }
bool TQRImx568::CamGainSet(uint32_t) { return false; }
bool TQRImx568::CamOffsetSet(int32_t) { return false; }
bool TQRImx568::CamLongExpSet(bool) { return false; }
bool TQRImx568::CamExpTimeSet() { return false; }
bool TQRImx568::CamWaitReady() { return false; }
bool TQRImx568::CamStartPosSet() { return false; }
bool TQRImx568::CamSizeSet() { return false; }
float TQRImx568::CamTempGet() { return -300.0f; }

}  // namespace tqr
