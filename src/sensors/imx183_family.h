// Drivers of the IMX183 and the IMX174/IMX249 models.
// One driver class per sensor family, derived from the engine; construction
// fills ModelParams from the model table.
#ifndef TQR_SENSORS_IMX183_FAMILY_H
#define TQR_SENSORS_IMX183_FAMILY_H

#include <cstdint>

#include "../engine/tqr_camera.h"

namespace tqr {

class TQRImx183 final : public TQRCamera {
  public:
    TQRImx183(int deviceEnumIndex, uint16_t productId);
    ~TQRImx183() override;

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

class TQRImx249 final : public TQRCamera {
  public:
    TQRImx249(int deviceEnumIndex, uint16_t productId);
    ~TQRImx249() override;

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
    uint8_t isImx174_ = 0;     // 0x1740 and 0x1741 carry an IMX174
};

}  // namespace tqr

#endif  // TQR_SENSORS_IMX183_FAMILY_H
