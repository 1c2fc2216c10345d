// Drivers of the IMX178, IMX224, IMX462 (and IMX290) and IMX464 models.
#include "imx178_family.h"

#include "../usb/trace.h"
#include "model_table.h"

namespace tqr {

TQRImx178::TQRImx178(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx178::TQRImx178", "TQRImx178 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx178::~TQRImx178() { Trace("TQRImx178::~TQRImx178", "TQRImx178 Destructor\n"); }

void TQRImx178::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

// not implemented yet
bool TQRImx178::CamInit() { return false; }
bool TQRImx178::CamStop() { return false; }
bool TQRImx178::CamStart() { return false; }
bool TQRImx178::CamGainSet(uint32_t) { return false; }
bool TQRImx178::CamOffsetSet(int32_t) { return false; }
bool TQRImx178::CamLongExpSet(bool) { return false; }
bool TQRImx178::CamExpTimeSet() { return false; }
bool TQRImx178::CamWaitReady() { return false; }
bool TQRImx178::CamStartPosSet() { return false; }
bool TQRImx178::CamSizeSet() { return false; }
float TQRImx178::CamTempGet() { return -300.0f; }

TQRImx224::TQRImx224(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx224::TQRImx224", "TQRImx224 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx224::~TQRImx224() { Trace("TQRImx224::~TQRImx224", "TQRImx224 Destructor\n"); }

void TQRImx224::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

// not implemented yet
bool TQRImx224::CamInit() { return false; }
bool TQRImx224::CamStop() { return false; }
bool TQRImx224::CamStart() { return false; }
bool TQRImx224::CamGainSet(uint32_t) { return false; }
bool TQRImx224::CamOffsetSet(int32_t) { return false; }
bool TQRImx224::CamLongExpSet(bool) { return false; }
bool TQRImx224::CamExpTimeSet() { return false; }
bool TQRImx224::CamWaitReady() { return false; }
bool TQRImx224::CamStartPosSet() { return false; }
bool TQRImx224::CamSizeSet() { return false; }
float TQRImx224::CamTempGet() { return -300.0f; }

TQRImx462::TQRImx462(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx462::TQRImx462", "TQRImx462 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx462::~TQRImx462() { Trace("TQRImx462::~TQRImx462", "TQRImx462 Destructor\n"); }

void TQRImx462::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

// not implemented yet
bool TQRImx462::CamInit() { return false; }
bool TQRImx462::CamStop() { return false; }
bool TQRImx462::CamStart() { return false; }
bool TQRImx462::CamGainSet(uint32_t) { return false; }
bool TQRImx462::CamOffsetSet(int32_t) { return false; }
bool TQRImx462::CamLongExpSet(bool) { return false; }
bool TQRImx462::CamExpTimeSet() { return false; }
bool TQRImx462::CamWaitReady() { return false; }
bool TQRImx462::CamStartPosSet() { return false; }
bool TQRImx462::CamSizeSet() { return false; }
float TQRImx462::CamTempGet() { return -300.0f; }

TQRImx464::TQRImx464(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx464::TQRImx464", "TQRImx464 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx464::~TQRImx464() { Trace("TQRImx464::~TQRImx464", "TQRImx464 Destructor\n"); }

void TQRImx464::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

// not implemented yet
bool TQRImx464::CamInit() { return false; }
bool TQRImx464::CamStop() { return false; }
bool TQRImx464::CamStart() { return false; }
bool TQRImx464::CamGainSet(uint32_t) { return false; }
bool TQRImx464::CamOffsetSet(int32_t) { return false; }
bool TQRImx464::CamLongExpSet(bool) { return false; }
bool TQRImx464::CamExpTimeSet() { return false; }
bool TQRImx464::CamWaitReady() { return false; }
bool TQRImx464::CamStartPosSet() { return false; }
bool TQRImx464::CamSizeSet() { return false; }
float TQRImx464::CamTempGet() { return -300.0f; }

}  // namespace tqr
