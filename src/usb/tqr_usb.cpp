// TQRUsb: the device connection and the vendor request wrappers.
#include "tqr_usb.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace tqr {

// Opens and closes one USB device and turns camera operations into control transfers on endpoint
// 0. Each wrapper picks a request code, places its register address, page or direction in the
// index field and passes through VendorRequest, which returns false until UsbOpen has succeeded.
// UsbOpen and UsbClose hold deviceMutex_ and then controlMutex_, so the connection cannot change
// while a request is running.
TQRUsb::TQRUsb() : device_(CreateUsbDevice()) {}

TQRUsb::~TQRUsb() {
    UsbClose();
    // UsbClose takes these same non-recursive mutexes, so it must have returned before they are
    // locked here.
    std::scoped_lock lock(deviceMutex_, controlMutex_);
    device_.reset();
}

bool TQRUsb::UsbOpen() {
    std::lock_guard device(deviceMutex_);
    std::lock_guard control(controlMutex_);
    // Opening again succeeds without touching the device, so a changed usbIndex_ takes effect only
    // after UsbClose.
    if (connected_.load()) {
        return true;
    }
    if (!device_ || device_->DeviceCount() == 0) {
        return false;
    }
    const int index = usbIndex_.load();
    // usbIndex_ starts at -1, so opening fails until SetUsbIndex has supplied an index.
    if (index < 0) {
        return false;
    }
    // The access layer takes an 8-bit index.
    connected_.store(device_->Open(static_cast<uint8_t>(index)));
    return connected_.load();
}

void TQRUsb::UsbClose() {
    std::lock_guard device(deviceMutex_);
    std::lock_guard control(controlMutex_);
    if (connected_.load()) {
        device_->Close();
        connected_.store(false);
    }
}

// The connected_ test comes first so that device_ is queried only after a successful open. A lost
// device still counts as connected until UsbClose.
bool TQRUsb::DeviceGone() const { return connected_.load() && device_->IsGone(); }

namespace {

// Copies at most kUsbTextMax characters and a terminator into a buffer of size bytes.
bool CopyBoundedText(const std::string& text, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) {
        return false;
    }
    // The zero-size check above keeps size - 1 from wrapping. A 300-character text is cut to 63
    // characters for a 64-byte buffer and to 255 for a 512-byte one, and the call still returns
    // true.
    const std::size_t n = std::min({text.size(), kUsbTextMax, size - 1});
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return true;
}

}  // namespace

bool TQRUsb::UsbDeviceName(char* buffer, std::size_t size) const {
    if (!connected_.load()) {
        return false;
    }
    return CopyBoundedText(device_->Name(), buffer, size);
}

bool TQRUsb::UsbDevicePath(char* buffer, std::size_t size) const {
    if (!connected_.load()) {
        return false;
    }
    return CopyBoundedText(device_->Path(), buffer, size);
}

bool TQRUsb::UsbIds(uint32_t& productId, uint32_t& vendorId) const {
    if (!connected_.load()) {
        return false;
    }
    productId = device_->ProductId();
    vendorId = device_->VendorId();
    return true;
}

bool TQRUsb::UsbIsSuperSpeed() const {
    if (!connected_.load()) {
        return false;
    }
    return device_->IsSuperSpeed();
}

bool TQRUsb::VendorRequest(Request code, uint16_t value, uint16_t index, bool isIn,
                           uint8_t* buffer, uint16_t length) {
    // Locked before the connection check, so UsbClose cannot close the device between the check
    // and the transfer.
    std::lock_guard control(controlMutex_);
    if (!connected_.load()) {
        return false;
    }
    return device_->ControlTransfer(isIn ? kVendorIn : kVendorOut, static_cast<uint8_t>(code),
                                    value, index, length == 0 ? nullptr : buffer, length,
                                    kControlTimeoutMs);
}

bool TQRUsb::StreamSet(bool on) {
    return VendorRequest(Request::StreamSet, on ? 1 : 0, 0, false, nullptr, 0);
}

bool TQRUsb::FirmwareVersionRead(uint8_t& version) {
    // Reading into a local leaves the caller's version unchanged when the request fails.
    uint8_t byte = 0;
    if (!VendorRequest(Request::FirmwareVersionRead, 0, 0, true, &byte, 1)) {
        return false;
    }
    version = byte;
    return true;
}

bool TQRUsb::SerialNumberRead(uint8_t* buffer) {
    return VendorRequest(Request::SerialNumberRead, 0, 0, true, buffer, 20);
}

bool TQRUsb::GuidePulseSet(uint8_t direction, bool on) {
    // Directions 0 to 4 pass; 5 and above are refused before any transfer.
    if (direction > 4) {
        return false;
    }
    return VendorRequest(Request::GuidePulseSet, on ? 1 : 0, direction, false, nullptr, 0);
}

bool TQRUsb::GuideStateRead(uint8_t& state) {
    return VendorRequest(Request::GuideStateRead, 0, 0, true, &state, 1);
}

bool TQRUsb::TempHumidityRead(uint8_t* buffer) {
    return VendorRequest(Request::TempHumidityRead, 0, 0, true, buffer, 8);
}

bool TQRUsb::SensorRegWrite(uint16_t address, uint16_t value) {
    return VendorRequest(Request::SensorRegWrite, value, address, false, nullptr, 0);
}

bool TQRUsb::SensorRegBurstWrite(uint16_t address, const uint8_t* bytes, uint16_t count) {
    // OUT transfers only read the buffer.
    return VendorRequest(Request::SensorRegBurstWrite, 0, address, false,
                         const_cast<uint8_t*>(bytes), count);
}

bool TQRUsb::SensorRegRead(uint16_t address, uint8_t* buffer, uint16_t count) {
    return VendorRequest(Request::SensorRegRead, 0, address, true, buffer, count);
}

bool TQRUsb::SensorRegWriteAux(uint16_t address, uint8_t value) {
    // The subtraction wraps at 16 bits: 0x2010 is sent as 0x0010 and 0x1000 as 0xF000, and adding
    // the offset back modulo 65536 restores either address.
    return VendorRequest(Request::SensorRegWriteAux, value,
                         static_cast<uint16_t>(address - kSensorAuxOffset), false, nullptr, 0);
}

bool TQRUsb::FpgaRegWrite(uint8_t reg, uint8_t value) {
    // Writing register 4 or 6 this way leaves its host shadow copy unchanged.
    return VendorRequest(Request::FpgaRegWrite, value, reg, false, nullptr, 0);
}

bool TQRUsb::FpgaRegBurstWrite(uint8_t reg, const uint8_t* bytes, uint16_t count) {
    return VendorRequest(Request::FpgaRegBurstWrite, 0, reg, false, const_cast<uint8_t*>(bytes),
                         count);
}

bool TQRUsb::FpgaRegRead(uint8_t reg, uint8_t* buffer, uint16_t count) {
    return VendorRequest(Request::FpgaRegRead, 0, reg, true, buffer, count);
}

bool TQRUsb::FlashRead(uint16_t page, uint8_t* buffer, uint16_t count) {
    // The index carries a page number, not a byte address: with 256-byte pages, 0x42000 is page
    // 0x420.
    return VendorRequest(Request::FlashRead, 0, page, true, buffer, count);
}

}  // namespace tqr
