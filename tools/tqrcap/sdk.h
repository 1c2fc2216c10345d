// The SDK functions tqrcap uses, resolved at run time from the library it
// loads. The public headers give the types only; nothing is linked.
#ifndef TQRCAP_SDK_H
#define TQRCAP_SDK_H

#include <string>

#include "TQRCamera.h"
#include "TQRCameraSim.h"

namespace tqrcap {

struct Sdk {
    decltype(&TQRGetAPIVersion) getApiVersion = nullptr;
    decltype(&TQRGetSDKVersion) getSdkVersion = nullptr;
    decltype(&TQRGetErrorString) getErrorString = nullptr;
    decltype(&TQRGetCameraCount) getCameraCount = nullptr;
    decltype(&TQRGetCameraProperties) getCameraProperties = nullptr;
    decltype(&TQRGetCameraFWAndFPGAVer) getCameraFwAndFpgaVer = nullptr;
    decltype(&TQRGetIsSupportTrigger) getIsSupportTrigger = nullptr;
    decltype(&TQROpenCamera) openCamera = nullptr;
    decltype(&TQRCloseCamera) closeCamera = nullptr;
    decltype(&TQRInitCamera) initCamera = nullptr;
    // Configuration items.
    decltype(&TQRGetConfigsCount) getConfigsCount = nullptr;
    decltype(&TQRGetConfigAttributes) getConfigAttributes = nullptr;
    decltype(&TQRGetConfigAttributesByConfigID) getConfigAttributesById = nullptr;
    decltype(&TQRGetConfigValueType) getConfigValueType = nullptr;
    decltype(&TQRGetConfig) getConfig = nullptr;
    decltype(&TQRSetConfig) setConfig = nullptr;
    // Geometry and format.
    decltype(&TQRGetImageBin) getImageBin = nullptr;
    decltype(&TQRSetImageBin) setImageBin = nullptr;
    decltype(&TQRGetImageSize) getImageSize = nullptr;
    decltype(&TQRSetImageSize) setImageSize = nullptr;
    decltype(&TQRGetImageStartPos) getImageStartPos = nullptr;
    decltype(&TQRSetImageStartPos) setImageStartPos = nullptr;
    decltype(&TQRGetImageFormat) getImageFormat = nullptr;
    decltype(&TQRSetImageFormat) setImageFormat = nullptr;
    // Capture.
    decltype(&TQRStartExposure) startExposure = nullptr;
    decltype(&TQRStopExposure) stopExposure = nullptr;
    decltype(&TQRGetCameraState) getCameraState = nullptr;
    decltype(&TQRGetImageData) getImageData = nullptr;
    decltype(&TQRGetDroppedImagesCount) getDroppedImagesCount = nullptr;
    // Dark frames and dead-pixel tables.
    decltype(&TQRSetMakeDark) setMakeDark = nullptr;
    decltype(&TQRIsMakingDark) isMakingDark = nullptr;
    decltype(&TQRDoMakeDPS) doMakeDps = nullptr;
    decltype(&TQRSetEnableDPS) setEnableDps = nullptr;
    decltype(&TQRDPSDeadPixelNumber) dpsDeadPixelNumber = nullptr;
    // Only in the virtual camera library.
    decltype(&TQRSimPlug) simPlug = nullptr;
    decltype(&TQRSimSetPattern) simSetPattern = nullptr;
    decltype(&TQRSimUnplugAll) simUnplugAll = nullptr;

    std::string libraryPath;  // the file that was loaded
    bool isSim = false;
};

// Loads libtqrcamera.so (libtqrcamera_sim.so when sim is set) from the tool's
// ../lib, then the loader's search path, and resolves every function above.
// False with a readable error when the library or a function is missing.
bool LoadSdk(bool sim, Sdk& sdk, std::string& error);

// The library's message for a result code, never null.
std::string ResultText(const Sdk& sdk, TQRResult code);

}  // namespace tqrcap

#endif  // TQRCAP_SDK_H
