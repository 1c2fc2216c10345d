// Flash records: a virtual camera's flash holds a custom ID record, a
// dead-pixel table header and table data from the input, and the connection
// reads them as it does at identity and table load (CustomIdRead,
// DpsTableRead). Checksums are put right when the input asks, so that the
// bounds behind them are reached too. Checked: no read past a buffer (ASan),
// the lengths reported stay within the capacities given, and what is accepted
// is what the flash holds.
#include <algorithm>
#include <vector>

#include "TQRCameraSim.h"
#include "fuzz_targets.h"
#include "usb/byte_order.h"
#include "usb/tqr_usb.h"

namespace tqr::fuzz {

namespace {

constexpr unsigned kFlashBytes = 0x100000;  // the virtual camera's flash
constexpr uint32_t kDpsCapacity = 640000;   // what the engine gives a table load

// One virtual camera and an open connection to it, kept across inputs.
struct Device {
    Device() {
        TQRSimUnplugAll();
        handle = TQRSimPlug(0xA0A0, 0x5850);
        usb.SetUsbIndex(0);
        Check(handle >= 0 && usb.UsbOpen(), "the virtual camera opens");
    }
    // Writes bytes at address and remembers the range, so that the next
    // input starts on erased flash.
    void Poke(uint32_t address, const uint8_t* bytes, uint32_t length) {
        if (address >= kFlashBytes || length == 0) {
            return;
        }
        length = std::min<uint32_t>(length, kFlashBytes - address);
        TQRSimFlashPoke(handle, address, bytes, static_cast<int>(length));
        dirty.push_back({address, length});
    }
    void Erase() {
        for (const auto& [address, length] : dirty) {
            const std::vector<uint8_t> erased(length, 0xFF);
            TQRSimFlashPoke(handle, address, erased.data(), static_cast<int>(length));
        }
        dirty.clear();
    }

    int handle = -1;
    TQRUsb usb;
    std::vector<std::pair<uint32_t, uint32_t>> dirty;
};

void FixChecksum(uint8_t* record) { PutLe16(record + 20, RecordChecksum(record)); }

}  // namespace

int FlashRecordsTarget(const uint8_t* data, std::size_t size) {
    static Device device;
    device.Erase();
    ByteReader in(data, size);
    const uint8_t flags = in.U8();
    const uint8_t idCapacity = in.U8();
    // Usually what the engine gives; sometimes any capacity.
    const uint32_t tableCapacity = (flags & 0x20) ? in.U32() % (kDpsCapacity + 1) : kDpsCapacity;
    uint8_t idRecord[kFlashRecordBytes];
    uint8_t header[kFlashRecordBytes];
    in.Bytes(idRecord, sizeof idRecord);
    in.Bytes(header, sizeof header);
    std::size_t tableSize = 0;
    const uint8_t* table = in.Rest(tableSize);

    if (flags & 0x01) {
        std::memcpy(idRecord, "CAMID:", 7);
    }
    if (flags & 0x02) {
        FixChecksum(idRecord);
    }
    if (flags & 0x04) {
        std::memcpy(header, "HPC:", 5);
    }
    const uint32_t tableAddress = GetLe32(header + 8);
    if (flags & 0x08) {  // the data checksum of the data that is there
        PutLe32(header + 16, DataChecksum(table, std::min<uint32_t>(tableSize, GetLe32(header + 12))));
    }
    if (flags & 0x10) {
        FixChecksum(header);
    }
    device.Poke(kCustomIdAddress, idRecord, sizeof idRecord);
    device.Poke(kDpsHeaderAddress, header, sizeof header);
    device.Poke(tableAddress, table, static_cast<uint32_t>(tableSize));
    if (flags & 0x40) {
        TQRSimInjectFault(device.handle, TQRSimFaultFlashCorrupt, 1 + (flags >> 7));
    }

    // The custom ID, into a buffer with a guard band behind its capacity.
    std::vector<uint8_t> id(idCapacity + 64u, 0xA5);
    uint8_t capacity = idCapacity;
    if (device.usb.CustomIdRead(id.data(), capacity)) {
        const uint16_t length = GetLe16(idRecord + 22);
        Check(capacity <= idCapacity && capacity <= kCustomIdMaxBytes && capacity <= length,
              "the custom ID length stays within the capacity and the record");
        Check(std::all_of(id.begin() + idCapacity, id.end(), [](uint8_t b) { return b == 0xA5; }),
              "nothing is written past the custom ID capacity");
    }

    // The table, into a buffer exactly as large as the capacity given.
    std::vector<uint8_t> image(tableCapacity);
    uint32_t length = tableCapacity;
    if (device.usb.DpsTableRead(image.data(), length)) {
        Check(length <= tableCapacity && length <= kDpsDataMaxBytes,
              "the table length stays within the capacity");
        Check(length == GetLe32(header + 12), "the length is the header's");
        Check(DataChecksum(image.data(), length) == GetLe32(header + 16),
              "an accepted table matches its checksum");
    }
    TQRSimInjectFault(device.handle, TQRSimFaultFlashCorrupt, 0);
    return 0;
}

}  // namespace tqr::fuzz
