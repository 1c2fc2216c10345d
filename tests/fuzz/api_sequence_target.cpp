// Sequences of calls: the input is decoded into at most kMaxCalls calls of the
// public interface on one virtual camera (count, open, init, close, start,
// stop, frame reads with short timeouts, setters with odd values, dead-pixel
// tables from the input, injected faults, unplug at once, after some bulk
// bytes or at a request, and plug). Every input starts
// and ends with an empty bus and registry. Checked: no crash or sanitizer
// report, every result is a result code, and no call takes longer than its
// timeout allows (a hang is a failure).
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "TQRCameraSim.h"
#include "fuzz_targets.h"
#include "usb/byte_order.h"
#include "usb/tqr_usb.h"

namespace tqr::fuzz {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kVendorId = 0xA0A0;
constexpr int kMaxCalls = 32;
constexpr int kMaxReadTimeoutMs = 20;
constexpr long long kMaxUnplugBytes = 1 << 22;
constexpr int kQuickWidth = 128;
constexpr int kQuickHeight = 64;
// Longest any call may take: the longest stop, restart or flash write the
// library does, with room for a loaded machine under the sanitizers.
constexpr auto kCallLimit = std::chrono::seconds(10);
// Models of different families that initialise quickly and whose full frames
// the sanitized virtual camera makes quickly, and others that take half a
// second or more for either (picked rarely, to keep the fuzzer fast).
constexpr int kQuickProducts[] = {0x6620, 0x4291, 0x1741, 0x2242, 0x4620};
constexpr int kSlowProducts[] = {0x1303, 0x2945, 0x5850, 0x5331, 0x1831};
// Requests whose failure the fuzzer may inject (the control requests used most).
constexpr int kRequestCodes[] = {0xA0, 0xA2, 0xA3, 0xB0, 0xB2, 0xC0, 0xC1, 0xC2, 0xD1, 0xD2, 0xD3};

// Odd integers: the edges of the types and of the usual ranges.
int OddInt(ByteReader& in) {
    static constexpr int kEdges[] = {0,    1,     -1,   2,      3,    4,         7,
                                     8,    16,    255,  256,    1000, 1023,      4095,
                                     1 << 16, -1000, 100000, 1 << 30, std::numeric_limits<int>::max(),
                                     std::numeric_limits<int>::min()};
    const uint8_t pick = in.U8();
    if (pick < 160) {
        return kEdges[pick % std::size(kEdges)];
    }
    return static_cast<int>(in.U32());
}

double OddDouble(ByteReader& in) {
    static constexpr double kEdges[] = {0.0, -0.0, 1.0, -1.0, 0.5, 1e300, -1e300,
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(),
                                        std::numeric_limits<double>::quiet_NaN(),
                                        std::numeric_limits<double>::denorm_min(), 2147483648.0,
                                        4294967296.0, 100.0};
    const uint8_t pick = in.U8();
    if (pick < 200) {
        return kEdges[pick % std::size(kEdges)];
    }
    double value = 0;
    const uint64_t bits = in.U64();
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Small positive sizes mostly, so frames stay small and inputs fast.
int OddSize(ByteReader& in) {
    const uint8_t pick = in.U8();
    if (pick < 200) {
        return 8 * (1 + pick % 64);
    }
    return OddInt(in);
}

void Result(TQRResult r) {
    Check(r >= ResultOk && r <= ResultAllocFailed, "a result is a result code");
}

struct Session {
    int product = 0;
    int handle = -1;
    int id = -1;  // cameraId of the first listed camera
};

// A plugged device: as fast as the host reads, and a test pattern, which is
// quicker to make than the star field.
void Prepare(int handle) {
    TQRSimSetByteRate(handle, 0);
    TQRSimSetPattern(handle, TQRSimPatternRamp, 0);
}

void Count(Session& s) {
    const int n = TQRGetCameraCount();
    Check(n >= 0 && n <= 16, "a count is 0..16");
    TQRCameraProperties props;
    s.id = n > 0 && TQRGetCameraProperties(0, &props) == ResultOk ? props.cameraId : -1;
}

// Bytes of the frame the current settings deliver, -1 when unknown.
long long FrameBytes(int id) {
    int width = 0;
    int height = 0;
    TQRImgFormat format = 0;
    if (TQRGetImageSize(id, &width, &height) != ResultOk ||
        TQRGetImageFormat(id, &format) != ResultOk) {
        return -1;
    }
    const int bytesPerPixel = format == FormatRaw16 ? 2 : format == FormatRgb24 ? 3 : 1;
    return static_cast<long long>(width) * height * bytesPerPixel;
}

void ReadImage(ByteReader& in, int id) {
    const long long bytes = FrameBytes(id);
    const uint8_t how = in.U8();
    const int timeoutMs = in.U8() % (kMaxReadTimeoutMs + 1);
    long long size = bytes < 0 ? 64 : bytes;
    switch (how % 4) {
        case 1: size -= 1; break;
        case 2: size += 7; break;
        case 3: size = how >> 2; break;
        default: break;
    }
    size = std::max(0LL, std::min(size, 64LL << 20));
    std::vector<unsigned char> buffer(static_cast<std::size_t>(size));
    Result(TQRGetImageData(id, buffer.empty() ? nullptr : buffer.data(), static_cast<int>(size),
                    timeoutMs));
}

// A dead-pixel table from the input, stored as a table the camera holds.
void PokeDpsTable(ByteReader& in, const Session& s) {
    std::vector<uint8_t> table(4 + 2 * (in.U8() % 64));
    in.Bytes(table.data(), table.size());
    if (table.size() >= 6) {
        PutLe16(table.data() + 4, 0xFFFF);
    }
    const auto header = BuildDpsHeaderRecord(static_cast<uint32_t>(table.size()),
                                             DataChecksum(table.data(), table.size()));
    TQRSimFlashPoke(s.handle, kDpsDataAddress, table.data(), static_cast<int>(table.size()));
    TQRSimFlashPoke(s.handle, kDpsHeaderAddress, header.data(), static_cast<int>(header.size()));
}

void Call(ByteReader& in, Session& s) {
    const int id = s.id;
    switch (in.U8() % 24) {
        case 0: Count(s); break;
        case 1: Result(TQROpenCamera(id)); break;
        case 2: {
            const TQRResult r = TQRInitCamera(id);
            Result(r);
            // Mostly a small window: full frames of the large sensors take the
            // sanitized virtual camera long to make.
            if (r == ResultOk && in.U8() % 8 != 0) {
                Result(TQRSetImageSize(id, kQuickWidth, kQuickHeight));
            }
            break;
        }
        case 3: Result(TQRCloseCamera(id)); break;
        case 4: Result(TQRStartExposure(id, in.U8() % 3)); break;
        case 5: Result(TQRStopExposure(id)); break;
        case 6: ReadImage(in, id); break;
        case 7: {
            TQRConfigValue value;
            value.intValue = OddInt(in);
            const TQRConfig config = static_cast<int>(in.U8() % 34) - 1;
            Result(TQRSetConfig(id, config, value, in.U8() % 3));
            break;
        }
        case 8: {
            const TQRConfig config = static_cast<int>(in.U8() % 34) - 1;
            const double value = OddDouble(in);
            Result(TQRSetConfig_M(id, config, value, in.U8() % 3));
            break;
        }
        case 9: {
            const int width = OddSize(in);
            Result(TQRSetImageSize(id, width, OddSize(in)));
            break;
        }
        case 10: Result(TQRSetImageBin(id, static_cast<int>(in.U8() % 7) - 1)); break;
        case 11: {
            const int x = OddInt(in);
            Result(TQRSetImageStartPos(id, x, OddInt(in)));
            break;
        }
        case 12: Result(TQRSetImageFormat(id, static_cast<int>(in.U8() % 6) - 1)); break;
        case 13: Result(TQRSetSensorMode(id, static_cast<int>(in.U8() % 5) - 1)); break;
        case 14:
            Result(TQRSetTrgModeEnable(id, in.U8() % 3));
            TQRSimTrigger(s.handle);
            break;
        case 15: {
            const int fault = 1 + in.U8() % 9;
            TQRSimInjectFault(s.handle, fault, 1 + in.U8() % 3);
            break;
        }
        case 16: {
            const int code = kRequestCodes[in.U8() % std::size(kRequestCodes)];
            TQRSimInjectRequestFault(s.handle, code, 1 + in.U8() % 3);
            break;
        }
        case 17:
            switch (in.U8() % 3) {
                case 0:
                    TQRSimUnplug(s.handle);
                    s.handle = -1;
                    break;
                case 1:  // within the next few frames, mid-frame or at a frame's end
                    TQRSimUnplugAfterBulkBytes(s.handle, 1 + in.U32() % kMaxUnplugBytes);
                    break;
                default: {
                    const int code = kRequestCodes[in.U8() % std::size(kRequestCodes)];
                    TQRSimUnplugAtNextRequest(s.handle, code);
                    break;
                }
            }
            break;
        case 18:
            // A handle that no longer answers belongs to a device that has left.
            if (s.handle < 0 || TQRSimFpgaRegister(s.handle, 0) < 0) {
                s.handle = TQRSimPlug(kVendorId, s.product);
                Prepare(s.handle);
            }
            break;
        case 19: {
            const TQRBool on = in.U8() % 3;
            const int frames = static_cast<int>(in.U8() % 4);
            int used = 0;
            Result(TQRSetMakeDark(id, &on, &frames, &used));
            int dead = 0;
            unsigned tableBytes = 0;
            Result(TQRDPSDeadPixelNumber(id, &dead, &tableBytes));
            break;
        }
        case 20: {
            PokeDpsTable(in, s);
            const TQRBool on = 1;
            Result(TQRSetEnableDPS(id, &on));
            break;
        }
        case 21: {
            TQRConfigValue value;
            TQRBool isAuto = 0;
            Result(TQRGetConfig(id, static_cast<int>(in.U8() % 34) - 1, &value, &isAuto));
            TQRCameraState state = 0;
            Result(TQRGetCameraState(id, &state));
            TQRBool ready = 0;
            Result(TQRImageReady(id, &ready));
            unsigned dropped = 0;
            Result(TQRGetDroppedImagesCount(id, &dropped));
            float humidity = 0;
            float temperature = 0;
            Result(TQRGetHumiAndTemp(id, &humidity, &temperature));
            break;
        }
        case 22: {
            std::vector<unsigned char> text(in.U8() % 24);
            in.Bytes(text.data(), text.size());
            Result(TQRSetUserCustomID(id, text.empty() ? nullptr : text.data(),
                               static_cast<int>(text.size())));
            break;
        }
        default: {
            const int power = OddInt(in);
            Result(TQRSetCoolerPower(id, power));
            int bin = 0;
            Result(TQRGetImageBin(id, &bin));
            const int threshold = OddInt(in);
            const TQRBool isSet = in.U8() % 3;
            Result(TQRSetDPSHotPixThreshold(id, &threshold, &isSet));
            Result(TQRSetDPSColdPixThreshold(id, &threshold, &isSet));
            break;
        }
    }
}

}  // namespace

int ApiSequenceTarget(const uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    TQRSimUnplugAll();
    TQRGetCameraCount();
    Session s;
    const uint8_t pick = in.U8();
    s.product = pick < 240 ? kQuickProducts[pick % std::size(kQuickProducts)]
                           : kSlowProducts[pick % std::size(kSlowProducts)];
    s.handle = TQRSimPlug(kVendorId, s.product);
    Check(s.handle >= 0, "the bus takes a device");
    Prepare(s.handle);
    Count(s);
    for (int call = 0; call < kMaxCalls && !in.Empty(); ++call) {
        const auto start = Clock::now();
        Call(in, s);
        Check(Clock::now() - start < kCallLimit, "no call hangs");
    }
    TQRSimUnplugAll();
    TQRGetCameraCount();
    return 0;
}

}  // namespace tqr::fuzz
