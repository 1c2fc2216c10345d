// The virtual camera backend of the USB access interface.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "bridge_firmware.h"
#include "bus.h"
#include "usb/usb_device.h"

namespace tqr {
namespace {

using sim::Bus;
using sim::CameraState;
using sim::VirtualCamera;

constexpr int kSubmitFailed = -1;

// Completion record: the auto-reset event that the reads given it set, and
// the camera that must be advanced while it is waited on.
class SimCompletion final : public UsbCompletion {
  public:
    const std::shared_ptr<sim::CompletionState>& State() const { return state_; }
    void SetCamera(const std::shared_ptr<VirtualCamera>& camera) {
        std::scoped_lock lock(mutex_);
        camera_ = camera;
    }
    std::shared_ptr<VirtualCamera> Camera() const {
        std::scoped_lock lock(mutex_);
        return camera_.lock();
    }

  private:
    const std::shared_ptr<sim::CompletionState> state_ = std::make_shared<sim::CompletionState>();
    mutable std::mutex mutex_;
    std::weak_ptr<VirtualCamera> camera_;
};

// Context of the reads of one ring slot on one camera, made once and reused.
// Releasing it takes a read still pending off the camera's queue under the
// camera's mutex, so the camera never writes into the buffer afterwards.
class SimTransferContext final : public UsbTransferContext {
  public:
    explicit SimTransferContext(std::shared_ptr<VirtualCamera> camera)
        : camera_(std::move(camera)), read_(std::make_shared<sim::BulkRead>()) {}
    ~SimTransferContext() override {
        camera_->Locked([this](CameraState& s) {
            if (read_->status == sim::ReadStatus::Pending) s.engine.Cancel(*read_);
        });
    }
    VirtualCamera& Camera() const { return *camera_; }
    const sim::BulkRead& Read() const { return *read_; }
    const std::shared_ptr<sim::BulkRead>& Shared() const { return read_; }

  private:
    const std::shared_ptr<VirtualCamera> camera_;
    const std::shared_ptr<sim::BulkRead> read_;
};

class SimUsbDevice final : public UsbDevice {
  public:
    int DeviceCount() override { return Bus::Instance().Count(); }

    std::string PathAt(uint8_t index) override {
        const std::shared_ptr<VirtualCamera> camera = Bus::Instance().At(index);
        if (!camera) return {};
        return camera->Locked([](CameraState& s) { return s.path.substr(0, kUsbTextMax); });
    }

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

    // An unplugged camera stays with the device objects that hold it, marked so.
    bool IsGone() const override {
        const std::shared_ptr<VirtualCamera> camera = Camera();
        return camera && camera->Locked([](CameraState& s) { return !s.plugged; });
    }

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
        try {
            return std::make_unique<SimCompletion>();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    void BulkReadBegin(uint8_t* buffer, uint32_t length, UsbCompletion& completion,
                       std::unique_ptr<UsbTransferContext>& context,
                       int& endpointStatus) override {
        endpointStatus = kSubmitFailed;
        auto* record = dynamic_cast<SimCompletion*>(&completion);
        const std::shared_ptr<VirtualCamera> camera = Camera();
        if (!record || !buffer || length == 0 || !camera) return;
        try {
            auto* ours = dynamic_cast<SimTransferContext*>(context.get());
            if (!ours || &ours->Camera() != camera.get()) {
                context.reset();  // releasing cancels a read it still had queued
                auto made = std::make_unique<SimTransferContext>(camera);
                ours = made.get();
                context = std::move(made);
            }
            record->SetCamera(camera);
            const bool submitted = camera->Locked([&](CameraState& s) {
                sim::BulkRead& read = *ours->Shared();
                if (!s.plugged) return false;
                if (read.status == sim::ReadStatus::Pending) s.engine.Cancel(read);
                read.Prepare(buffer, length, record->State());
                read.completion->signalled.store(false);
                s.engine.Submit(ours->Shared());
                return true;
            });
            if (submitted) endpointStatus = 0;
        } catch (const std::bad_alloc&) {
            context.reset();  // a read left half set up goes with its context
        }
    }

    bool BulkReadWait(UsbCompletion& completion, uint32_t timeoutMs) override {
        auto* record = dynamic_cast<SimCompletion*>(&completion);
        if (!record) return false;
        const sim::Time deadline = sim::Clock::now() + std::chrono::milliseconds(timeoutMs);
        sim::CompletionState& state = *record->State();
        const auto consume = [&state] { return state.signalled.exchange(false); };
        const std::shared_ptr<VirtualCamera> camera = record->Camera();
        if (!camera) return consume();  // never given a read
        return camera->Await(deadline, [&](CameraState&) { return consume(); });
    }

    bool BulkReadFinish(uint8_t* buffer, UsbCompletion&, UsbTransferContext& context,
                        uint32_t& received) override {
        received = 0;
        auto* ours = dynamic_cast<SimTransferContext*>(&context);
        if (!ours) return false;
        return ours->Camera().Locked([&](CameraState&) {
            const sim::BulkRead& read = ours->Read();
            if (read.status == sim::ReadStatus::Pending) return false;  // not finished
            received = std::min(read.received, read.length);
            if (buffer && buffer != read.buffer && received > 0) {
                std::memmove(buffer, read.buffer, received);
            }
            return read.status == sim::ReadStatus::Completed;
        });
    }

    bool AbortPipe() override {
        return OnPlugged([](CameraState& s) { s.engine.AbortPipe(); });
    }
    bool ResetPipe() override {
        return OnPlugged([](CameraState& s) { s.engine.ResetPipe(); });
    }
    // A port reset fails the reads in flight and drops what the pipe held.
    bool ResetDevice() override {
        return OnPlugged([](CameraState& s) { s.engine.ResetPort(); });
    }

  private:
    std::shared_ptr<VirtualCamera> Camera() const {
        std::scoped_lock lock(mutex_);
        return camera_;
    }

    // Runs f on the open camera while it is plugged; false when it is not.
    template <typename F>
    bool OnPlugged(F&& f) {
        const std::shared_ptr<VirtualCamera> camera = Camera();
        return camera && camera->Locked([&](CameraState& s) {
            if (!s.plugged) return false;
            f(s);
            return true;
        });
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
