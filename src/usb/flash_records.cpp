// Serial flash steps, the custom ID and dead-pixel header records, and the
// erase-write-verify procedures.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "byte_order.h"
#include "tqr_usb.h"

namespace tqr {

namespace {

// Both tags keep their terminating NUL, and sizeof counts it, so the zero byte is stored and
// compared too. A record whose tag ran on into further text would not match.
constexpr char kCustomIdTag[7] = {'C', 'A', 'M', 'I', 'D', ':', '\0'};
constexpr char kDpsTag[5] = {'H', 'P', 'C', ':', '\0'};
// Both record kinds keep their 16-bit checksum at bytes 20 and 21. The dead-pixel header's own
// fields end at byte 19, just before it, while the custom ID fields start right after it.
constexpr std::size_t kChecksumOffset = 20;
constexpr std::size_t kCustomIdLengthOffset = 22;
constexpr std::size_t kCustomIdBytesOffset = 24;
// The device gives no deadline for a busy flash; a block erase takes well
// under this, so a flash that stays busy longer counts as failed.
constexpr auto kFlashBusyLimit = std::chrono::seconds(10);

// A null progress pointer means the caller wants no reports, so the write procedures can pass
// theirs on unchecked.
void SetProgress(std::atomic<uint8_t>* progress, unsigned value) {
    if (progress != nullptr) {
        progress->store(static_cast<uint8_t>(value));
    }
}

// A stored record is valid when its tag matches and its checksum field equals
// the sum of the stored bytes less the field's own two bytes.
bool RecordValid(const uint8_t* record, const char* tag, std::size_t tagLength) {
    if (std::memcmp(record, tag, tagLength) != 0) {
        return false;
    }
    uint16_t sum = 0;
    for (std::size_t i = 0; i < kFlashRecordBytes; ++i) {
        sum = static_cast<uint16_t>(sum + record[i]);
    }
    // The loop has summed the whole record, so the two checksum bytes are taken out again here.
    // Arithmetic is modulo 65536 throughout, which makes the result equal to what RecordChecksum
    // computes by skipping them.
    sum = static_cast<uint16_t>(sum - record[kChecksumOffset] - record[kChecksumOffset + 1]);
    return sum == GetLe16(record + kChecksumOffset);
}

}  // namespace

// Skips its own field, so the result is the same before and after the checksum is stored. The
// builders still call it last, because every other byte must be final by then.
uint16_t RecordChecksum(const uint8_t* record) {
    uint16_t sum = 0;
    for (std::size_t i = 0; i < kFlashRecordBytes; ++i) {
        if (i != kChecksumOffset && i != kChecksumOffset + 1) {
            sum = static_cast<uint16_t>(sum + record[i]);
        }
    }
    return sum;
}

// Plain byte sum modulo 2^32; an empty table sums to 0. DpsTableWrite stores it in the header and
// DpsTableRead compares against it, so both must go on using this function.
uint32_t DataChecksum(const uint8_t* bytes, std::size_t length) {
    uint32_t sum = 0;
    for (std::size_t i = 0; i < length; ++i) {
        sum += bytes[i];
    }
    return sum;
}

// Unused bytes stay zero and count in the checksum as such. An overlong id is cut to the maximum
// here, whereas CustomIdWrite refuses it beforehand. With length 0 the id pointer is never read
// and may be null.
std::array<uint8_t, kFlashRecordBytes> BuildCustomIdRecord(const uint8_t* id, std::size_t length) {
    std::array<uint8_t, kFlashRecordBytes> record{};
    length = std::min(length, kCustomIdMaxBytes);
    std::memcpy(record.data(), kCustomIdTag, sizeof kCustomIdTag);
    PutLe16(record.data() + kCustomIdLengthOffset, static_cast<uint16_t>(length));
    if (length > 0) {
        std::memcpy(record.data() + kCustomIdBytesOffset, id, length);
    }
    PutLe16(record.data() + kChecksumOffset, RecordChecksum(record.data()));
    return record;
}

std::array<uint8_t, kFlashRecordBytes> BuildDpsHeaderRecord(uint32_t length, uint32_t dataSum) {
    std::array<uint8_t, kFlashRecordBytes> record{};
    std::memcpy(record.data(), kDpsTag, sizeof kDpsTag);
    PutLe32(record.data() + 8, kDpsDataAddress);
    PutLe32(record.data() + 12, length);
    PutLe32(record.data() + 16, dataSum);
    PutLe16(record.data() + kChecksumOffset, RecordChecksum(record.data()));
    return record;
}

// Succeeds only on a status byte of 0. The deadline is checked after a read, so the status is
// fetched at least once, and a failed request ends the wait at once instead of being retried.
bool TQRUsb::FlashBusyPoll() {
    const auto deadline = std::chrono::steady_clock::now() + kFlashBusyLimit;
    for (;;) {
        uint8_t status = 0xFF;
        if (!VendorRequest(Request::FlashStatusRead, 0, 0, true, &status, 1)) {
            return false;
        }
        if (status == 0) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
    }
}

bool TQRUsb::FlashWrite(uint16_t page, const uint8_t* bytes, uint16_t count) {
    // The cast is needed because VendorRequest takes one non-const pointer for both directions;
    // the false argument marks this transfer as outgoing, unlike the status read above.
    if (!VendorRequest(Request::FlashWrite, 0, page, false, const_cast<uint8_t*>(bytes), count)) {
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return FlashBusyPoll();
}

bool TQRUsb::FlashBlockErase(uint8_t block) {
    // The value argument selects the erase unit: 0 here for a block, 1 in FlashSectorErase. The
    // index then counts in that unit, so the two numbers are not interchangeable.
    if (!VendorRequest(Request::FlashErase, 0, block, false, nullptr, 0)) {
        return false;
    }
    return FlashBusyPoll();
}

bool TQRUsb::FlashSectorErase(uint16_t sector) {
    if (!VendorRequest(Request::FlashErase, 1, sector, false, nullptr, 0)) {
        return false;
    }
    return FlashBusyPoll();
}

// On entry capacity is the room in buffer, on success the number of bytes copied. A longer ID is
// cut without an error: 20 stored bytes and room for 8 give 8 bytes and true. No terminator is
// added, and a false return leaves capacity as it was.
bool TQRUsb::CustomIdRead(uint8_t* buffer, uint8_t& capacity) {
    uint8_t record[kFlashRecordBytes] = {};
    if (!FlashRead(kCustomIdAddress / kFlashPageBytes, record, sizeof record)) {
        return false;
    }
    if (!RecordValid(record, kCustomIdTag, sizeof kCustomIdTag)) {
        return false;
    }
    const uint16_t length = GetLe16(record + kCustomIdLengthOffset);
    if (length > kCustomIdMaxBytes) {
        return false;
    }
    capacity = static_cast<uint8_t>(std::min<unsigned>(capacity, length));
    if (capacity > 0) {
        std::memcpy(buffer, record + kCustomIdBytesOffset, capacity);
    }
    return true;
}

FlashResult TQRUsb::CustomIdWrite(const uint8_t* bytes, uint8_t length) {
    // Checked before the erase, so a refused ID leaves the stored one in place. Once the erase has
    // succeeded the old ID is gone, whatever the later steps return.
    if (length > kCustomIdMaxBytes) {
        return FlashResult::TooLong;
    }
    if (!FlashSectorErase(kCustomIdAddress / kFlashSectorBytes)) {
        return FlashResult::EraseFailed;
    }
    const auto record = BuildCustomIdRecord(bytes, length);
    const uint16_t page = kCustomIdAddress / kFlashPageBytes;
    if (!FlashWrite(page, record.data(), kFlashRecordBytes)) {
        return FlashResult::WriteFailed;
    }
    uint8_t readBack[kFlashRecordBytes] = {};
    if (!FlashRead(page, readBack, sizeof readBack)) {
        return FlashResult::ReadBackFailed;
    }
    if (std::memcmp(readBack, record.data(), kFlashRecordBytes) != 0) {
        return FlashResult::Mismatch;
    }
    return FlashResult::Ok;
}

bool TQRUsb::DpsTableRead(uint8_t* buffer, uint32_t& capacity) {
    uint8_t header[kFlashRecordBytes] = {};
    if (!FlashRead(kDpsHeaderAddress / kFlashPageBytes, header, sizeof header)) {
        return false;
    }
    if (!RecordValid(header, kDpsTag, sizeof kDpsTag)) {
        return false;
    }
    const uint32_t address = GetLe32(header + 8);
    const uint32_t length = GetLe32(header + 12);
    const uint32_t expectedSum = GetLe32(header + 16);
    // A table larger than the caller's room is refused outright, not shortened, since the checksum
    // covers all of it.
    if (length > kDpsDataMaxBytes || length > capacity || buffer == nullptr) {
        return false;
    }
    // The address comes from the device: every page it leads to must be
    // addressable by a 16-bit page number.
    const uint64_t lastPage = (static_cast<uint64_t>(address) + length) / kFlashPageBytes;
    // The sum above is taken in 64 bits because a 32-bit one could wrap past this check:
    // 0xFFFFFFF0 + 0x20 would become 0x10 and look like a low page.
    if (lastPage > 0xFFFF) {
        return false;
    }
    // Set before the data is read, so a later failure still leaves capacity changed and the buffer
    // possibly part filled. Only a true return vouches for either.
    capacity = length;
    uint32_t page = address / kFlashPageBytes;
    uint32_t offset = 0;
    while (offset < length) {
        const uint32_t piece = std::min(kFlashPieceBytes, length - offset);
        if (!FlashRead(static_cast<uint16_t>(page), buffer + offset,
                       static_cast<uint16_t>(piece))) {
            return false;
        }
        offset += piece;
        page += kFlashPieceBytes / kFlashPageBytes;
    }
    return DataChecksum(buffer, length) == expectedSum;
}

FlashResult TQRUsb::DpsTableWrite(const uint8_t* bytes, uint32_t length,
                                  std::atomic<uint8_t>* progress) {
    SetProgress(progress, 0);
    if (length > kDpsDataMaxBytes) {
        return FlashResult::TooLong;
    }
    // The header is erased first and written last. If anything fails in between, no matching tag
    // is left in flash, and DpsTableRead rejects the table instead of returning half-written data.
    if (!FlashSectorErase(kDpsHeaderAddress / kFlashSectorBytes)) {
        return FlashResult::EraseFailed;
    }
    SetProgress(progress, 1);
    const FlashResult data = FlashWriteErased(kDpsDataAddress, bytes, length, progress);
    if (data != FlashResult::Ok) {
        return data;
    }
    const auto header = BuildDpsHeaderRecord(length, DataChecksum(bytes, length));
    return FlashWriteVerified(kDpsHeaderAddress, header.data(), kFlashRecordBytes, progress);
}

// Erases whole blocks, so anything else stored in the last block is lost as well. The start must
// lie on a block boundary, or the first erase would reach back before address.
FlashResult TQRUsb::FlashWriteErased(uint32_t address, const uint8_t* bytes, uint32_t length,
                                     std::atomic<uint8_t>* progress) {
    if (address % kFlashBlockBytes != 0) {
        return FlashResult::NotAligned;
    }
    // Rounds up: one byte needs one block, and one byte more than a block needs two. Length 0
    // gives no blocks, so the division by blocks in the loop is never reached.
    const uint32_t blocks = (length + kFlashBlockBytes - 1) / kFlashBlockBytes;
    for (uint32_t i = 0; i < blocks; ++i) {
        if (!FlashBlockErase(static_cast<uint8_t>(address / kFlashBlockBytes + i))) {
            return FlashResult::EraseFailed;
        }
        // Erasing fills the first half of the scale: four blocks report 12, 25, 37 and 50.
        SetProgress(progress, (i * 50 + 50) / blocks);
    }
    SetProgress(progress, 50);
    const FlashResult written = WriteLoop(address, bytes, length, progress);
    if (written != FlashResult::Ok) {
        return written;
    }
    SetProgress(progress, 100);
    return FlashResult::Ok;
}

// Erases nothing itself, so the caller must have erased the target, as DpsTableWrite does with the
// header sector.
FlashResult TQRUsb::FlashWriteVerified(uint32_t address, const uint8_t* bytes, uint32_t length,
                                       std::atomic<uint8_t>* progress) {
    if (address % kFlashSectorBytes != 0) {
        return FlashResult::NotAligned;
    }
    const FlashResult written = WriteLoop(address, bytes, length, progress);
    if (written != FlashResult::Ok) {
        return written;
    }
    SetProgress(progress, 100);
    return FlashResult::Ok;
}

FlashResult TQRUsb::WriteLoop(uint32_t address, const uint8_t* bytes, uint32_t length,
                              std::atomic<uint8_t>* progress) {
    // Zero is handled apart because length - 1 would wrap to the largest 32-bit value and yield a
    // huge piece count.
    const uint32_t pieces = length == 0 ? 0 : (length - 1) / kFlashPieceBytes + 1;
    uint8_t scratch[kFlashPieceBytes];
    for (uint32_t k = 0; k < pieces; ++k) {
        const uint32_t offset = k * kFlashPieceBytes;
        const uint16_t size = static_cast<uint16_t>(std::min(kFlashPieceBytes, length - offset));
        const uint16_t page = static_cast<uint16_t>(address / kFlashPageBytes + 16 * k);
        if (!FlashWrite(page, bytes + offset, size)) {
            return FlashResult::WriteFailed;
        }
        if (!FlashRead(page, scratch, size)) {
            return FlashResult::ReadBackFailed;
        }
        // Each piece is read back and compared before the next is sent, so a bad write stops the
        // loop at the first piece that differs.
        if (std::memcmp(scratch, bytes + offset, size) != 0) {
            return FlashResult::Mismatch;
        }
        // Writing fills the second half of the scale: four pieces report 50, 62, 75 and 87. The
        // final 100 is left to the calling procedure.
        SetProgress(progress, k * 50 / pieces + 50);
    }
    return FlashResult::Ok;
}

}  // namespace tqr
