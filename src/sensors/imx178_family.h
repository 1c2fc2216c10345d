// Drivers of the IMX178, IMX224, IMX462 (and IMX290) and IMX464 models.
// One driver class per sensor family, derived from the engine; construction
// fills ModelParams from the model table.
#ifndef TQR_SENSORS_IMX178_FAMILY_H
#define TQR_SENSORS_IMX178_FAMILY_H

#include <cstdint>

#include "../engine/tqr_camera.h"

namespace tqr {

class TQRImx178 final : public TQRCamera {
  public:
    TQRImx178(int deviceEnumIndex, uint16_t productId);
    ~TQRImx178() override;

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

class TQRImx224 final : public TQRCamera {
  public:
    TQRImx224(int deviceEnumIndex, uint16_t productId);
    ~TQRImx224() override;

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

class TQRImx462 final : public TQRCamera {
  public:
    TQRImx462(int deviceEnumIndex, uint16_t productId);
    ~TQRImx462() override;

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

class TQRImx464 final : public TQRCamera {
  public:
    TQRImx464(int deviceEnumIndex, uint16_t productId);
    ~TQRImx464() override;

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

#endif  // TQR_SENSORS_IMX178_FAMILY_H
