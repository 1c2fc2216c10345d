// Drivers of the IMX585 family: IMX585, IMX662, IMX664 and IMX678.
#include "imx585_family.h"

#include "../usb/trace.h"
#include "model_table.h"

namespace tqr {

TQRImx585::TQRImx585(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx585::TQRImx585", "TQRImx585 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx585::~TQRImx585() { Trace("TQRImx585::~TQRImx585", "TQRImx585 Destructor\n"); }

void TQRImx585::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

// not implemented yet
bool TQRImx585::CamInit() { return false; }
bool TQRImx585::CamStop() { return false; }
bool TQRImx585::CamStart() { return false; }
bool TQRImx585::CamGainSet(uint32_t) { return false; }
bool TQRImx585::CamOffsetSet(int32_t) { return false; }
bool TQRImx585::CamLongExpSet(bool) { return false; }
bool TQRImx585::CamExpTimeSet() { return false; }
bool TQRImx585::CamWaitReady() { return false; }
bool TQRImx585::CamStartPosSet() { return false; }
bool TQRImx585::CamSizeSet() { return false; }
float TQRImx585::CamTempGet() { return -300.0f; }

TQRImx662::TQRImx662(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx662::TQRImx662", "TQRImx662 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx662::~TQRImx662() { Trace("TQRImx662::~TQRImx662", "TQRImx662 Destructor\n"); }

void TQRImx662::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

// not implemented yet
bool TQRImx662::CamInit() { return false; }
bool TQRImx662::CamStop() { return false; }
bool TQRImx662::CamStart() { return false; }
bool TQRImx662::CamGainSet(uint32_t) { return false; }
bool TQRImx662::CamOffsetSet(int32_t) { return false; }
bool TQRImx662::CamLongExpSet(bool) { return false; }
bool TQRImx662::CamExpTimeSet() { return false; }
bool TQRImx662::CamWaitReady() { return false; }
bool TQRImx662::CamStartPosSet() { return false; }
bool TQRImx662::CamSizeSet() { return false; }
float TQRImx662::CamTempGet() { return -300.0f; }

TQRImx664::TQRImx664(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx664::TQRImx664", "TQRImx664 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx664::~TQRImx664() { Trace("TQRImx664::~TQRImx664", "TQRImx664 Destructor\n"); }

void TQRImx664::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

// not implemented yet
bool TQRImx664::CamInit() { return false; }
bool TQRImx664::CamStop() { return false; }
bool TQRImx664::CamStart() { return false; }
bool TQRImx664::CamGainSet(uint32_t) { return false; }
bool TQRImx664::CamOffsetSet(int32_t) { return false; }
bool TQRImx664::CamLongExpSet(bool) { return false; }
bool TQRImx664::CamExpTimeSet() { return false; }
bool TQRImx664::CamWaitReady() { return false; }
bool TQRImx664::CamStartPosSet() { return false; }
bool TQRImx664::CamSizeSet() { return false; }
float TQRImx664::CamTempGet() { return -300.0f; }

TQRImx678::TQRImx678(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx678::TQRImx678", "TQRImx678 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx678::~TQRImx678() { Trace("TQRImx678::~TQRImx678", "TQRImx678 Destructor\n"); }

void TQRImx678::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

// not implemented yet
bool TQRImx678::CamInit() { return false; }
bool TQRImx678::CamStop() { return false; }
bool TQRImx678::CamStart() { return false; }
bool TQRImx678::CamGainSet(uint32_t) { return false; }
bool TQRImx678::CamOffsetSet(int32_t) { return false; }
bool TQRImx678::CamLongExpSet(bool) { return false; }
bool TQRImx678::CamExpTimeSet() { return false; }
bool TQRImx678::CamWaitReady() { return false; }
bool TQRImx678::CamStartPosSet() { return false; }
bool TQRImx678::CamSizeSet() { return false; }
float TQRImx678::CamTempGet() { return -300.0f; }

}  // namespace tqr
