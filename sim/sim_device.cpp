// The virtual camera backend of the USB access interface.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "bridge_firmware.h"
#include "bus.h"
#include "usb/usb_device.h"

namespace tqr {
namespace {

using sim::Bus;
using sim::CameraState;
using sim::VirtualCamera;

// Auto-reset event that a finished bulk read signals.
class SimCompletion final : public UsbCompletion {
  public:
    void Signal() {
        {
            std::scoped_lock lock(mutex_);
            signalled_ = true;
        }
        changed_.notify_all();
    }
    // True, consuming the signal, when it came within timeoutMs.
    bool Wait(uint32_t timeoutMs) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this] { return signalled_; })) {
            return false;
        }
        signalled_ = false;
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_ = false;
};

class SimUsbDevice final : public UsbDevice {
  public:
    int DeviceCount() override { return Bus::Instance().Count(); }

    bool Open(uint8_t index) override {
        Close();
        std::shared_ptr<VirtualCamera> camera = Bus::Instance().At(index);
        if (!camera) return false;
        const bool opened = camera->Locked([](CameraState& s) {
            if (!s.plugged || s.ConsumeFault(sim::Fault::OpenFail)) return false;
            ++s.openCount;
            return true;
        });
        if (!opened) return false;
        std::scoped_lock lock(mutex_);
        camera_ = std::move(camera);
        return true;
    }

    void Close() override {
        std::scoped_lock lock(mutex_);
        camera_.reset();
    }

    bool IsOpen() const override { return Camera() != nullptr; }

    std::string Name() const override {
        return Identity<std::string>([](CameraState& s) { return s.name.substr(0, kUsbTextMax); });
    }
    std::string Path() const override {
        return Identity<std::string>([](CameraState& s) { return s.path.substr(0, kUsbTextMax); });
    }
    uint16_t VendorId() const override {
        return Identity<uint16_t>([](CameraState& s) { return s.vendorId; });
    }
    uint16_t ProductId() const override {
        return Identity<uint16_t>([](CameraState& s) { return s.productId; });
    }
    bool IsSuperSpeed() const override {
        return Identity<bool>([](CameraState& s) { return s.superSpeed; });
    }

    bool ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                         uint8_t* data, uint16_t length, uint32_t) override {
        const std::shared_ptr<VirtualCamera> camera = Camera();
        if (!camera) return false;
        const sim::SetupPacket setup{requestType, request, value, index, length};
        try {
            return camera->Locked([&](CameraState& s) {
                return s.plugged && sim::ExecuteVendorRequest(s, setup, data);
            });
        } catch (...) {  // a failed allocation in the sensor log: the request fails
            return false;
        }
    }

    std::unique_ptr<UsbCompletion> CreateCompletion() override {
        return std::make_unique<SimCompletion>();
    }

    // No frame engine yet: every submission is refused, as a device that cannot
    // take the read would refuse it.
    std::unique_ptr<UsbTransferContext> BulkReadBegin(uint8_t*, uint32_t, UsbCompletion&,
                                                      int& endpointStatus) override {
        endpointStatus = -1;
        return nullptr;
    }

    bool BulkReadWait(UsbCompletion& completion, uint32_t timeoutMs) override {
        auto* simCompletion = dynamic_cast<SimCompletion*>(&completion);
        return simCompletion && simCompletion->Wait(timeoutMs);
    }

    bool BulkReadFinish(uint8_t*, UsbCompletion&, std::unique_ptr<UsbTransferContext>,
                        uint32_t& received) override {
        received = 0;
        return false;
    }

    // Nothing is ever in flight yet, so these only need the device present.
    bool AbortPipe() override { return Connected(); }
    bool ResetPipe() override { return Connected(); }
    bool ResetDevice() override { return Connected(); }

  private:
    std::shared_ptr<VirtualCamera> Camera() const {
        std::scoped_lock lock(mutex_);
        return camera_;
    }

    bool Connected() const {
        const std::shared_ptr<VirtualCamera> camera = Camera();
        return camera && camera->Locked([](CameraState& s) { return s.plugged; });
    }

    // A value of the open camera's identity; the empty value when none is open.
    template <typename T, typename F>
    T Identity(F&& read) const {
        const std::shared_ptr<VirtualCamera> camera = Camera();
        return camera ? camera->Locked(std::forward<F>(read)) : T{};
    }

    // Open and Close replace the camera while other threads may transfer.
    mutable std::mutex mutex_;
    std::shared_ptr<VirtualCamera> camera_;
};

}  // namespace

std::unique_ptr<UsbDevice> CreateUsbDevice() { return std::make_unique<SimUsbDevice>(); }

}  // namespace tqr
