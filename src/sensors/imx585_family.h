// Drivers of the IMX585 family: IMX585, IMX662, IMX664 and IMX678.
// One driver class per sensor, derived from the engine; construction fills
// ModelParams from the model table. The four share one register map and run
// the sensor as a slave of the FPGA's line and frame timing; their operation
// bodies are shared (Imx585FamilyOps in the source file) and differ in
// constants, selected by each class's model.
#ifndef TQR_SENSORS_IMX585_FAMILY_H
#define TQR_SENSORS_IMX585_FAMILY_H

#include <cstdint>

#include "../engine/tqr_camera.h"
#include "driver_common.h"

namespace tqr {

enum class Imx585Model : uint8_t { Imx585, Imx662, Imx664, Imx678 };

// The line length, frame length, shutter and transfer figures of
// CamExpTimeSet for one model: a pure function of the gathered settings.
TimingResult Imx585FamilyTiming(Imx585Model model, const TimingInputs& in);

// The shared operation bodies; a friend of each class so that it can read the
// camera fields.
template <class Driver>
struct Imx585FamilyOps;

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
    friend struct Imx585FamilyOps<TQRImx585>;
    template <class D>
    friend TimingInputs GatherTimingInputs(const D&);
    static constexpr Imx585Model kModel = Imx585Model::Imx585;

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
    friend struct Imx585FamilyOps<TQRImx662>;
    template <class D>
    friend TimingInputs GatherTimingInputs(const D&);
    static constexpr Imx585Model kModel = Imx585Model::Imx662;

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
    friend struct Imx585FamilyOps<TQRImx664>;
    template <class D>
    friend TimingInputs GatherTimingInputs(const D&);
    static constexpr Imx585Model kModel = Imx585Model::Imx664;

    uint8_t startFailed_ = 0;    // the last CamStart or CamStop did not complete
    uint32_t windowWidth_ = 0;   // sensor columns, set by CamSizeSet
    uint32_t windowHeight_ = 0;  // sensor rows, set by CamSizeSet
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
    friend struct Imx585FamilyOps<TQRImx678>;
    template <class D>
    friend TimingInputs GatherTimingInputs(const D&);
    static constexpr Imx585Model kModel = Imx585Model::Imx678;

    uint8_t startFailed_ = 0;    // the last CamStart or CamStop did not complete
    uint32_t windowWidth_ = 0;   // sensor columns, set by CamSizeSet
    uint32_t windowHeight_ = 0;  // sensor rows, set by CamSizeSet
};

}  // namespace tqr

#endif  // TQR_SENSORS_IMX585_FAMILY_H
