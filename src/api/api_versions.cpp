// Versions, result messages and the camera count.
#include <exception>

#include "TQRCamera.h"
#include "registry/cameras_manager.h"

namespace {

// Pairs a result code with its text, so a row is found by code and not by its place in the table.
struct Message {
    TQRResult code;
    const char* text;
};

// Searched linearly; the system's table lists 16 before 15.
constexpr Message kMessages[] = {
    {ResultOk, "operation successfully"},
    {ResultInvalidIndex, "invalid index"},
    {ResultInvalidId, "invalid camera id"},
    {ResultInvalidConfig, "invalid configure"},
    {ResultInvalidArgs, "one or more arguments are not valid"},
    {ResultNotOpened, "camera is not opened"},
    {ResultNotConnected, "camera is not connected"},
    {ResultOutOfLimit, "value is out of limit"},
    {ResultExposureFailed, "exposure failed"},
    {ResultTimeout, "operation timed out"},
    {ResultBufferTooSmall, "buffer size is too small"},
    {ResultExposing, "exposure is in progress"},
    {ResultNullPointer, "pointer is zero"},
    {ResultConfigNotWritable, "configure is not writable"},
    {ResultConfigNotReadable, "configure is not readable"},
    {ResultOperationFailed, "operation failed"},
    {ResultAccessDenied, "access denied"},
    {ResultAllocFailed, "alloc memory failed"},
};

}  // namespace

extern "C" {

// Both version functions return constants and work without a camera or the registry.
TQR_API int TQRGetAPIVersion(void) { return 20240415; }

TQR_API const char* TQRGetSDKVersion(void) { return "3.6.2"; }

// The text is a string literal: the caller must not free or change it. An unlisted code gives
// "unknown error", never null.
TQR_API const char* TQRGetErrorString(TQRResult code) {
    for (const Message& message : kMessages) {
        if (message.code == code) {
            return message.text;
        }
    }
    return "unknown error";
}

// Refreshes the camera list and returns the result, so it does more than read a stored number.
// There is no error code here: a missing registry and any exception both give 0, which a caller
// cannot tell from having no cameras.
TQR_API int TQRGetCameraCount(void) {
    try {
        const std::shared_ptr<tqr::TQRCamerasManager> registry = tqr::TQRCamerasManager::Instance();
        return registry ? registry->RefreshCameras() : 0;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
