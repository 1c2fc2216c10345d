// Drivers of the IMX178, IMX224, IMX462 (and IMX290) and IMX464 models.
// One driver class per sensor family, derived from the engine; construction
// fills ModelParams from the model table. The four sensors share an earlier
// register layout and run as slaves of the FPGA's line and frame timing; their
// operation bodies are shared (Imx178FamilyOps in the source file) and differ
// in constants and in the steps that really differ, selected by each class's
// model. None of them bins in hardware.
#ifndef TQR_SENSORS_IMX178_FAMILY_H
#define TQR_SENSORS_IMX178_FAMILY_H

#include <cstdint>

#include "../engine/tqr_camera.h"
#include "driver_common.h"

namespace tqr {

enum class Imx178Model : uint8_t { Imx178, Imx224, Imx462, Imx464 };

// The line length, frame length, shutter and transfer figures of
// CamExpTimeSet for one model: a pure function of the gathered settings.
TimingResult Imx178FamilyTiming(Imx178Model model, const TimingInputs& in);

// The shared operation bodies; a friend of each class so that it can read the
// camera fields.
template <class Driver>
struct Imx178FamilyOps;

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
    friend struct Imx178FamilyOps<TQRImx178>;
    template <class D>
    friend TimingInputs GatherTimingInputs(const D&);
    static constexpr Imx178Model kModel = Imx178Model::Imx178;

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
    friend struct Imx178FamilyOps<TQRImx224>;
    template <class D>
    friend TimingInputs GatherTimingInputs(const D&);
    static constexpr Imx178Model kModel = Imx178Model::Imx224;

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
    friend struct Imx178FamilyOps<TQRImx462>;
    template <class D>
    friend TimingInputs GatherTimingInputs(const D&);
    static constexpr Imx178Model kModel = Imx178Model::Imx462;

    uint8_t startFailed_ = 0;  // the last CamStart or CamStop did not complete
    uint8_t bitModeBits_ = 0;  // 1 while the output is 16-bit; part of 0x3009
    uint8_t hcgBits_ = 0;      // 0x10 while high conversion gain is on; part of 0x3009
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
    friend struct Imx178FamilyOps<TQRImx464>;
    template <class D>
    friend TimingInputs GatherTimingInputs(const D&);
    static constexpr Imx178Model kModel = Imx178Model::Imx464;

    uint8_t startFailed_ = 0;    // the last CamStart or CamStop did not complete
    uint32_t windowStartX_ = 0;  // sensor window start before alignment
    uint32_t windowStartY_ = 0;
    uint32_t windowWidth_ = 0;  // sensor window size, set by CamSizeSet
    uint32_t windowHeight_ = 0;
};

}  // namespace tqr

#endif  // TQR_SENSORS_IMX178_FAMILY_H
