/*
 * Presents virtual cameras to libusb as usbfs devices: each camera plugged into sim::Bus gets a
 * device node and sysfs entry in a umockdev testbed, and ioctls on that node arrive in one
 * handler. Submitted URBs wait in a per-device queue until the client reaps them. Control URBs are
 * answered during submit, while bulk reads go to the camera's frame engine and are polled at reap.
 * The handler holds the device's mutex for the whole ioctl and enters the camera's Locked from
 * inside it. An unplugged device is marked gone but kept until the bridge is destroyed, so its
 * URBs can still be reaped.
 */
#include "usbfs_bridge.h"

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bridge_firmware.h"
#include "bus.h"
#include "virtual_camera.h"

namespace tqr::usbfs {
namespace {

constexpr uint16_t kVendorId = 0xA0A0;
// Bit 7 marks the IN direction and the low bits give endpoint 1. The configuration descriptor
// announces this address and Submit accepts no other for bulk.
constexpr uint8_t kBulkIn = 0x81;
constexpr int kBus = 1;
constexpr uint8_t kDescriptorDevice = 1;
constexpr uint8_t kDescriptorConfig = 2;
constexpr uint8_t kDescriptorString = 3;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kStandardIn = 0x80;
constexpr uint8_t kTypeMask = 0x60;
constexpr uint8_t kTypeVendor = 0x40;
// String indices announced in the device descriptor; RunControl answers the same two, so both
// places must agree.
constexpr uint8_t kIProduct = 2;
constexpr uint8_t kISerial = 3;
constexpr std::size_t kSetupBytes = 8;
// What usbfs adds to a URB's buffer when it counts it against its limit.
constexpr uint64_t kUrbOverhead = 512;

// USB sends multi-byte fields low byte first: 0x0300 is stored as 00 03.
void PutLe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Device descriptor, then the configuration: interface 0 with bulk IN 0x81
// (and its SuperSpeed companion at SuperSpeed).
std::vector<uint8_t> DeviceDescriptor(uint16_t productId, bool superSpeed) {
    std::vector<uint8_t> d{18, kDescriptorDevice};
    PutLe16(d, 0x0300);  // bcdUSB
    // The last byte is endpoint 0's packet size, which SuperSpeed gives as a power of two (9 means
    // 512) and high speed as a plain 64.
    d.insert(d.end(), {0, 0, 0, superSpeed ? uint8_t{9} : uint8_t{64}});
    PutLe16(d, kVendorId);
    PutLe16(d, productId);
    PutLe16(d, 0x0100);                              // bcdDevice
    d.insert(d.end(), {0, kIProduct, kISerial, 1});  // no manufacturer string
    return d;
}

std::vector<uint8_t> ConfigDescriptor(bool superSpeed) {
    // Must equal the bytes appended below, since hosts size their second read by it: 9 + 9 + 7 =
    // 25, plus 6 for the companion = 31.
    const uint16_t total = superSpeed ? 31 : 25;
    std::vector<uint8_t> d{9, kDescriptorConfig};
    PutLe16(d, total);
    // One interface, configuration value 1, no configuration string, bus powered. The value
    // matches the bConfigurationValue attribute that Plug writes to sysfs.
    d.insert(d.end(), {1, 1, 0, 0x80, 50});
    d.insert(d.end(), {9, 4, 0, 0, 1, 0xFF, 0, 0, 0});  // interface 0, vendor class
    d.insert(d.end(), {7, 5, kBulkIn, 2});
    PutLe16(d, superSpeed ? 1024 : 512);
    d.push_back(0);
    if (superSpeed) d.insert(d.end(), {6, 0x30, 15, 0, 0, 0});  // companion: burst 16
    return d;
}

// A string descriptor of text (at most 126 characters fit).
std::vector<uint8_t> StringDescriptor(const std::string& text, bool claimMore) {
    // The length field is a single byte: 126 characters give 2 + 252 = 254, while 127 would give
    // 256 and wrap to 0.
    const std::size_t n = std::min<std::size_t>(text.size(), 126);
    std::vector<uint8_t> d{static_cast<uint8_t>(2 + 2 * n), kDescriptorString};
    // Each byte of the text is widened to one UTF-16 unit, which is right for plain ASCII names
    // and serials.
    for (std::size_t i = 0; i < n; ++i) PutLe16(d, static_cast<uint8_t>(text[i]));
    if (claimMore) d[0] = 255;  // more than the descriptor carries
    return d;
}

// The form umockdev takes for binary attributes: bytes 0x12 and 0x01 become "1201".
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// One URB libusb submitted and has not reaped yet.
struct Urb {
    UMockdevIoctlData* data = nullptr;    // the usbdevfs_urb, resolved at submit
    UMockdevIoctlData* buffer = nullptr;  // control URBs: their buffer, resolved at submit
    const void* client = nullptr;         // the connection (one per open) that submitted it
    bool control = false;
    // What Submit added to the bridge's used total; Retire gives it back and sets it to 0.
    uint64_t cost = 0;
    // Bulk: the read the frame engine fills; control: done at submit.
    std::shared_ptr<sim::BulkRead> read;
    // The frame engine writes here through a raw pointer. Moving the Urb into the queue keeps that
    // pointer valid, because a moved vector keeps its heap block; resizing it later would not.
    std::vector<uint8_t> staging;
    bool done = false;
    int status = 0;
    int actualLength = 0;
};

}  // namespace

// One emulated device: its node, its ioctl handler and its URBs.
struct Device {
    Bridge::Impl* bridge = nullptr;
    int handle = -1;
    std::shared_ptr<sim::VirtualCamera> camera;
    std::string syspath;
    std::string devnode;
    bool superSpeed = true;
    // Its signal carries a raw pointer to this Device, so the Device must outlive the attachment
    // to the node.
    UMockdevIoctlBase* handler = nullptr;

    std::mutex mutex;  // the fields below; ioctls arrive on umockdev's thread
    // Set once by Unplug and not cleared again.
    bool gone = false;
    std::deque<Urb> urbs;  // in submission order
    // Counts bulk URBs from submit until they are retired, so finished ones that wait to be reaped
    // are included.
    int bulkInFlight = 0;
    int peakBulkInFlight = 0;
    // How many more times each kind of misbehaviour is to happen, indexed by Hostile.
    std::array<int, 5> hostile{};
};

struct Bridge::Impl {
    bool clientInProcess = false;
    UMockdevTestbed* testbed = nullptr;
    // The limit covers the bus as a whole while each ioctl holds just its own device's mutex, so
    // these two are atomic.
    std::atomic<uint64_t> limit{0};
    std::atomic<uint64_t> used{0};
    std::mutex mutex;  // devices
    // Entries are not erased before the bridge goes, which is why Find can return a bare pointer
    // that stays valid after the lock is released.
    std::map<int, std::unique_ptr<Device>> devices;
    // Counts up without reuse, so a camera plugged again gets a fresh node and sysfs path.
    int nextDevnum = 2;

    Device* Find(int handle) {
        std::scoped_lock lock(mutex);
        const auto it = devices.find(handle);
        return it == devices.end() ? nullptr : it->second.get();
    }
};

namespace {

// Uses up one planned misbehaviour, if any is left. The caller must hold d.mutex.
bool TakeHostile(Device& d, Hostile kind) {
    int& count = d.hostile[static_cast<int>(kind)];
    if (count <= 0) return false;
    --count;
    return true;
}

void Complete(UMockdevIoctlClient* client, long result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
}

// A control URB runs at once, as the camera's firmware answers on endpoint 0.
void RunControl(Device& d, Urb& urb, uint8_t* buffer, int bufferLength) {
    // Set before any check, so that every early return leaves a URB that can be reaped. Failures
    // go into the URB's status; the submit ioctl itself still succeeds.
    urb.done = true;
    if (bufferLength < static_cast<int>(kSetupBytes)) {
        urb.status = -EINVAL;
        return;
    }
    // The setup packet's 16-bit fields are little-endian: bytes 34 12 make 0x1234.
    const sim::SetupPacket setup{buffer[0], buffer[1],
                                 static_cast<uint16_t>(buffer[2] | buffer[3] << 8),
                                 static_cast<uint16_t>(buffer[4] | buffer[5] << 8),
                                 static_cast<uint16_t>(buffer[6] | buffer[7] << 8)};
    uint8_t* data = buffer + kSetupBytes;
    const int room = bufferLength - static_cast<int>(kSetupBytes);
    // The data stage lies right behind the eight setup bytes, so a length beyond the remaining
    // room would overrun the client's buffer.
    if (setup.length > room) {
        urb.status = -EINVAL;
        return;
    }
    const bool in = (setup.requestType & 0x80) != 0;
    if (setup.requestType == kStandardIn && setup.request == kGetDescriptor) {
        // The high byte of the value selects the descriptor type and the low byte its index:
        // 0x0302 asks for string 2, the product name.
        const uint8_t type = static_cast<uint8_t>(setup.value >> 8);
        const uint8_t index = static_cast<uint8_t>(setup.value);
        std::vector<uint8_t> answer;
        if (type == kDescriptorDevice) {
            const uint16_t pid = d.camera->Locked([](sim::CameraState& s) { return s.productId; });
            answer = DeviceDescriptor(pid, d.superSpeed);
        } else if (type == kDescriptorConfig) {
            answer = ConfigDescriptor(d.superSpeed);
        } else if (type == kDescriptorString && index == 0) {
            // String 0 is the list of languages, here the single entry 0x0409, US English.
            answer = {4, kDescriptorString, 0x09, 0x04};
        } else if (type == kDescriptorString && (index == kIProduct || index == kISerial)) {
            const std::string text = d.camera->Locked(
                [index](sim::CameraState& s) { return index == kIProduct ? s.name : s.serial; });
            // The index is tested first, so reading the serial number does not use up a planned
            // LongName.
            answer =
                StringDescriptor(text, index == kIProduct && TakeHostile(d, Hostile::LongName));
        } else {
            urb.status = -EPIPE;
            return;
        }
        // A host may ask for less than there is, typically the first 9 configuration bytes to
        // learn the total of 31, and then gets just those.
        const std::size_t n = std::min<std::size_t>(answer.size(), setup.length);
        std::memcpy(data, answer.data(), n);
        urb.actualLength = static_cast<int>(n);
        return;
    }
    if ((setup.requestType & kTypeMask) != kTypeVendor) {
        urb.status = -EPIPE;
        return;
    }
    // The same data area serves both directions: the request either reads what the client sent or
    // fills in the answer.
    const bool ok = d.camera->Locked([&](sim::CameraState& s) {
        return s.plugged && sim::ExecuteVendorRequest(s, setup, data);
    });
    if (!ok) {
        urb.status = -EPIPE;  // a stall
        return;
    }
    urb.actualLength = setup.length;
    // The short answer is tried first, so when both kinds are planned one request uses up only the
    // short one.
    if (in && setup.length > 0 && TakeHostile(d, Hostile::ShortControlIn)) {
        urb.actualLength = setup.length - 1;
    } else if (in && TakeHostile(d, Hostile::LongControlIn)) {
        urb.status = -EOVERFLOW;  // the device sent more than asked: babble
    }
}

// Takes an URB's read off the frame engine and its memory off the limit.
void Retire(Device& d, Urb& urb) {
    // Only bulk URBs have a read. A pending one must leave the engine before staging is freed, or
    // the engine would write into freed memory.
    if (urb.read) {
        d.camera->Locked([&](sim::CameraState& s) {
            if (urb.read->status == sim::ReadStatus::Pending) s.engine.Cancel(*urb.read);
        });
        --d.bulkInFlight;
        urb.read.reset();
    }
    d.bridge->used.fetch_sub(urb.cost);
    urb.cost = 0;
}

// Retires an URB and lets go of umockdev's objects of it.
void Release(Device& d, Urb& urb) {
    // The read is cancelled and the cost returned first. Only control URBs keep a buffer object; a
    // bulk URB's is resolved and dropped in FillClient.
    Retire(d, urb);
    if (urb.buffer != nullptr) umockdev_ioctl_data_unref(urb.buffer);
    umockdev_ioctl_data_unref(urb.data);
}

// Checks a URB, charges it against the limit and queues it. Every failure after the charge must
// give the cost back and drop the references taken so far.
void Submit(Device& d, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    GError* error = nullptr;
    // The ioctl's argument is a pointer, so the URB structure has to be fetched from the client's
    // memory before its fields can be read.
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
    if (data == nullptr) {
        g_clear_error(&error);
        Complete(client, -1, EFAULT);
        return;
    }
    auto* u = reinterpret_cast<usbdevfs_urb*>(data->data);
    Urb urb;
    urb.data = data;
    urb.control = u->type == USBDEVFS_URB_TYPE_CONTROL;
    const bool bulkIn = u->type == USBDEVFS_URB_TYPE_BULK && u->endpoint == kBulkIn;
    // Just two shapes pass: control on endpoint 0 and bulk on 0x81. A negative length must stop
    // here because it is cast to unsigned below.
    if ((!urb.control && !bulkIn) || u->buffer_length < 0 || (urb.control && u->endpoint != 0)) {
        umockdev_ioctl_data_unref(data);
        Complete(client, -1, EINVAL);
        return;
    }
    Bridge::Impl& bridge = *d.bridge;
    urb.cost = Bridge::UrbCost(static_cast<uint32_t>(u->buffer_length));
    const uint64_t limit = bridge.limit.load();
    // Adding before comparing keeps two devices that submit at once from both slipping under the
    // limit. With 1 MiB, reads of 16384 bytes cost 16896 each: 62 come to 1047552 and fit, and the
    // 63rd is refused.
    if (bridge.used.fetch_add(urb.cost) + urb.cost > limit && limit > 0) {
        bridge.used.fetch_sub(urb.cost);  // refused as usbfs refuses past usbfs_memory_mb
        umockdev_ioctl_data_unref(data);
        Complete(client, -1, ENOMEM);
        return;
    }
    if (urb.control) {
        urb.buffer = umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer),
                                                 static_cast<gsize>(u->buffer_length), &error);
        if (urb.buffer == nullptr) {
            g_clear_error(&error);
            bridge.used.fetch_sub(urb.cost);
            umockdev_ioctl_data_unref(data);
            Complete(client, -1, EFAULT);
            return;
        }
        RunControl(d, urb, urb.buffer->data, urb.buffer->data_len);
    } else {
        urb.staging.resize(static_cast<std::size_t>(u->buffer_length));
        urb.read = std::make_shared<sim::BulkRead>();
        urb.read->Prepare(urb.staging.data(), static_cast<uint32_t>(u->buffer_length),
                          std::make_shared<sim::CompletionState>());
        // The plugged test and the submit share one Locked call, so the read is not queued on a
        // camera already found unplugged.
        const bool queued = d.camera->Locked([&](sim::CameraState& s) {
            if (!s.plugged) return false;
            s.engine.Submit(urb.read);
            return true;
        });
        if (!queued) {
            bridge.used.fetch_sub(urb.cost);
            umockdev_ioctl_data_unref(data);
            Complete(client, -1, ENODEV);
            return;
        }
        d.peakBulkInFlight = std::max(d.peakBulkInFlight, ++d.bulkInFlight);
    }
    urb.client = client;
    d.urbs.push_back(std::move(urb));
    // Success here means queued, for control URBs too; their result is delivered by a later reap.
    Complete(client, 0, 0);
}

// Status and length of a bulk URB whose read has ended (or -ESHUTDOWN once gone).
bool BulkFinished(Device& d, Urb& urb) {
    // Once settled, the result is kept, so repeated polling neither changes it nor uses up another
    // planned misbehaviour.
    if (urb.done) return true;
    const bool finished = d.camera->Locked(
        [&](sim::CameraState&) { return urb.read->status != sim::ReadStatus::Pending; });
    if (!finished && !d.gone) return false;
    urb.done = true;
    urb.actualLength = static_cast<int>(urb.read->received);
    // A gone device wins over a read that had completed; otherwise a completed read gives 0 and
    // any other ending -EPROTO.
    urb.status = !finished || d.gone                              ? -ESHUTDOWN
                 : urb.read->status == sim::ReadStatus::Completed ? 0
                                                                  : -EPROTO;
    // Only the reported length is falsified: a full 16384-byte read reports 8192 when short, or
    // 20480 when long. Failed reads are left alone.
    if (urb.status == 0 && TakeHostile(d, Hostile::ShortBulk)) {
        urb.actualLength /= 2;
    } else if (urb.status == 0 && TakeHostile(d, Hostile::LongBulk)) {
        urb.actualLength = static_cast<int>(urb.staging.size()) + 4096;
    }
    return true;
}

// Copies what a bulk read received into the client's buffer.
bool FillClient(Device& d, Urb& urb, usbdevfs_urb* u) {
    // Goes by the bytes really received, not by actualLength, so a falsified length cannot make
    // the copy run past either buffer.
    const std::size_t n = std::min<std::size_t>(urb.read->received, urb.staging.size());
    if (n == 0) return true;
    // In the same process the URB's buffer pointer is usable directly; otherwise umockdev has to
    // reach into the client's memory.
    if (d.bridge->clientInProcess) {
        std::memcpy(u->buffer, urb.staging.data(), n);
        return true;
    }
    GError* error = nullptr;
    UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
        urb.data, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(u->buffer_length), &error);
    if (buffer == nullptr) {
        g_clear_error(&error);
        return false;
    }
    std::memcpy(buffer->data, urb.staging.data(), n);
    umockdev_ioctl_data_unref(buffer);
    return true;
}

// As usbfs, a connection (one per open) reaps only the URBs it submitted.
void Reap(Device& d, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // Takes the oldest finished URB of this connection, so a later one can overtake one that is
    // still pending. The search also settles the status of the bulk URBs it passes.
    auto it = std::find_if(d.urbs.begin(), d.urbs.end(), [&d, client](Urb& urb) {
        return urb.client == client && (urb.control ? urb.done : BulkFinished(d, urb));
    });
    if (it == d.urbs.end()) {
        // Nothing here waits: EAGAIN tells the client to try again later, ENODEV that no more will
        // come.
        Complete(client, -1, d.gone ? ENODEV : EAGAIN);
        return;
    }
    // Moved out before the erase, which invalidates the iterator. From here the URB is consumed
    // even if the reap ends in EFAULT.
    Urb urb = std::move(*it);
    d.urbs.erase(it);
    auto* u = reinterpret_cast<usbdevfs_urb*>(urb.data->data);
    u->status = urb.status;
    u->actual_length = urb.actualLength;
    bool ok = urb.control || FillClient(d, urb, u);
    GError* error = nullptr;
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
    if (slot == nullptr) {
        g_clear_error(&error);
        ok = false;
    } else {
        // Returns the URB's own address, by which the client recognises it. The call stands before
        // "&& ok" so that it runs even after a failed copy.
        ok = umockdev_ioctl_data_set_ptr(slot, 0, urb.data) && ok;
        umockdev_ioctl_data_unref(slot);
    }
    Release(d, urb);
    Complete(client, ok ? 0 : -1, ok ? 0 : EFAULT);
}

void Discard(Device& d, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // Discard passes the URB's address as the argument itself, so it is compared with client_addr
    // and not resolved.
    const gulong address = reinterpret_cast<gulong>(*reinterpret_cast<void**>(arg->data));
    const auto it = std::find_if(d.urbs.begin(), d.urbs.end(), [address, client](const Urb& u) {
        return u.client == client && u.data->client_addr == address;
    });
    // A finished URB cannot be discarded, only reaped. Control URBs are done from submit on, so
    // past this point the read is set.
    if (it == d.urbs.end() || it->done) {
        Complete(client, -1, EINVAL);
        return;
    }
    d.camera->Locked([&](sim::CameraState& s) {
        if (it->read->status == sim::ReadStatus::Pending) s.engine.Cancel(*it->read);
    });
    // The URB stays in the queue: the client still has to reap it, and then sees -ENOENT with the
    // bytes received before the cancel.
    it->done = true;
    it->status = -ENOENT;
    it->actualLength = static_cast<int>(it->read->received);
    Complete(client, 0, 0);
}

// Answers an ioctl whose argument points to a 32-bit result, failing with EFAULT if that memory
// cannot be reached.
void ResolveWrite32(UMockdevIoctlClient* client, UMockdevIoctlData* arg, uint32_t value) {
    GError* error = nullptr;
    UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof value, &error);
    if (out == nullptr) {
        g_clear_error(&error);
        Complete(client, -1, EFAULT);
        return;
    }
    std::memcpy(out->data, &value, sizeof value);
    umockdev_ioctl_data_unref(out);
    Complete(client, 0, 0);
}

gboolean HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    Device& d = *static_cast<Device*>(user);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // Held for the whole request; the helpers called below rely on it and must not lock it again.
    std::scoped_lock lock(d.mutex);
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
        Reap(d, client, arg);  // a gone device still hands back its URBs
        return TRUE;
    }
    if (d.gone) {
        Complete(client, -1, ENODEV);
        return TRUE;
    }
    switch (request) {
        case USBDEVFS_SUBMITURB:
            Submit(d, client, arg);
            break;
        case USBDEVFS_DISCARDURB:
            Discard(d, client, arg);
            break;
        case USBDEVFS_GET_CAPABILITIES:
            // With these two capabilities libusb submits a large bulk transfer as a single URB
            // instead of cutting it into pieces.
            ResolveWrite32(client, arg,
                           USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_NO_PACKET_SIZE_LIM);
            break;
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_SETINTERFACE:
            Complete(client, 0, 0);
            break;
        case USBDEVFS_CLEAR_HALT:
            d.camera->Locked([](sim::CameraState& s) { s.engine.ResetPipe(); });
            Complete(client, 0, 0);
            break;
        case USBDEVFS_RESET:
            d.camera->Locked([](sim::CameraState& s) { s.engine.ResetPort(); });
            Complete(client, 0, 0);
            break;
        case USBDEVFS_GETDRIVER:
            Complete(client, -1, ENODATA);  // no kernel driver bound
            break;
        // Returning TRUE after this too tells umockdev that the request has been answered, so it
        // does not look for another handler.
        default:
            std::fprintf(stderr, "usbfs bridge: ioctl 0x%lx not emulated\n", request);
            Complete(client, -1, ENOTTY);
            break;
    }
    return TRUE;
}

}  // namespace

// clientInProcess states whether libusb runs in this very process, which decides how FillClient
// copies. Callers should check Unavailable before plugging anything.
Bridge::Bridge(bool clientInProcess) : impl_(std::make_unique<Impl>()) {
    impl_->clientInProcess = clientInProcess;
    impl_->testbed = umockdev_testbed_new();
}

void Bridge::UnplugAll() {
    std::vector<int> handles;
    {
        // Handles are collected first because Unplug takes this same mutex through Find, and
        // std::mutex cannot be locked twice by one thread.
        std::scoped_lock lock(impl_->mutex);
        for (const auto& [handle, device] : impl_->devices) handles.push_back(handle);
    }
    for (int handle : handles) Unplug(handle);
}

Bridge::~Bridge() {
    UnplugAll();
    for (auto& [handle, device] : impl_->devices) {
        // Detaching comes first so that no new ioctl reaches a Device about to be freed. URBs the
        // client never reaped are released next, and the testbed goes last because detaching needs
        // it.
        umockdev_testbed_detach_ioctl(impl_->testbed, device->devnode.c_str(), nullptr);
        g_object_unref(device->handler);
        std::scoped_lock lock(device->mutex);
        for (Urb& urb : device->urbs) Release(*device, urb);
    }
    g_object_unref(impl_->testbed);  // removes the testbed's folder
}

// An empty string means the bridge can be used.
std::string Bridge::Unavailable() const {
    if (impl_->testbed == nullptr || !umockdev_in_mock_environment()) {
        return "not running under umockdev-wrapper (umockdev's preload is not loaded)";
    }
    return {};
}

// The overhead is 64 bits wide, so the sum cannot wrap even for the largest length.
uint64_t Bridge::UrbCost(uint32_t length) { return length + kUrbOverhead; }

// Builds a device step by step and returns its bus handle, or -1 after undoing the steps already
// taken.
int Bridge::Plug(int productId, bool superSpeed) {
    const int handle = sim::Bus::Instance().Plug(kVendorId, static_cast<uint16_t>(productId));
    if (handle < 0) return -1;
    auto device = std::make_unique<Device>();
    device->bridge = impl_.get();
    device->handle = handle;
    device->camera = sim::Bus::Instance().Find(handle);
    device->superSpeed = superSpeed;
    device->camera->Locked([superSpeed](sim::CameraState& s) { s.superSpeed = superSpeed; });
    int devnum = 0;
    {
        std::scoped_lock lock(impl_->mutex);
        devnum = impl_->nextDevnum++;
    }
    char node[64];
    // The layout is fixed because the text below cuts it by offset: in "/dev/bus/usb/001/002", 5
    // skips "/dev/", 13 starts the bus number and 17 the device number.
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", kBus, devnum);
    device->devnode = node;
    device->syspath = "/sys/devices/usb" + std::to_string(kBus) + "/" + std::to_string(kBus) + "-" +
                      std::to_string(devnum);
    device->handler = umockdev_ioctl_base_new();
    // The raw pointer stays good when the unique_ptr moves into the map, since the Device itself
    // does not move.
    g_signal_connect(device->handler, "handle-ioctl", G_CALLBACK(HandleIoctl), device.get());
    // The handler first, so that an open right after the add uevent is answered.
    if (!umockdev_testbed_attach_ioctl(impl_->testbed, node, device->handler, nullptr)) {
        g_object_unref(device->handler);
        sim::Bus::Instance().Unplug(handle);
        return -1;
    }
    // The sysfs descriptors file holds the device descriptor followed directly by the
    // configuration, and libusb parses it in that order.
    std::vector<uint8_t> descriptors =
        DeviceDescriptor(static_cast<uint16_t>(productId), superSpeed);
    const std::vector<uint8_t> config = ConfigDescriptor(superSpeed);
    descriptors.insert(descriptors.end(), config.begin(), config.end());
    char ids[32];
    std::snprintf(ids, sizeof ids, "%x/%x/100", kVendorId, productId);
    // umockdev's device format: P is the path without "/sys", N the node without "/dev/", E a
    // uevent property, A a text attribute and H a binary one in hex. The doubled backslash leaves
    // a literal \n, which umockdev turns into the attribute's closing newline.
    const std::string text =
        "P: " + device->syspath.substr(4) + "\n" + "N: " + std::string(node + 5) + "\n" +
        "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" + node + "\n" + "E: PRODUCT=" + ids +
        "\n" + "E: BUSNUM=" + std::string(node + 13, 3) + "\n" +
        "E: DEVNUM=" + std::string(node + 17, 3) + "\n" + "A: busnum=" + std::to_string(kBus) +
        "\\n\nA: devnum=" + std::to_string(devnum) +
        "\\n\nA: speed=" + (superSpeed ? "5000" : "480") + "\\n\nA: bConfigurationValue=1\\n\n" +
        "H: descriptors=" + Hex(descriptors) + "\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(impl_->testbed, text.c_str(), &error)) {
        std::fprintf(stderr, "usbfs bridge: %s\n", error ? error->message : "add failed");
        g_clear_error(&error);
        umockdev_testbed_detach_ioctl(impl_->testbed, node, nullptr);
        g_object_unref(device->handler);
        sim::Bus::Instance().Unplug(handle);
        return -1;
    }
    // Listed only once everything has worked, so Find does not return a half-built device.
    std::scoped_lock lock(impl_->mutex);
    impl_->devices.emplace(handle, std::move(device));
    return handle;
}

bool Bridge::Unplug(int handle) {
    Device* d = impl_->Find(handle);
    if (d == nullptr) return false;
    {
        // A second unplug is refused here. The lock is released before the uevent goes out, so
        // ioctls it provokes can still be handled.
        std::scoped_lock lock(d->mutex);
        if (d->gone) return false;
    }
    // The remove uevent first: umockdev's removal alone tells nobody.
    umockdev_testbed_uevent(impl_->testbed, d->syspath.c_str(), "remove");
    {
        std::scoped_lock lock(d->mutex);
        // Marked before the camera leaves the bus, so reads ended by that are reported as
        // -ESHUTDOWN and new submits fail with ENODEV.
        d->gone = true;
    }
    sim::Bus::Instance().Unplug(handle);
    umockdev_testbed_remove_device(impl_->testbed, d->syspath.c_str());
    return true;
}

void Bridge::SetMemoryLimit(uint64_t bytes) {
    // Applies to later submits; URBs already in flight stay charged and are not refused
    // afterwards.
    impl_->limit.store(bytes);
    // Shown where Linux shows it, in whole MiB (0 = unlimited).
    gchar* sys = umockdev_testbed_get_sys_dir(impl_->testbed);
    const std::string folder = std::string(sys) + "/module/usbcore/parameters";
    g_free(sys);
    g_mkdir_with_parents(folder.c_str(), 0755);
    // Rounded down for display only: 1572864 bytes show as 1, while Submit compares with the exact
    // number.
    const std::string mb = std::to_string(bytes >> 20) + "\n";
    g_file_set_contents((folder + "/usbfs_memory_mb").c_str(), mb.c_str(), -1, nullptr);
}

// Still answers after an unplug, since the device stays listed; -1 means the handle is unknown.
int Bridge::PeakBulkInFlight(int handle) const {
    Device* d = impl_->Find(handle);
    if (d == nullptr) return -1;
    std::scoped_lock lock(d->mutex);
    return d->peakBulkInFlight;
}

bool Bridge::SetHostile(int handle, Hostile kind, int count) {
    Device* d = impl_->Find(handle);
    if (d == nullptr || count < 0) return false;
    std::scoped_lock lock(d->mutex);
    // Replaces what was left of this kind instead of adding to it, so 0 switches it off.
    d->hostile[static_cast<int>(kind)] = count;
    return true;
}

}  // namespace tqr::usbfs
