// Driver of the IMX294 (0x2944, colour) and IMX492 (0x2945, mono) models.
// One class serves both: they share one register layout and branch on the
// product ID. The IMX294 always reads out in the sensor's binned-pixel
// arrangement; the IMX492 reads out at full resolution, or binned when the
// sensor bins 2x2 (hardBin 2). The sensor runs as a slave of the FPGA's line
// and frame timing; the window is set by first and last column and a row count.
#ifndef TQR_SENSORS_IMX294_H
#define TQR_SENSORS_IMX294_H

#include <cstdint>

#include "../engine/tqr_camera.h"
#include "driver_common.h"

namespace tqr {

// CamExpTimeSet's figures for one readout: the shared timing results plus
// the frame extension and the line length in 72 MHz clocks.
struct Imx294TimingResult {
    TimingResult timing;
    uint32_t frameExtension = 0;  // X = V - base frame length: 0, or 5 to 0xFFFF
    uint32_t lineClocks = 0;      // line time x 72, at most 0xFFFF
};

// The line length, frame length, shutter and transfer figures for the
// gathered settings (in.windowHeight = windowRows): a pure function.
Imx294TimingResult Imx294Timing(bool binnedReadout, const TimingInputs& in);

// Rows the sensor reads for a window: soft bin x image height, rounded up to
// a multiple of 4.
uint32_t Imx294WindowRows(uint32_t softBin, uint32_t imageHeight);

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
    template <class D>
    friend TimingInputs GatherTimingInputs(const D&);

    bool IsImx492() const;
    // The IMX294, or the IMX492 with the sensor's 2x2 bin.
    bool BinnedReadout() const;

    uint8_t startFailed_ = 0;     // the last CamStart or CamStop did not complete
    uint32_t windowRows_ = 0;     // rows read by the sensor, a multiple of 4
    uint8_t binTableLoaded_ = 0;  // an IMX492 holds the binned-readout register set
};

}  // namespace tqr

#endif  // TQR_SENSORS_IMX294_H
