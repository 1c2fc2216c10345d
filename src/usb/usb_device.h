// The USB access interface: the operations of a USB access library that the
// transport relies on, and nothing more. Exactly one backend is linked into
// each library (libusb for real cameras, the virtual camera for tests); it
// defines CreateUsbDevice().
#ifndef TQR_USB_USB_DEVICE_H
#define TQR_USB_USB_DEVICE_H

#include <cstdint>
#include <memory>
#include <string>

namespace tqr {

// bmRequestType values of the camera's vendor requests (recipient device).
inline constexpr uint8_t kVendorOut = 0x40;
inline constexpr uint8_t kVendorIn = 0xC0;

// Longest name or path text a backend reports (a terminator makes 256).
inline constexpr std::size_t kUsbTextMax = 255;

// endpointStatus of a bulk read refused for memory (Linux's usbfs memory
// limit): the reads already submitted stay in flight.
inline constexpr int kBulkStatusNoMemory = -12;

// Completion record of one asynchronous bulk read: an auto-reset event that
// the backend signals when the read it was given to finishes.
class UsbCompletion {
  public:
    virtual ~UsbCompletion() = default;
};

// Context of one submitted bulk read. Destroying a context whose read is still
// in flight cancels the read and waits until the backend no longer touches the
// buffer, so a context can always be released safely.
class UsbTransferContext {
  public:
    virtual ~UsbTransferContext() = default;
};

class UsbDevice {
  public:
    virtual ~UsbDevice() = default;

    // Number of devices of the camera interface present now; opens nothing.
    virtual int DeviceCount() = 0;
    // System path of the device at index (0..count-1), as Path() reports it
    // once opened; opens nothing. Empty when there is no such device.
    virtual std::string PathAt(uint8_t index) = 0;
    // Opens the device at index (0..count-1), closing the one open before.
    // True when it was opened and is ready for control and bulk transfers.
    virtual bool Open(uint8_t index) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // True once the open device has left the bus: the backend saw it gone
    // (a request or transfer that found no device). Cleared by Open and Close.
    virtual bool IsGone() const = 0;

    // Identity of the open device; empty or 0 when none is open. Texts are at
    // most kUsbTextMax characters.
    virtual std::string Name() const = 0;
    virtual std::string Path() const = 0;
    virtual uint16_t VendorId() const = 0;
    virtual uint16_t ProductId() const = 0;
    virtual bool IsSuperSpeed() const = 0;

    // Control transfer on endpoint 0. True only when it completed without
    // error within timeoutMs; after a timeout the backend aborts the transfer
    // and pauses 50 ms before returning false.
    virtual bool ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value,
                                 uint16_t index, uint8_t* data, uint16_t length,
                                 uint32_t timeoutMs) = 0;

    // A new completion record, or none when it cannot be created.
    virtual std::unique_ptr<UsbCompletion> CreateCompletion() = 0;
    // Begins an asynchronous read on the first bulk-IN endpoint in context.
    // Contexts are reusable: one this backend made whose read has finished
    // carries the new read, so a ring of reads allocates nothing once each
    // slot has its context; otherwise context is replaced by a new one. A
    // read still in flight in it is cancelled first. endpointStatus is 0 when the read was submitted,
    // non-zero when the submission failed; the context (possibly none on
    // failure) belongs to the caller.
    virtual void BulkReadBegin(uint8_t* buffer, uint32_t length, UsbCompletion& completion,
                               std::unique_ptr<UsbTransferContext>& context,
                               int& endpointStatus) = 0;
    // True when the read given this completion record finished within timeoutMs.
    virtual bool BulkReadWait(UsbCompletion& completion, uint32_t timeoutMs) = 0;
    // Collects a finished read: received = bytes that arrived. The context
    // stays with the caller for the next read; false (read failed, or not
    // finished) means the caller releases it. True when the read succeeded.
    virtual bool BulkReadFinish(uint8_t* buffer, UsbCompletion& completion,
                                UsbTransferContext& context, uint32_t& received) = 0;
    // Cancels every pending read of the bulk-IN pipe (waits at most 1000 ms).
    virtual bool AbortPipe() = 0;
    // Clears the bulk-IN pipe's error state.
    virtual bool ResetPipe() = 0;
    // Resets the device's USB port.
    virtual bool ResetDevice() = 0;
};

// Defined by the linked backend: a device object for the camera interface,
// not opened.
std::unique_ptr<UsbDevice> CreateUsbDevice();

}  // namespace tqr

#endif  // TQR_USB_USB_DEVICE_H
