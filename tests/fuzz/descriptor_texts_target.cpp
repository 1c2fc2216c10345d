// Descriptor texts: a virtual camera whose name, serial number bytes and
// custom ID record come from the input is found by a count and read through
// the properties functions, closed and opened; then the input sets a custom
// ID of its own. Checked: every text field of the properties ends within its
// width, the name and serial are the device's as far as they fit, and bytes
// behind the record are never written.
#include <algorithm>
#include <string>
#include <vector>

#include "TQRCameraSim.h"
#include "fuzz_targets.h"
#include "usb/byte_order.h"
#include "usb/tqr_usb.h"

namespace tqr::fuzz {

namespace {

constexpr int kVendorId = 0xA0A0;
// A few product IDs of different families, and one the library does not know.
constexpr int kProducts[] = {0x5850, 0x1303, 0x4291, 0x2945, 0x5335, 0x1741, 0x1831, 0x1234};
constexpr std::size_t kMaxName = 600;  // longer than any field

template <std::size_t N>
bool Terminated(const char (&field)[N]) {
    return std::find(field, field + N, '\0') != field + N;
}

void CheckProperties(const TQRCameraProperties& props, const std::string& name,
                     const std::vector<uint8_t>& serial) {
    Check(Terminated(props.modelName) && Terminated(props.serialNumber) &&
              Terminated(props.sensorName) && Terminated(props.devicePath),
          "every text field ends within its width");
    Check(std::all_of(props.reserved, props.reserved + sizeof props.reserved,
                      [](unsigned char b) { return b == 0x5A; }),
          "the reserved tail is never written");
    if (!name.empty()) {
        const std::size_t n = std::min<std::size_t>(name.size(), 255);
        Check(std::strncmp(props.modelName, name.c_str(), n) == 0, "the model name is the device's");
    }
    // The serial field holds the 20 bytes the device answers, up to a NUL.
    std::string expected(serial.begin(), serial.begin() + std::min<std::size_t>(serial.size(), 20));
    expected = expected.substr(0, expected.find('\0'));
    Check(expected == props.serialNumber, "the serial number is the device's");
}

TQRCameraProperties Filled() {
    TQRCameraProperties props;
    std::memset(&props, 0x5A, sizeof props);
    return props;
}

}  // namespace

int DescriptorTextsTarget(const uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    TQRSimUnplugAll();
    TQRGetCameraCount();
    const uint8_t flags = in.U8();
    const int handle = TQRSimPlug(kVendorId, kProducts[in.U8() % std::size(kProducts)]);
    Check(handle >= 0, "the bus takes a device");

    std::string name(in.U16() % (kMaxName + 1), '\0');
    for (char& c : name) {
        c = static_cast<char>(in.U8());
    }
    name = name.substr(0, name.find('\0'));  // a C text ends at its first NUL
    if (flags & 1) {
        TQRSimSetName(handle, name.c_str());
    } else {
        name.clear();  // the device keeps its own name
    }
    std::vector<uint8_t> serial(in.U8() % 41);
    in.Bytes(serial.data(), serial.size());
    if (flags & 2) {
        TQRSimSetSerial(handle, serial.data(), static_cast<int>(serial.size()));
    } else {
        serial.clear();
    }
    uint8_t record[kFlashRecordBytes];
    in.Bytes(record, sizeof record);
    if (flags & 4) {
        std::memcpy(record, "CAMID:", 7);
        PutLe16(record + 20, RecordChecksum(record));
    }
    TQRSimFlashPoke(handle, kCustomIdAddress, record, sizeof record);

    const int count = TQRGetCameraCount();
    TQRCameraProperties props = Filled();
    if (count > 0 && TQRGetCameraProperties(0, &props) == ResultOk) {
        if (serial.empty()) {
            // The device's own serial: read it back from what it reported.
            serial.assign(props.serialNumber, props.serialNumber + strnlen(props.serialNumber, 64));
        }
        CheckProperties(props, name, serial);
        const int id = props.cameraId;
        if (TQROpenCamera(id) == ResultOk) {
            props = Filled();
            Check(TQRGetCameraPropertiesByID(id, &props) == ResultOk, "an open camera has properties");
            CheckProperties(props, name, serial);
            int fw = 0, a = 0, b = 0, c = 0;
            TQRGetCameraFWAndFPGAVer(id, &fw, &a, &b, &c);
            if (flags & 8) {  // a flash write: slow, so only when the input asks
                std::vector<unsigned char> text(in.U8() % 48);
                in.Bytes(text.data(), text.size());
                TQRSetUserCustomID(id, text.empty() ? nullptr : text.data(),
                                   static_cast<int>(text.size()) - static_cast<int>(in.U8() % 2));
                props = Filled();
                if (TQRGetCameraPropertiesByID(id, &props) == ResultOk) {
                    CheckProperties(props, name, serial);
                }
            }
            TQRCloseCamera(id);
        }
    }
    TQRSimUnplugAll();
    TQRGetCameraCount();
    return 0;
}

}  // namespace tqr::fuzz
