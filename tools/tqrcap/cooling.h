// Cooling the sensor to a target and waiting for it, shared by `cool` and
// `capture --cool`.
#ifndef TQRCAP_COOLING_H
#define TQRCAP_COOLING_H

#include "camera_session.h"
#include "sdk.h"

namespace tqrcap {

inline constexpr int kDefaultCoolTimeoutS = 600;
// The sensor counts as at the target within this many degrees.
inline constexpr double kCoolToleranceC = 0.5;

// Sets "TargetTemp" and "CoolerOn", then prints the temperature and cooler
// power about once a second until the sensor is within kCoolToleranceC of
// target or timeoutS seconds pass. Returns kExitOk, kExitFailed (timeout or
// SDK failure), kExitUnsupported (no cooler) or kExitInterrupted (Ctrl-C),
// after printing why.
int CoolTo(const Sdk& sdk, const CameraSession& camera, int targetC, int timeoutS);

}  // namespace tqrcap

#endif  // TQRCAP_COOLING_H
