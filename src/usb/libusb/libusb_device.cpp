// The libusb backend of the USB access interface: the devices that carry the
// camera vendor ID, control transfers on endpoint 0 and asynchronous bulk-IN
// reads whose completion the waiting thread drives through libusb's event
// handling. No thread of our own is started.
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "usb/trace.h"
#include "usb/usb_device.h"

namespace tqr {
namespace {

using Clock = std::chrono::steady_clock;

// The cameras' vendor ID; which products are supported is the registry's call.
constexpr uint16_t kCameraVendorId = 0xA0A0;
constexpr int kInterface = 0;
constexpr auto kCancelWait = std::chrono::milliseconds(1000);
constexpr auto kControlTimeoutPause = std::chrono::milliseconds(50);

// The process-wide libusb context, created on first use and deliberately never
// torn down (nor its mutex): device objects may still exist while static
// destructors run. A failed initialisation is retried on the next call.
libusb_context* Context() {
    static std::mutex& mutex = *new std::mutex;
    static libusb_context* context = nullptr;
    std::scoped_lock lock(mutex);
    if (context == nullptr) {
        libusb_context* created = nullptr;
        if (libusb_init(&created) == 0) {
            context = created;
        }
    }
    return context;
}

// libusb reads completion flags as plain ints inside its event lock; every
// access of ours goes through atomic_ref.
struct alignas(std::atomic_ref<int>::required_alignment) Flag {
    int value = 0;
};

void FlagStore(Flag& flag, int value) {
    std::atomic_ref<int>(flag.value).store(value, std::memory_order_release);
}
bool FlagIsSet(Flag& flag) {
    return std::atomic_ref<int>(flag.value).load(std::memory_order_acquire) != 0;
}

timeval ToTimeval(Clock::duration left) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    const long long clamped = std::max<long long>(us, 0);
    return timeval{static_cast<time_t>(clamped / 1000000),
                   static_cast<suseconds_t>(clamped % 1000000)};
}

// Handles libusb events on this thread until the flag is set or the deadline
// passes; polls at least once. True when the flag was set.
bool HandleEventsUntil(Flag& flag, Clock::time_point deadline) {
    libusb_context* context = Context();
    for (;;) {
        if (FlagIsSet(flag)) {
            return true;
        }
        if (context == nullptr) {
            return false;
        }
        timeval tv = ToTimeval(deadline - Clock::now());
        const int r = libusb_handle_events_timeout_completed(context, &tv, &flag.value);
        if (FlagIsSet(flag)) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED) {
            // An event-handling error would otherwise spin until the deadline.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

// The auto-reset event of a completion record. Shared with the reads given
// it, so a late callback never writes into a released record.
struct CompletionState {
    Flag signalled;
};

struct InFlight;

// One submitted bulk read. Set up before submission and read after `done`,
// which the callback sets last.
struct TransferState {
    libusb_transfer* transfer = nullptr;
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    std::shared_ptr<CompletionState> completion;
    std::shared_ptr<InFlight> inFlight;
    Flag done{1};  // 1 while not in flight
    int status = LIBUSB_TRANSFER_ERROR;
    int actualLength = 0;

    TransferState() = default;
    TransferState(const TransferState&) = delete;
    TransferState& operator=(const TransferState&) = delete;
    ~TransferState() {
        if (transfer != nullptr) {
            libusb_free_transfer(transfer);
        }
    }
};

// The reads in flight on one device object's bulk-IN pipe. The list keeps each
// read alive until its callback has run, whoever else lets go of it.
struct InFlight {
    std::mutex mutex;
    std::vector<std::shared_ptr<TransferState>> transfers;

    std::shared_ptr<TransferState> Take(const TransferState* state) {
        std::scoped_lock lock(mutex);
        auto it = std::find_if(transfers.begin(), transfers.end(),
                               [state](const auto& s) { return s.get() == state; });
        if (it == transfers.end()) {
            return nullptr;
        }
        std::shared_ptr<TransferState> taken = std::move(*it);
        transfers.erase(it);
        return taken;
    }
};

// Runs inside libusb event handling, on whichever thread drives it.
void LIBUSB_CALL OnTransferDone(libusb_transfer* transfer) {
    auto* state = static_cast<TransferState*>(transfer->user_data);
    // Held to the end of the callback; dropping it may free the transfer,
    // which libusb allows from a callback.
    const std::shared_ptr<TransferState> keep = state->inFlight->Take(state);
    // Once `done` is set the state may carry the next read: nothing of it is
    // touched after that but the completion record taken here.
    CompletionState* completion = state->completion.get();
    state->status = transfer->status;
    state->actualLength = transfer->actual_length;
    FlagStore(state->done, 1);
    FlagStore(completion->signalled, 1);
}

class LibusbCompletion final : public UsbCompletion {
  public:
    explicit LibusbCompletion(std::shared_ptr<CompletionState> state) : state_(std::move(state)) {}
    const std::shared_ptr<CompletionState>& State() const { return state_; }

  private:
    std::shared_ptr<CompletionState> state_;
};

class LibusbTransferContext final : public UsbTransferContext {
  public:
    explicit LibusbTransferContext(std::shared_ptr<TransferState> state)
        : state_(std::move(state)) {}
    // A read still in flight is cancelled and its callback awaited (at most
    // 1000 ms). If it never comes, the in-flight list keeps the transfer alive.
    ~LibusbTransferContext() override {
        if (!FlagIsSet(state_->done)) {
            libusb_cancel_transfer(state_->transfer);
            HandleEventsUntil(state_->done, Clock::now() + kCancelWait);
        }
    }
    TransferState& State() { return *state_; }
    const std::shared_ptr<TransferState>& Shared() const { return state_; }

  private:
    std::shared_ptr<TransferState> state_;
};

// Calls visit(device, descriptor) for each device with the camera vendor ID,
// in libusb's enumeration order, until it returns true. Opens nothing.
template <typename Visit>
void ForEachCameraDevice(Visit&& visit) {
    libusb_context* context = Context();
    if (context == nullptr) {
        return;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0) {
        return;
    }
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != 0 ||
            descriptor.idVendor != kCameraVendorId) {
            continue;
        }
        if (visit(list[i], descriptor)) {
            break;
        }
    }
    libusb_free_device_list(list, 1);
}

// Address of the first bulk-IN endpoint of interface 0, alternate setting 0,
// or -1 when there is none.
int FindBulkInEndpoint(libusb_device* device) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0 &&
        libusb_get_config_descriptor(device, 0, &config) != 0) {
        return -1;
    }
    int found = -1;
    for (int i = 0; i < config->bNumInterfaces && found < 0; ++i) {
        const libusb_interface& interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting && found < 0; ++a) {
            const libusb_interface_descriptor& alt = interface.altsetting[a];
            if (alt.bInterfaceNumber != kInterface || alt.bAlternateSetting != 0) {
                continue;
            }
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN &&
                    (ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK) {
                    found = ep.bEndpointAddress;
                    break;
                }
            }
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

// The product string, at most kUsbTextMax characters; empty when absent.
std::string ProductString(libusb_device_handle* handle, uint8_t index) {
    if (index == 0) {
        return {};
    }
    unsigned char text[kUsbTextMax + 1] = {};
    const int n = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
    if (n <= 0) {
        return {};
    }
    const char* chars = reinterpret_cast<const char*>(text);
    const std::size_t length =
        std::min({static_cast<std::size_t>(n), kUsbTextMax, strnlen(chars, sizeof text)});
    return std::string(chars, length);
}

// "usb:BUS-PORT.PORT...": the physical port chain, stable across re-enumeration.
std::string PortPath(libusb_device* device) {
    uint8_t ports[8] = {};  // USB allows at most 7 tiers below the root
    const int n = libusb_get_port_numbers(device, ports, sizeof ports);
    std::string path = "usb:" + std::to_string(libusb_get_bus_number(device));
    for (int i = 0; i < n; ++i) {
        path += (i == 0 ? '-' : '.');
        path += std::to_string(ports[i]);
    }
    return path.substr(0, kUsbTextMax);
}

class LibusbDevice final : public UsbDevice {
  public:
    // Room for a whole ring of reads up front: submitting then never grows the list.
    LibusbDevice() : inFlight_(std::make_shared<InFlight>()) { inFlight_->transfers.reserve(128); }
    ~LibusbDevice() override { Close(); }

    int DeviceCount() override {
        int count = 0;
        ForEachCameraDevice([&count](libusb_device*, const libusb_device_descriptor&) {
            ++count;
            return false;
        });
        return count;
    }

    std::string PathAt(uint8_t index) override {
        int position = 0;
        std::string path;
        ForEachCameraDevice([&](libusb_device* device, const libusb_device_descriptor&) {
            if (position++ != index) {
                return false;
            }
            path = PortPath(device);
            return true;
        });
        return path;
    }

    bool Open(uint8_t index) override {
        Close();
        int position = 0;
        bool opened = false;
        ForEachCameraDevice([&](libusb_device* device, const libusb_device_descriptor& d) {
            if (position++ != index) {
                return false;
            }
            opened = OpenDevice(device, d);
            return true;
        });
        return opened;
    }

    void Close() override {
        libusb_device_handle* handle = nullptr;
        bool claimed = false;
        bool detached = false;
        {
            std::scoped_lock lock(mutex_);
            if (handle_ == nullptr) {
                return;
            }
            handle = std::exchange(handle_, nullptr);
            gone_.store(false);
            claimed = std::exchange(claimed_, false);
            detached = std::exchange(detached_, false);
            endpoint_ = 0;
            name_.clear();
            path_.clear();
            vendorId_ = productId_ = 0;
            superSpeed_ = false;
        }
        if (!CancelInFlight()) {
            // A read that never called back still refers to the handle: keep it.
            Trace("LibusbDevice::Close", "reads still in flight, handle kept");
            return;
        }
        if (claimed) {
            libusb_release_interface(handle, kInterface);
        }
        if (detached) {
            libusb_attach_kernel_driver(handle, kInterface);
        }
        libusb_close(handle);
    }

    bool IsOpen() const override {
        std::scoped_lock lock(mutex_);
        return handle_ != nullptr;
    }

    bool IsGone() const override { return gone_.load(); }

    std::string Name() const override {
        std::scoped_lock lock(mutex_);
        return name_;
    }
    std::string Path() const override {
        std::scoped_lock lock(mutex_);
        return path_;
    }
    uint16_t VendorId() const override {
        std::scoped_lock lock(mutex_);
        return vendorId_;
    }
    uint16_t ProductId() const override {
        std::scoped_lock lock(mutex_);
        return productId_;
    }
    bool IsSuperSpeed() const override {
        std::scoped_lock lock(mutex_);
        return superSpeed_;
    }

    bool ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                         uint8_t* data, uint16_t length, uint32_t timeoutMs) override {
        libusb_device_handle* handle = Handle();
        if (handle == nullptr || (length > 0 && data == nullptr)) {
            return false;
        }
        // libusb takes 0 as "no limit"; ours is always a limit.
        const unsigned int timeout = std::max<uint32_t>(timeoutMs, 1);
        const int r = libusb_control_transfer(handle, requestType, request, value, index, data,
                                              length, timeout);
        NoteGone(r);
        if (r == LIBUSB_ERROR_TIMEOUT) {
            // libusb has already cancelled the transfer; give the device a moment.
            std::this_thread::sleep_for(kControlTimeoutPause);
            return false;
        }
        if (r < 0) {
            return false;
        }
        if ((requestType & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN && r < length) {
            // Every IN request has a reply of fixed length: a short one carries
            // no value, so it fails rather than passing zeros on as data.
            std::memset(data + r, 0, static_cast<std::size_t>(length - r));
            Trace("LibusbDevice::ControlTransfer", "request 0x%02X answered %d of %u bytes",
                  request, r, static_cast<unsigned>(length));
            return false;
        }
        return true;
    }

    std::unique_ptr<UsbCompletion> CreateCompletion() override {
        try {
            return std::make_unique<LibusbCompletion>(std::make_shared<CompletionState>());
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    void BulkReadBegin(uint8_t* buffer, uint32_t length, UsbCompletion& completion,
                       std::unique_ptr<UsbTransferContext>& context,
                       int& endpointStatus) override {
        endpointStatus = LIBUSB_ERROR_OTHER;
        auto* record = dynamic_cast<LibusbCompletion*>(&completion);
        if (record == nullptr || buffer == nullptr || length == 0 || length > INT_MAX) {
            endpointStatus = LIBUSB_ERROR_INVALID_PARAM;
            return;
        }
        libusb_device_handle* handle = nullptr;
        uint8_t endpoint = 0;
        if (!ClaimForBulk(handle, endpoint)) {
            endpointStatus = LIBUSB_ERROR_BUSY;
            return;
        }
        try {
            // A context of ours whose read has called back carries the next
            // read with its transfer; anything else is released (which cancels
            // a read still in flight) and a new one made.
            auto* ours = dynamic_cast<LibusbTransferContext*>(context.get());
            if (ours == nullptr || !FlagIsSet(ours->State().done) ||
                ours->State().inFlight != inFlight_) {
                context.reset();
                auto state = std::make_shared<TransferState>();
                state->transfer = libusb_alloc_transfer(0);
                if (state->transfer == nullptr) {
                    endpointStatus = LIBUSB_ERROR_NO_MEM;
                    return;
                }
                state->inFlight = inFlight_;
                auto made = std::make_unique<LibusbTransferContext>(std::move(state));
                ours = made.get();
                context = std::move(made);
            }
            const std::shared_ptr<TransferState>& state = ours->Shared();
            state->buffer = buffer;
            state->length = length;
            state->completion = record->State();
            {
                std::scoped_lock lock(inFlight_->mutex);
                inFlight_->transfers.push_back(state);
            }
            libusb_fill_bulk_transfer(state->transfer, handle, endpoint, buffer,
                                      static_cast<int>(length), OnTransferDone, state.get(), 0);
            FlagStore(state->completion->signalled, 0);
            FlagStore(state->done, 0);
            const int r = libusb_submit_transfer(state->transfer);
            NoteGone(r);
            if (r != 0) {
                // Refused, for instance past the usbfs memory limit: no callback
                // will come, so the read leaves the list here.
                inFlight_->Take(state.get());
                FlagStore(state->done, 1);
                Trace("LibusbDevice::BulkReadBegin", "submit failed: %s", libusb_error_name(r));
                endpointStatus = r == LIBUSB_ERROR_NO_MEM ? kBulkStatusNoMemory : r;
                return;
            }
            endpointStatus = 0;
        } catch (const std::bad_alloc&) {
            endpointStatus = LIBUSB_ERROR_NO_MEM;
        }
    }

    bool BulkReadWait(UsbCompletion& completion, uint32_t timeoutMs) override {
        auto* record = dynamic_cast<LibusbCompletion*>(&completion);
        if (record == nullptr) {
            return false;
        }
        Flag& signalled = record->State()->signalled;
        if (!HandleEventsUntil(signalled, Clock::now() + std::chrono::milliseconds(timeoutMs))) {
            return false;
        }
        FlagStore(signalled, 0);  // auto-reset
        return true;
    }

    bool BulkReadFinish(uint8_t* buffer, UsbCompletion&, UsbTransferContext& context,
                        uint32_t& received) override {
        received = 0;
        auto* ours = dynamic_cast<LibusbTransferContext*>(&context);
        if (ours == nullptr) {
            return false;
        }
        TransferState& state = ours->State();
        if (!FlagIsSet(state.done)) {
            return false;  // not finished: releasing the context cancels it
        }
        if (state.status == LIBUSB_TRANSFER_NO_DEVICE) {
            gone_.store(true);
        }
        if (state.actualLength < 0 || static_cast<uint32_t>(state.actualLength) > state.length) {
            // More than was asked for cannot have landed in the buffer: the
            // count is wrong, and so may be the bytes.
            Trace("LibusbDevice::BulkReadFinish", "read of %u bytes reports %d",
                  static_cast<unsigned>(state.length), state.actualLength);
            return false;
        }
        received = static_cast<uint32_t>(state.actualLength);
        if (buffer != nullptr && buffer != state.buffer && received > 0) {
            std::memmove(buffer, state.buffer, received);
        }
        return state.status == LIBUSB_TRANSFER_COMPLETED;
    }

    bool AbortPipe() override { return CancelInFlight(); }

    bool ResetPipe() override {
        libusb_device_handle* handle = nullptr;
        uint8_t endpoint = 0;
        if (!ClaimForBulk(handle, endpoint)) {
            return false;
        }
        const int r = libusb_clear_halt(handle, endpoint);
        NoteGone(r);
        return r == 0;
    }

    bool ResetDevice() override {
        libusb_device_handle* handle = Handle();
        if (handle == nullptr) {
            return false;
        }
        const int r = libusb_reset_device(handle);
        NoteGone(r);
        return r == 0;
    }

  private:
    // A result that says the device has left the bus marks it gone.
    void NoteGone(int result) {
        if (result == LIBUSB_ERROR_NO_DEVICE) {
            gone_.store(true);
        }
    }

    bool OpenDevice(libusb_device* device, const libusb_device_descriptor& descriptor) {
        const int endpoint = FindBulkInEndpoint(device);
        if (endpoint < 0) {
            return false;
        }
        libusb_device_handle* handle = nullptr;
        if (libusb_open(device, &handle) != 0 || handle == nullptr) {
            return false;
        }
        std::string name = ProductString(handle, descriptor.iProduct);
        std::string path = PortPath(device);
        std::scoped_lock lock(mutex_);
        handle_ = handle;
        gone_.store(false);
        endpoint_ = static_cast<uint8_t>(endpoint);
        name_ = std::move(name);
        path_ = std::move(path);
        vendorId_ = descriptor.idVendor;
        productId_ = descriptor.idProduct;
        superSpeed_ = libusb_get_device_speed(device) >= LIBUSB_SPEED_SUPER;
        return true;
    }

    libusb_device_handle* Handle() const {
        std::scoped_lock lock(mutex_);
        return handle_;
    }

    // Claims interface 0, alternate setting 0 on the first bulk use, detaching
    // a bound kernel driver. Handles that never read bulk data never claim.
    bool ClaimForBulk(libusb_device_handle*& handle, uint8_t& endpoint) {
        std::scoped_lock lock(mutex_);
        if (handle_ == nullptr) {
            return false;
        }
        if (!claimed_) {
            if (libusb_kernel_driver_active(handle_, kInterface) == 1) {
                if (libusb_detach_kernel_driver(handle_, kInterface) != 0) {
                    return false;
                }
                detached_ = true;
            }
            const int r = libusb_claim_interface(handle_, kInterface);
            if (r != 0) {
                Trace("LibusbDevice::ClaimForBulk", "claim failed: %s", libusb_error_name(r));
                return false;
            }
            claimed_ = true;
            // Devices with a single alternate setting may stall this request;
            // the kernel then resets the endpoints itself, so it cannot fail us.
            libusb_set_interface_alt_setting(handle_, kInterface, 0);
        }
        handle = handle_;
        endpoint = endpoint_;
        return true;
    }

    // Cancels every read in flight on this pipe and handles events until each
    // callback has run, at most 1000 ms in all. True when none is left.
    bool CancelInFlight() {
        std::vector<std::shared_ptr<TransferState>> pending;
        try {
            std::scoped_lock lock(inFlight_->mutex);
            pending = inFlight_->transfers;
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (const auto& state : pending) {
            libusb_cancel_transfer(state->transfer);
        }
        const Clock::time_point deadline = Clock::now() + kCancelWait;
        bool allDone = true;
        for (const auto& state : pending) {
            allDone = HandleEventsUntil(state->done, deadline) && allDone;
        }
        return allDone;
    }

    // Guards the fields below: identity is read without the caller's locks.
    mutable std::mutex mutex_;
    libusb_device_handle* handle_ = nullptr;
    uint8_t endpoint_ = 0;
    bool claimed_ = false;
    bool detached_ = false;
    std::string name_;
    std::string path_;
    uint16_t vendorId_ = 0;
    uint16_t productId_ = 0;
    bool superSpeed_ = false;
    std::atomic<bool> gone_{false};  // the backend saw the device leave the bus
    const std::shared_ptr<InFlight> inFlight_;
};

}  // namespace

std::unique_ptr<UsbDevice> CreateUsbDevice() { return std::make_unique<LibusbDevice>(); }

}  // namespace tqr
