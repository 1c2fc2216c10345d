// Drivers of the large-format cooled sensors: IMX455, IMX533 and IMX571.
// One driver class per sensor family, derived from the engine; construction
// fills ModelParams from the model table. Every model holds a whole frame in
// its image buffer, reads out normally or in 2x2 and 3x3 hardware bin, offers
// the sensor modes "Normal" (0) and "Low Noise" (1), ends a long exposure
// with a readout pulse that CamWaitReady waits for, and sets part of its gain
// through the auxiliary sensor register path. The operation bodies are shared
// (LargeFormatOps in the source file) and differ in constants, selected by
// each class's model.
#ifndef TQR_SENSORS_LARGE_FORMAT_FAMILY_H
#define TQR_SENSORS_LARGE_FORMAT_FAMILY_H

#include <cstdint>

#include "../engine/tqr_camera.h"
#include "driver_common.h"

namespace tqr {

enum class LargeFormatModel : uint8_t { Imx455, Imx533, Imx571 };

// What the family's timing reads beyond the common inputs.
struct LargeFormatTimingInputs : TimingInputs {
    bool lowNoise = false;  // sensor mode 1 "Low Noise"
    uint32_t longExpThresholdUs = 1000000;
};

// The line length, frame length, shutter and transfer figures of
// CamExpTimeSet for one model: a pure function of the gathered settings.
// shr is the value of the sensor's 16-bit shutter register; vmax is the frame
// length sent to the FPGA (even on the IMX571); expMode is 1 in a long
// exposure, else 0 (the family has no trigger mode).
TimingResult LargeFormatTiming(LargeFormatModel model, const LargeFormatTimingInputs& in);

// The 12-bit gain code for the gain r (0.1 dB) that is left after the
// conversion-gain and auxiliary steps.
uint16_t LargeFormatGainCode(uint32_t remainingGain);

// The IMX533's window start column without hardware bin: startX x softBin
// rounded down to 16 (48 at bin 3), then moved left by that step until the
// window of binning x imageWidth columns fits maxWidth, or to 0.
uint32_t Imx533StartColumn(uint32_t startX, uint32_t softBin, uint32_t binning, uint32_t imageWidth,
                           uint32_t maxWidth);

// The shared operation bodies; a friend of each class so that it can read the
// camera fields.
template <class Driver>
struct LargeFormatOps;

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
    friend struct LargeFormatOps<TQRImx455>;
    template <class D>
    friend TimingInputs GatherTimingInputs(const D&);
    static constexpr LargeFormatModel kModel = LargeFormatModel::Imx455;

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
    friend struct LargeFormatOps<TQRImx533>;
    template <class D>
    friend TimingInputs GatherTimingInputs(const D&);
    static constexpr LargeFormatModel kModel = LargeFormatModel::Imx533;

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
    friend struct LargeFormatOps<TQRImx571>;
    template <class D>
    friend TimingInputs GatherTimingInputs(const D&);
    static constexpr LargeFormatModel kModel = LargeFormatModel::Imx571;

    uint8_t startFailed_ = 0;  // the last CamStart or CamStop did not complete
};

}  // namespace tqr

#endif  // TQR_SENSORS_LARGE_FORMAT_FAMILY_H
