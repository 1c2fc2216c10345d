// Drivers of the IMX585 family: IMX585, IMX662, IMX664 and IMX678.
// One driver class per sensor family, derived from the engine; construction
// fills ModelParams from the model table.
#ifndef TQR_SENSORS_IMX585_FAMILY_H
#define TQR_SENSORS_IMX585_FAMILY_H

#include <cstdint>

#include "../engine/tqr_camera.h"

namespace tqr {

class TQRImx585 final : public TQRCamera {
  public:
    TQRImx585(int deviceEnumIndex, uint16_t productId);
    ~TQRImx585() override;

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

class TQRImx662 final : public TQRCamera {
  public:
    TQRImx662(int deviceEnumIndex, uint16_t productId);
    ~TQRImx662() override;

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

class TQRImx664 final : public TQRCamera {
  public:
    TQRImx664(int deviceEnumIndex, uint16_t productId);
    ~TQRImx664() override;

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

class TQRImx678 final : public TQRCamera {
  public:
    TQRImx678(int deviceEnumIndex, uint16_t productId);
    ~TQRImx678() override;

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

#endif  // TQR_SENSORS_IMX585_FAMILY_H
