// Drivers of the IMX183 and the IMX174/IMX249 models.
// One driver class per sensor family, derived from the engine; construction
// fills ModelParams from the model table. TQRImx183 drives the IMX183 (the
// FPGA cuts its columns; hardware bin 2 and 3); TQRImx249 drives the IMX174
// and the IMX249, which share one register layout. Both run the sensor as a
// slave of the FPGA's line and frame timing; the timing has one body
// (Imx183FamilyTiming) with per-sensor constants, and the operations that
// both classes do alike share one body (Imx183FamilyOps in the source file).
#ifndef TQR_SENSORS_IMX183_FAMILY_H
#define TQR_SENSORS_IMX183_FAMILY_H

#include <cstdint>

#include "../engine/tqr_camera.h"
#include "driver_common.h"

namespace tqr {

enum class Imx183Model : uint8_t { Imx183, Imx174, Imx249 };

// What CamExpTimeSet of the family works out: the common figures plus what
// the IMX174/IMX249 program beside them.
struct Imx183FamilyTimingResult {
    TimingResult timing;
    uint32_t baseFrameLines = 0;  // V0
    float lineTimeUs = 0.0f;      // HMAX x tick
    // IMX174/IMX249: the frame runs more than 20 lines past V0, or a long
    // exposure; the sensor's long-frame control is then on.
    bool longFrame = false;
    // IMX249: the slow line-time register set (long lines) instead of the fast one.
    bool slowLineSet = false;
};

// The line length, frame length, shutter and transfer figures of
// CamExpTimeSet for one sensor: a pure function of the gathered settings
// (windowHeight carries the IMX183's windowRows).
Imx183FamilyTimingResult Imx183FamilyTiming(Imx183Model model, const TimingInputs& in);

// The shared operation bodies; a friend of each class so that it can read the
// camera fields.
template <class Driver>
struct Imx183FamilyOps;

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
    friend struct Imx183FamilyOps<TQRImx183>;
    template <class D>
    friend TimingInputs GatherTimingInputs(const D&);
    Imx183Model Model() const { return Imx183Model::Imx183; }

    uint8_t startFailed_ = 0;  // the last CamStart or CamStop did not complete
    uint32_t windowRows_ = 0;  // rows the sensor reads, set by CamSizeSet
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
    friend struct Imx183FamilyOps<TQRImx249>;
    template <class D>
    friend TimingInputs GatherTimingInputs(const D&);
    Imx183Model Model() const { return isImx174_ ? Imx183Model::Imx174 : Imx183Model::Imx249; }

    uint8_t startFailed_ = 0;  // the last CamStart or CamStop did not complete
    uint8_t isImx174_ = 0;     // 0x1740 and 0x1741 carry an IMX174
};

}  // namespace tqr

#endif  // TQR_SENSORS_IMX183_FAMILY_H
