// Drivers of the large-format cooled sensors: IMX455, IMX533 and IMX571.
#include "large_format_family.h"

#include "../usb/trace.h"
#include "model_table.h"

namespace tqr {

TQRImx455::TQRImx455(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx455::TQRImx455", "TQRImx455 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx455::~TQRImx455() { Trace("TQRImx455::~TQRImx455", "TQRImx455 Destructor\n"); }

void TQRImx455::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

// not implemented yet
bool TQRImx455::CamInit() { return false; }
bool TQRImx455::CamStop() { return false; }
bool TQRImx455::CamStart() { return false; }
bool TQRImx455::CamGainSet(uint32_t) { return false; }
bool TQRImx455::CamOffsetSet(int32_t) { return false; }
bool TQRImx455::CamLongExpSet(bool) { return false; }
bool TQRImx455::CamExpTimeSet() { return false; }
bool TQRImx455::CamWaitReady() { return false; }
bool TQRImx455::CamStartPosSet() { return false; }
bool TQRImx455::CamSizeSet() { return false; }
float TQRImx455::CamTempGet() { return -300.0f; }

TQRImx533::TQRImx533(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx533::TQRImx533", "TQRImx533 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx533::~TQRImx533() { Trace("TQRImx533::~TQRImx533", "TQRImx533 Destructor\n"); }

void TQRImx533::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

// not implemented yet
bool TQRImx533::CamInit() { return false; }
bool TQRImx533::CamStop() { return false; }
bool TQRImx533::CamStart() { return false; }
bool TQRImx533::CamGainSet(uint32_t) { return false; }
bool TQRImx533::CamOffsetSet(int32_t) { return false; }
bool TQRImx533::CamLongExpSet(bool) { return false; }
bool TQRImx533::CamExpTimeSet() { return false; }
bool TQRImx533::CamWaitReady() { return false; }
bool TQRImx533::CamStartPosSet() { return false; }
bool TQRImx533::CamSizeSet() { return false; }
float TQRImx533::CamTempGet() { return -300.0f; }

TQRImx571::TQRImx571(int deviceEnumIndex, uint16_t productId) {
    Trace("TQRImx571::TQRImx571", "TQRImx571 Constructor\n");
    params_.productId = productId;
    SetUsbIndex(deviceEnumIndex);
    CamParamInit();
}

TQRImx571::~TQRImx571() { Trace("TQRImx571::~TQRImx571", "TQRImx571 Destructor\n"); }

void TQRImx571::CamParamInit() {
    if (UsbIndex() < 0) {
        return;
    }
    FillModelParams(params_.productId, params_);
    ReadIdentity();
}

// not implemented yet
bool TQRImx571::CamInit() { return false; }
bool TQRImx571::CamStop() { return false; }
bool TQRImx571::CamStart() { return false; }
bool TQRImx571::CamGainSet(uint32_t) { return false; }
bool TQRImx571::CamOffsetSet(int32_t) { return false; }
bool TQRImx571::CamLongExpSet(bool) { return false; }
bool TQRImx571::CamExpTimeSet() { return false; }
bool TQRImx571::CamWaitReady() { return false; }
bool TQRImx571::CamStartPosSet() { return false; }
bool TQRImx571::CamSizeSet() { return false; }
float TQRImx571::CamTempGet() { return -300.0f; }

}  // namespace tqr
