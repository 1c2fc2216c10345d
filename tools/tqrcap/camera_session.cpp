/*
 * Takes one camera through opening, exposing and closing, and keeps in two flags what has to be
 * undone. Open and StartExposure set their flag only after the SDK call succeeded, and the
 * destructor acts on both. Open must come first, since it fills in the camera id that the other
 * calls use.
 */
#include "camera_session.h"

#include "commands.h"
#include "text.h"

namespace tqrcap {

// The exposure is stopped first, while the camera is still open.
CameraSession::~CameraSession() {
    if (exposing_) {
        sdk_.stopExposure(props_.cameraId);
    }
    if (opened_) {
        sdk_.closeCamera(props_.cameraId);
    }
}

int CameraSession::Open(int index) {
    const int count = sdk_.getCameraCount();
    if (count <= 0) {
        return Fail(kExitNoCamera, "no camera found");
    }
    if (index < 0 || index >= count) {
        return Fail(kExitNoCamera, "no camera at index " + std::to_string(index) + " (" +
                                       std::to_string(count) + " found)");
    }
    TQRResult r = sdk_.getCameraProperties(index, &props_);
    if (r != ResultOk) {
        return Fail(kExitFailed, "cannot read the properties of camera " + std::to_string(index) +
                                     ": " + ResultText(sdk_, r));
    }
    label_ = "camera " + std::to_string(index) + " (" + FieldText(props_.modelName) + ")";
    r = sdk_.openCamera(props_.cameraId);
    if (r != ResultOk) {
        return Fail(kExitFailed, "cannot open " + label_ + ": " + ResultText(sdk_, r));
    }
    // Set before initCamera, so that a failed initialisation still closes the camera.
    opened_ = true;
    r = sdk_.initCamera(props_.cameraId);
    if (r != ResultOk) {
        return Fail(kExitFailed, "cannot initialise " + label_ + ": " + ResultText(sdk_, r));
    }
    return kExitOk;
}

TQRResult CameraSession::StartExposure(bool single) {
    const TQRResult r = sdk_.startExposure(props_.cameraId, single ? TQRTrue : TQRFalse);
    if (r == ResultOk) {
        exposing_ = true;
    }
    return r;
}

TQRResult CameraSession::StopExposure() {
    // Cleared whatever the SDK answers, so the destructor does not stop the exposure a second
    // time.
    exposing_ = false;
    return sdk_.stopExposure(props_.cameraId);
}

}  // namespace tqrcap
