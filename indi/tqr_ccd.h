// One INDI camera device over one camera of the SDK.
#ifndef INDI_TQR_CCD_H
#define INDI_TQR_CCD_H

#include <indiccd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fits_writer.h"
#include "library.h"

namespace tqrindi {

// What the FITS header of one frame records, taken when the exposure starts
// (the times, exposure, gain, offset, cooler target and geometry) and when
// the frame is published (identity, sensor temperature, frame number): the
// record tqrcap writes its FITS keywords from.
using FrameRecord = tqrcap::FrameInfo;

class TqrCcd : public INDI::CCD {
  public:
    TqrCcd(const Library& library, const std::string& name);
    ~TqrCcd() override;

    // The camera behind the device: attached when discovery finds it, detached
    // when it is gone (the device stays, disconnected, for a re-plug).
    void Attach(const TQRCameraProperties& props, int simHandle);
    void Detach();
    bool IsAttached() const { return cameraId_ >= 0; }
    const std::string& Path() const { return path_; }
    const std::string& Model() const { return model_; }
    int SimHandle() const { return simHandle_; }

    const char* getDefaultName() override { return name_.c_str(); }
    bool initProperties() override;
    bool updateProperties() override;
    void ISGetProperties(const char* dev) override;
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[],
                     int n) override;
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[],
                     int n) override;

  protected:
    bool Connect() override;
    bool Disconnect() override;
    void TimerHit() override;

    bool StartExposure(float duration) override;
    bool AbortExposure() override;
    bool UpdateCCDFrame(int x, int y, int w, int h) override;
    bool UpdateCCDBin(int hor, int ver) override;
    bool SetCaptureFormat(uint8_t index) override;
    int SetTemperature(double temperature) override;
    void checkTemperatureTarget() override;
    bool StartStreaming() override;
    bool StopStreaming() override;
    void addFITSKeywords(INDI::CCDChip* chip) override;

    IPState GuideNorth(uint32_t ms) override;
    IPState GuideSouth(uint32_t ms) override;
    IPState GuideEast(uint32_t ms) override;
    IPState GuideWest(uint32_t ms) override;

  private:
    struct ConfigProperty;
    // One guide axis: the line of its running pulse and the timer that ends it.
    struct Pulse {
        TqrCcd* owner = nullptr;
        INDI_EQ_AXIS axis = AXIS_DE;
        TQRConfig line = CfgGuideNorth;
        int timer = -1;
    };

    // Camera calls that report failure to the client as an error message.
    bool Check(TQRResult result, const char* what);
    bool SetItem(TQRConfig id, double value, const char* what);
    std::optional<double> GetItem(TQRConfig id);

    void BuildConfigProperties();
    void DefineCameraProperties();
    void DeleteCameraProperties();
    bool HandleConfigNumber(ConfigProperty& item, double value);
    bool HandleConfigSwitch(ConfigProperty& item, ISState* states, char* names[], int n);
    void RefreshConfig(ConfigProperty& item);
    void RefreshFlips();
    void RefreshSensorMode();
    void RefreshCooler();

    // Geometry and format as the camera holds them, copied into the CCD chip.
    bool ReadGeometry();
    TQRBayerPattern StoredBayer() const;
    void UpdateFormatCapabilities();
    uint32_t FrameBytes() const;

    bool StopCapture(const char* what);

    // The worker thread waits in the library for frames and publishes them.
    void StartWorker(bool streaming, std::chrono::steady_clock::time_point deadline);
    void StopWorker();
    void WorkerLoop(bool streaming, uint64_t generation,
                    std::chrono::steady_clock::time_point deadline);
    void PublishExposure(const std::vector<unsigned char>& frame);
    void PublishStream(const std::vector<unsigned char>& frame);
    void FailExposure(const std::string& why);

    IPState StartPulse(TQRConfig line, uint32_t ms, Pulse& slot);
    static void PulseEnded(void* context);
    void PollGuideLines();
    static void GuideLinePoll(void* context);

    const Library& library_;
    std::string name_;
    std::string model_;
    std::string path_;
    int cameraId_ = -1;
    int simHandle_ = -1;
    TQRCameraProperties props_{};
    std::vector<TQRImgFormat> formats_;  // capture format index -> library format

    std::vector<std::unique_ptr<ConfigProperty>> configs_;
    bool hasFlips_ = false;
    ISwitch flipS_[4]{};
    ISwitchVectorProperty flipSP_{};
    static constexpr int kMaxSensorModes = 8;
    int sensorModes_ = 0;
    ISwitch modeS_[kMaxSensorModes]{};
    ISwitchVectorProperty modeSP_{};
    ISwitch coolerS_[2]{};
    ISwitchVectorProperty coolerSP_{};
    INumber coolerPowerN_[1]{};
    INumberVectorProperty coolerPowerNP_{};
    ISwitch simPlugS_[2]{};
    ISwitchVectorProperty simPlugSP_{};
    ILight simLinesL_[4]{};
    ILightVectorProperty simLinesLP_{};
    bool simPropertiesDefined_ = false;
    int guidePollTimer_ = -1;
    int lastGuideLines_ = -1;

    Pulse pulseNS_;
    Pulse pulseWE_;

    int pollTimer_ = -1;
    FrameRecord pending_;    // the geometry now, and the exposure under way
    FrameRecord published_;  // the frame in the chip's buffer; guarded by ccdBufferLock
    int frameNumber_ = 0;
    std::optional<double> targetC_;

    std::thread worker_;
    bool workerRunning_ = false;
    std::atomic<uint64_t> generation_{0};
    std::condition_variable workerDone_;
};

}  // namespace tqrindi

#endif  // INDI_TQR_CCD_H
