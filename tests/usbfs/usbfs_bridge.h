// A bridge between usbfs and the virtual camera, for tests: each virtual
// camera plugged here appears to libusb as a USB device of an emulated bus
// (sysfs tree and /dev/bus/usb node faked by umockdev), and the usbfs ioctls
// libusb issues on it are answered by that camera's firmware, FPGA, sensor,
// flash and frame engine. The process must run under umockdev's preload.
#ifndef TQR_TESTS_USBFS_BRIDGE_H
#define TQR_TESTS_USBFS_BRIDGE_H

#include <cstdint>
#include <memory>
#include <string>

namespace tqr::usbfs {

// Answers of a hostile device, each for the next `count` occurrences.
enum class Hostile : int {
    LongName,        // the product string descriptor claims more bytes than it carries
    ShortBulk,       // a bulk read completes with half of what arrived
    LongBulk,        // a bulk read reports more bytes than were asked for
    ShortControlIn,  // a vendor IN request answers one byte fewer than asked
    LongControlIn,   // a vendor IN request answers more than asked (babble)
};

class Bridge {
  public:
    // clientInProcess: libusb runs in this process, so bulk data is written
    // straight into its buffers instead of travelling over umockdev's socket.
    explicit Bridge(bool clientInProcess);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Why the emulated bus cannot run in this process; empty when it can.
    // umockdev answers this once a testbed exists, and keeps its first answer.
    std::string Unavailable() const;

    // Plugs a virtual camera with the camera vendor ID and this product ID
    // (on the virtual bus as well, so the TQRSim* controls reach it) and adds
    // it to the emulated bus at SuperSpeed or high speed. Returns its
    // virtual-camera handle, or -1.
    int Plug(int productId, bool superSpeed = true);
    // Sends the remove uevent, ends the device's URBs (-ESHUTDOWN, then
    // ENODEV for every later ioctl) and removes it.
    bool Unplug(int handle);
    // Unplugs every device still plugged.
    void UnplugAll();

    // Bytes of URBs that may be in flight at once over all devices, as
    // usbfs_memory_mb limits them (and shown in that sysfs file); 0 = no limit.
    void SetMemoryLimit(uint64_t bytes);
    // Bytes one bulk read of `length` bytes counts against the limit.
    static uint64_t UrbCost(uint32_t length);
    // Most bulk reads one device had in flight at once since plug.
    int PeakBulkInFlight(int handle) const;

    bool SetHostile(int handle, Hostile kind, int count);

    struct Impl;  // the testbed and its devices, in the source

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tqr::usbfs

#endif  // TQR_TESTS_USBFS_BRIDGE_H
