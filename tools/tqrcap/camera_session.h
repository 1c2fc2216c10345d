// An opened and initialised camera for the length of one command. The
// destructor stops a running exposure and closes the camera, so every way out
// of a command, errors included, leaves the camera closed.
#ifndef TQRCAP_CAMERA_SESSION_H
#define TQRCAP_CAMERA_SESSION_H

#include <string>

#include "sdk.h"

namespace tqrcap {

class CameraSession {
  public:
    explicit CameraSession(const Sdk& sdk) : sdk_(sdk) {}
    ~CameraSession();
    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;

    // Finds the camera at index, reads its properties, opens and initialises
    // it. Returns kExitOk, or the exit code after printing why not.
    int Open(int index);

    // TQRStartExposure; remembers that the destructor must stop it.
    TQRResult StartExposure(bool single);
    TQRResult StopExposure();

    int id() const { return props_.cameraId; }
    const TQRCameraProperties& props() const { return props_; }
    // "camera 0 (Virtual IMX585)", for messages.
    const std::string& label() const { return label_; }

  private:
    const Sdk& sdk_;
    TQRCameraProperties props_{};
    std::string label_;
    bool opened_ = false;
    bool exposing_ = false;
};

}  // namespace tqrcap

#endif  // TQRCAP_CAMERA_SESSION_H
