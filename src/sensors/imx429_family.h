// Drivers of the IMX429, IMX432 and IMX568 models: global-shutter sensors
// that share one register layout (hold 0x3034, 24-bit shutter at 0x3240,
// window size 0x3524/0x3526, start 0x3520/0x3522, gain in 0.1 dB at 0x3514).
// One driver class per sensor, derived from the engine; construction fills
// ModelParams from the model table. The operation bodies are shared
// (Imx429FamilyOps in the source file) and differ in constants selected by
// each class's model. The sensors run as slaves of the FPGA's line and frame
// timing, as the IMX585 family does.
#ifndef TQR_SENSORS_IMX429_FAMILY_H
#define TQR_SENSORS_IMX429_FAMILY_H

#include <cstdint>

#include "../engine/tqr_camera.h"
#include "driver_common.h"

namespace tqr {

enum class Imx429Model : uint8_t { Imx429, Imx432, Imx568 };

// Driver state that the timing reads besides the camera settings (the IMX568
// window height goes in TimingInputs::windowHeight).
struct Imx429FamilyState {
    uint32_t extraLines = 0;    // IMX568
    uint32_t shutterFloor = 0;  // IMX568: shutter lower limit minus 4
    bool highGainMode = false;  // IMX432
};

// CamExpTimeSet's figures with the family's extra registers.
struct Imx429FamilyTimingResult {
    TimingResult timing;
    uint8_t readoutSetting = 0;  // IMX432: 0x3221 and 0x3225 (22 slow, 32 fast); else 0
    uint16_t lineClocks = 0;     // IMX568: 0x30D8, the line length in sensor clocks
};

// The line length, frame length, shutter and transfer figures of
// CamExpTimeSet for one model: a pure function of the gathered settings.
Imx429FamilyTimingResult Imx429FamilyTiming(Imx429Model model, const TimingInputs& in,
                                            const Imx429FamilyState& state);

// The shared operation bodies; a friend of each class so that it can read the
// camera fields.
template <class Driver>
struct Imx429FamilyOps;

class TQRImx429 final : public TQRCamera {
  public:
    TQRImx429(int deviceEnumIndex, uint16_t productId);
    ~TQRImx429() override;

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
    friend struct Imx429FamilyOps<TQRImx429>;
    template <class D>
    friend TimingInputs GatherTimingInputs(const D&);
    static constexpr Imx429Model kModel = Imx429Model::Imx429;

    uint8_t startFailed_ = 0;  // the last CamStart or CamStop did not complete
};

class TQRImx432 final : public TQRCamera {
  public:
    TQRImx432(int deviceEnumIndex, uint16_t productId);
    ~TQRImx432() override;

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
    friend struct Imx429FamilyOps<TQRImx432>;
    template <class D>
    friend TimingInputs GatherTimingInputs(const D&);
    static constexpr Imx429Model kModel = Imx429Model::Imx432;

    uint8_t startFailed_ = 0;   // the last CamStart or CamStop did not complete
    uint8_t highGainMode_ = 0;  // the last gain was 321 or more: slow readout setting
};

class TQRImx568 final : public TQRCamera {
  public:
    TQRImx568(int deviceEnumIndex, uint16_t productId);
    ~TQRImx568() override;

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
    friend struct Imx429FamilyOps<TQRImx568>;
    template <class D>
    friend TimingInputs GatherTimingInputs(const D&);
    static constexpr Imx429Model kModel = Imx429Model::Imx568;

    uint8_t startFailed_ = 0;    // the last CamStart or CamStop did not complete
    uint32_t windowWidth_ = 0;   // sensor columns, a multiple of 8, set by CamSizeSet
    uint32_t windowHeight_ = 0;  // sensor rows, a multiple of 8, set by CamSizeSet
    uint32_t extraLines_ = 0;    // lines added to the window for the base frame length
    uint32_t shutterFloor_ = 0;  // the shutter's lower limit minus 4
};

}  // namespace tqr

#endif  // TQR_SENSORS_IMX429_FAMILY_H
