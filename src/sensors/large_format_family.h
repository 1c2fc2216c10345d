// Drivers of the large-format cooled sensors: IMX455, IMX533 and IMX571.
// One driver class per sensor family, derived from the engine; construction
// fills ModelParams from the model table.
#ifndef TQR_SENSORS_LARGE_FORMAT_FAMILY_H
#define TQR_SENSORS_LARGE_FORMAT_FAMILY_H

#include <cstdint>

#include "../engine/tqr_camera.h"

namespace tqr {

class TQRImx455 final : public TQRCamera {
  public:
    TQRImx455(int deviceEnumIndex, uint16_t productId);
    ~TQRImx455() override;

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

class TQRImx533 final : public TQRCamera {
  public:
    TQRImx533(int deviceEnumIndex, uint16_t productId);
    ~TQRImx533() override;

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

class TQRImx571 final : public TQRCamera {
  public:
    TQRImx571(int deviceEnumIndex, uint16_t productId);
    ~TQRImx571() override;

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

#endif  // TQR_SENSORS_LARGE_FORMAT_FAMILY_H
