// Driver of the IMX294 (0x2944) and IMX492 (0x2945) models.
// One driver class per sensor family, derived from the engine; construction
// fills ModelParams from the model table.
#ifndef TQR_SENSORS_IMX294_H
#define TQR_SENSORS_IMX294_H

#include <cstdint>

#include "../engine/tqr_camera.h"

namespace tqr {

class TQRImx294 final : public TQRCamera {
  public:
    TQRImx294(int deviceEnumIndex, uint16_t productId);
    ~TQRImx294() override;

    void CamParamInit() override;
    bool CamInit() override;
    bool CamStop() override;
    bool CamStart() override;
    bool CamGainSet(uint32_t gain) override;
    bool CamOffsetSet(int32_t offset) override;
    bool CamLongExpSet(bool enter) override;
    bool CamExpTimeSet() override;
    bool CamWaitReady() override;
    bool CamStartPosSet() override;
    bool CamSizeSet() override;
    float CamTempGet() override;

  private:
    uint8_t startFailed_ = 0;  // the last CamStart or CamStop did not complete
};

}  // namespace tqr

#endif  // TQR_SENSORS_IMX294_H
