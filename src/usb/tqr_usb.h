// TQRUsb: the USB connection part of every camera object. It owns the device
// object, the transport's three locks, the bulk transfer ring and the host
// copies of FPGA registers 4 and 6, and carries every vendor request, FPGA
// operation, bulk operation and flash procedure as a member.
#ifndef TQR_USB_TQR_USB_H
#define TQR_USB_TQR_USB_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "usb_device.h"

namespace tqr {

// Vendor request codes (bRequest).
enum class Request : uint8_t {
    StreamSet = 0xA0,
    FirmwareVersionRead = 0xA2,
    SerialNumberRead = 0xA3,
    GuidePulseSet = 0xA6,
    GuideStateRead = 0xA7,
    TempHumidityRead = 0xA8,
    SensorRegWrite = 0xB0,
    SensorRegBurstWrite = 0xB1,
    SensorRegRead = 0xB2,
    SensorRegWriteAux = 0xB3,
    FpgaRegWrite = 0xC0,
    FpgaRegBurstWrite = 0xC1,
    FpgaRegRead = 0xC2,
    FlashWrite = 0xD0,
    FlashRead = 0xD1,
    FlashErase = 0xD2,
    FlashStatusRead = 0xD3,
};

// FPGA register numbers.
namespace fpga {
inline constexpr uint8_t kControl = 0;
inline constexpr uint8_t kLatch = 1;
inline constexpr uint8_t kFormat = 2;
inline constexpr uint8_t kExpMode = 3;
inline constexpr uint8_t kBinCtl = 4;
inline constexpr uint8_t kExpCtl = 6;
inline constexpr uint8_t kFrameHeld = 7;
inline constexpr uint8_t kCrop = 8;
inline constexpr uint8_t kGeometry = 12;
inline constexpr uint8_t kTiming = 20;
inline constexpr uint8_t kColor = 25;
inline constexpr uint8_t kWbGain = 26;
inline constexpr uint8_t kExpTime = 32;
inline constexpr uint8_t kOutputHold = 36;
inline constexpr uint8_t kCoolerPwm = 37;
inline constexpr uint8_t kHeaterPwm = 38;
inline constexpr uint8_t kFanPwm = 39;
inline constexpr uint8_t kPacing = 40;
inline constexpr uint8_t kStatus = 42;
inline constexpr uint8_t kVersion = 43;
inline constexpr uint8_t kRegisterCount = 48;
}  // namespace fpga

// Offset shared with the camera firmware for request 0xB3: the firmware adds
// it back to wIndex to form the sensor register address.
inline constexpr uint16_t kSensorAuxOffset = 0x2000;

inline constexpr uint32_t kControlTimeoutMs = 1000;
inline constexpr uint32_t kBulkChunkBytes = 0x78000;  // 480 KiB
inline constexpr std::size_t kBulkRingSize = 64;

// Flash layout.
inline constexpr uint32_t kFlashPageBytes = 256;
inline constexpr uint32_t kFlashPieceBytes = 4096;
inline constexpr uint32_t kFlashSectorBytes = 0x1000;
inline constexpr uint32_t kFlashBlockBytes = 0x10000;
inline constexpr uint32_t kDpsHeaderAddress = 0x42000;
inline constexpr uint32_t kCustomIdAddress = 0x43000;
inline constexpr uint32_t kDpsDataAddress = 0x60000;
inline constexpr uint32_t kDpsDataMaxBytes = 0xA0000;
inline constexpr std::size_t kFlashRecordBytes = 64;
inline constexpr std::size_t kCustomIdMaxBytes = 40;

enum class FlashResult : uint8_t {
    Ok = 0,
    NotAligned = 1,
    TooLong = 2,
    WriteFailed = 3,
    ReadBackFailed = 4,
    EraseFailed = 5,
    Mismatch = 6,
};

// 16-bit wrapping sum of a 64-byte record with its checksum field (bytes 20,
// 21) taken as zero.
uint16_t RecordChecksum(const uint8_t* record);
// The custom ID record for length ID bytes (length at most 40).
std::array<uint8_t, kFlashRecordBytes> BuildCustomIdRecord(const uint8_t* id, std::size_t length);
// The dead-pixel table header for data of length bytes with that data sum.
std::array<uint8_t, kFlashRecordBytes> BuildDpsHeaderRecord(uint32_t length, uint32_t dataSum);
// Sum of bytes as unsigned 32-bit, wrapping.
uint32_t DataChecksum(const uint8_t* bytes, std::size_t length);
// FPGA register value for a cooler or heater power of 0..1000 (more is 1000).
uint8_t DriveValue(uint16_t power);
// FPGA register value for a fan percentage.
uint8_t FanDriveValue(uint8_t percent);
// White-balance conversion between configuration units and FPGA gain words.
uint16_t WbGainWord(int16_t value);
int WbGainFromWord(uint16_t word);

// Adds one finished read of a frame: at most asked of the arrived bytes count,
// and they are copied to destination (which may be none) at offset received
// only while the frame's frameBytes still hold them.
void CollectChunk(uint8_t* destination, uint32_t frameBytes, const uint8_t* chunk,
                  uint32_t asked, uint32_t arrived, uint32_t& received);

// One ring position of the bulk reader.
// Members are destroyed in reverse order: the context (which cancels a read
// still in flight) goes before the completion record and the buffer it uses.
struct TransferSlot {
    std::unique_ptr<uint8_t[]> buffer;
    std::unique_ptr<UsbCompletion> completion;
    std::unique_ptr<UsbTransferContext> context;
    uint32_t length = 0;
    bool isFirstChunk = true;
    bool isLastChunk = true;
    bool isPending = false;
};

class TQRUsb {
  public:
    TQRUsb();
    virtual ~TQRUsb();
    TQRUsb(const TQRUsb&) = delete;
    TQRUsb& operator=(const TQRUsb&) = delete;

    // Connection.
    bool UsbOpen();
    void UsbClose();
    bool UsbDeviceName(char* buffer, std::size_t size) const;
    bool UsbDevicePath(char* buffer, std::size_t size) const;
    bool UsbIds(uint32_t& productId, uint32_t& vendorId) const;
    bool UsbIsSuperSpeed() const;
    bool IsConnected() const { return connected_.load(std::memory_order_acquire); }
    // The open device has left the bus: nothing that needs it can work again.
    bool DeviceGone() const;
    void SetUsbIndex(int index) { usbIndex_.store(index, std::memory_order_release); }
    int UsbIndex() const { return usbIndex_.load(std::memory_order_acquire); }

    // The one path to endpoint 0.
    bool VendorRequest(Request code, uint16_t value, uint16_t index, bool isIn, uint8_t* buffer,
                       uint16_t length);

    // Request wrappers.
    bool StreamSet(bool on);
    bool FirmwareVersionRead(uint8_t& version);
    bool SerialNumberRead(uint8_t* buffer);  // 20 bytes
    bool GuidePulseSet(uint8_t direction, bool on);
    bool GuideStateRead(uint8_t& state);
    bool TempHumidityRead(uint8_t* buffer);  // 8 bytes
    bool SensorRegWrite(uint16_t address, uint16_t value);
    bool SensorRegBurstWrite(uint16_t address, const uint8_t* bytes, uint16_t count);
    bool SensorRegRead(uint16_t address, uint8_t* buffer, uint16_t count);
    bool SensorRegWriteAux(uint16_t address, uint8_t value);
    bool FpgaRegWrite(uint8_t reg, uint8_t value);
    bool FpgaRegBurstWrite(uint8_t reg, const uint8_t* bytes, uint16_t count);
    bool FpgaRegRead(uint8_t reg, uint8_t* buffer, uint16_t count);
    bool FlashRead(uint16_t page, uint8_t* buffer, uint16_t count);

    // Flash steps.
    bool FlashWrite(uint16_t page, const uint8_t* bytes, uint16_t count);
    bool FlashBlockErase(uint8_t block);
    bool FlashSectorErase(uint16_t sector);

    // FPGA operations.
    bool FpgaResetSet(bool on);
    bool FpgaEnable();
    bool FpgaRun();
    bool FpgaStop();
    bool FpgaExpModeSet(bool nonFreeRun, bool sensorTimedTrigger);
    bool FpgaCropSet(uint16_t columns, uint16_t lines);
    bool FpgaGeometrySet(uint32_t width, uint32_t height, bool is16Bit, uint8_t formatCode,
                         bool keepColorPattern, uint8_t binStep);
    bool FpgaFrameTimingSet(uint32_t lineTicks, uint32_t frameLines);
    bool FpgaColorSet(bool isColor, bool autoWb, bool bit4);
    bool FpgaWbGainSet(int16_t red, int16_t green, int16_t blue);
    bool FpgaWbGainRead(int& red, int& green, int& blue);
    bool FpgaExpTimeSet(uint32_t exposureUs);
    bool FpgaOutputHoldSet(bool on);
    bool FpgaPacingSet(uint16_t value);
    bool FpgaBinSumSet(bool on);
    bool FpgaLongExpSet(bool on);
    bool FpgaHold1Set(bool on);
    bool FpgaHold2Set(bool on);
    bool FpgaReadoutPulse();
    bool FpgaFrameHeld();
    bool FpgaFrameResend();
    bool FpgaStatusRead(uint8_t& status);
    bool FpgaVersionRead(uint8_t& a, uint32_t& b, uint8_t& c);
    bool CoolerPwmSet(uint16_t power);
    bool HeaterPwmSet(uint16_t power);
    bool FanPwmSet(uint8_t percent);

    // Identity and flash records.
    bool CustomIdRead(uint8_t* buffer, uint8_t& capacity);
    FlashResult CustomIdWrite(const uint8_t* bytes, uint8_t length);
    bool DpsTableRead(uint8_t* buffer, uint32_t& capacity);
    FlashResult DpsTableWrite(const uint8_t* bytes, uint32_t length,
                              std::atomic<uint8_t>* progress);
    FlashResult FlashWriteErased(uint32_t address, const uint8_t* bytes, uint32_t length,
                                 std::atomic<uint8_t>* progress);
    FlashResult FlashWriteVerified(uint32_t address, const uint8_t* bytes, uint32_t length,
                                   std::atomic<uint8_t>* progress);

    // Bulk frame transfer.
    bool UsbBulkBufInit();
    void UsbBulkBufFree();
    bool BulkStart(uint32_t frameBytes, bool singleFrame);
    // stop, when given, ends the wait at once (-3) when it becomes set.
    int BulkReadFrame(uint8_t* destination, uint32_t& received, uint32_t extraFirstMs,
                      uint32_t streamByteRate, bool singleFrame,
                      const std::atomic<bool>* stop = nullptr);
    void BulkCancel();
    bool BulkPipeReset();
    bool UsbPortReset();

    uint8_t FpgaExpCtlShadow() const { return fpgaExpCtlShadow_.load(); }
    uint8_t FpgaBinCtlShadow() const { return fpgaBinCtlShadow_.load(); }

  private:
    bool LatchedBlockWrite(uint8_t reg, const uint8_t* bytes, uint16_t count);
    bool WriteExpCtl(uint8_t value);
    bool FlashBusyPoll();
    FlashResult WriteLoop(uint32_t address, const uint8_t* bytes, uint32_t length,
                          std::atomic<uint8_t>* progress);
    // refusedForMemory, when given, is set for a submission refused for
    // memory, which then leaves the reads in flight alone.
    bool SubmitSlot(TransferSlot& slot, bool singleFrame, bool* refusedForMemory = nullptr);
    bool KeepReadsThatFit(std::size_t submitted);

    std::mutex deviceMutex_;
    std::mutex controlMutex_;
    std::mutex bulkMutex_;
    bool requeueEnabled_ = true;
    std::atomic<bool> connected_{false};
    std::atomic<uint8_t> fpgaExpCtlShadow_{0};
    std::atomic<uint8_t> fpgaBinCtlShadow_{0};
    std::array<TransferSlot, kBulkRingSize> transfers_;
    uint32_t frameBytes_ = 0;
    uint32_t lastChunkBytes_ = 0;
    uint32_t chunkIndex_ = 1;
    uint32_t chunksPerFrame_ = 0;
    uint32_t ringIndex_ = 0;
    // Reads the current stream keeps in flight: fewer than kBulkRingSize when
    // the system's limit on transfer memory refused the rest.
    std::size_t ringSlots_ = kBulkRingSize;
    bool memoryLimitTraced_ = false;
    std::atomic<int> usbIndex_{-1};
    std::unique_ptr<UsbDevice> device_;
};

}  // namespace tqr

#endif  // TQR_USB_TQR_USB_H
