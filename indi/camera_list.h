// The driver's cameras: discovery, one device per camera, hot plug, and the
// virtual-camera plug controls. Called with the driver lock held.
#ifndef INDI_TQR_CAMERA_LIST_H
#define INDI_TQR_CAMERA_LIST_H

namespace tqrindi {

// Runs the library's discovery now: devices of cameras that are gone are
// disconnected, new cameras get a device (or the idle device of the same model).
void RescanCameras();

// Virtual cameras only: unplugs the camera with that handle, or plugs a new
// one with that product ID, and rescans.
void UnplugVirtualCamera(int simHandle);
void PlugVirtualCamera(int productId);

}  // namespace tqrindi

#endif  // INDI_TQR_CAMERA_LIST_H
