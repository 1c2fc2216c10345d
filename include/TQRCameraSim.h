/*
 * TQRCameraSim.h - control of the virtual cameras of libtqrcamera_sim.
 *
 * The virtual camera stands in for the hardware (USB bridge firmware, FPGA,
 * image sensor, serial flash) behind the SDK's USB layer. These functions
 * plug and unplug virtual devices and steer or inspect them; they exist only
 * in libtqrcamera_sim.so. Every function returns 0 on success and -1 for an
 * unknown handle or argument unless stated otherwise.
 */
#ifndef TQR_CAMERA_SIM_H
#define TQR_CAMERA_SIM_H

#include "TQRCamera.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fixed identity bytes of every virtual camera. */
enum {
    TQRSimFirmwareVersion = 0x23,
    /* FPGA version registers 43..47, in register order */
    TQRSimFpgaVersion0 = 0x05,
    TQRSimFpgaVersion1 = 0x02,
    TQRSimFpgaVersion2 = 0x18,
    TQRSimFpgaVersion3 = 0x04,
    TQRSimFpgaVersion4 = 0x24
};

/* Bus capacity: TQRSimPlug returns -1 once this many devices are plugged. */
enum { TQRSimMaxDevices = 64 };

typedef int TQRSimFault;
enum {
    TQRSimFaultShortChunk = 1,
    TQRSimFaultCorruptHeader = 2,
    TQRSimFaultSeqMismatch = 3,
    TQRSimFaultFlaggedFrame = 4,
    TQRSimFaultStall = 5,
    TQRSimFaultControlFail = 6,
    TQRSimFaultFlashWriteFail = 7,
    TQRSimFaultFlashCorrupt = 8,
    TQRSimFaultOpenFail = 9
};

typedef int TQRSimPattern;
enum {
    TQRSimPatternScene = 0,
    TQRSimPatternConstant = 1,
    TQRSimPatternRamp = 2,
    TQRSimPatternColumn = 3,
    TQRSimPatternRow = 4
};

/* Plugs a device with any IDs (unknown ones get a generic camera); returns its
 * handle (>= 0), or -1 when the bus is full. */
TQR_API int TQRSimPlug(int vendorId, int productId);
TQR_API int TQRSimUnplug(int handle);
TQR_API void TQRSimUnplugAll(void);
/* fault: TQRSimFault; applies to the next count occurrences. */
TQR_API int TQRSimInjectFault(int handle, int fault, int count);
/* pattern: TQRSimPattern. */
TQR_API int TQRSimSetPattern(int handle, int pattern, int value);
/* Pulses the external trigger input. */
TQR_API int TQRSimTrigger(int handle);
/* Bulk pipe rate; 0 = as fast as the host reads. */
TQR_API int TQRSimSetByteRate(int handle, long long bytesPerSecond);
/* Last value written to a sensor register, -1 if never. */
TQR_API int TQRSimSensorRegister(int handle, int address);
/* Current value 0..255 of an FPGA register, -1 if out of range. */
TQR_API int TQRSimFpgaRegister(int handle, int reg);
TQR_API int TQRSimFlashPeek(int handle, unsigned address, unsigned char *out, int length);
/* Raw write, no erase rules. */
TQR_API int TQRSimFlashPoke(int handle, unsigned address, const unsigned char *data, int length);
/* The next count requests with that bRequest stall. */
TQR_API int TQRSimInjectRequestFault(int handle, int requestCode, int count);
/* index-th sensor write since plug or clear; -1 past the end. */
TQR_API int TQRSimSensorLog(int handle, int index, int *address, int *value);
TQR_API int TQRSimSensorLogClear(int handle);

/* Additions beyond the base set. */
/* Reports SuperSpeed (1, the default) or high speed (0). */
TQR_API int TQRSimSetSuperSpeed(int handle, int superSpeed);
/* Replaces the device name text (the product string), of any length. */
TQR_API int TQRSimSetName(int handle, const char *name);
/* Changes the IDs the device reports from now on. */
TQR_API int TQRSimSetIds(int handle, int vendorId, int productId);
/* Number of control requests the device has received since it was plugged. */
TQR_API long long TQRSimRequestCount(int handle);
/* Number of successful opens of the device since it was plugged. */
TQR_API int TQRSimOpenCount(int handle);
/* While stuck is 1 the FPGA's status ready bit (register 42 bit 1) never
 * sets; 0 lets it follow the readout again. */
TQR_API int TQRSimSetReadyStuck(int handle, int stuck);
/* index-th FPGA register write (latch writes and writes to read-only registers
 * included) since plug or clear, capped as the sensor log; -1 past the end. */
TQR_API int TQRSimFpgaLog(int handle, int index, int *reg, int *value);
TQR_API int TQRSimFpgaLogClear(int handle);
/* The guide port's line states as the camera drives them: bit 0 East, bit 1
 * West, bit 2 North, bit 3 South. */
TQR_API int TQRSimGuideLines(int handle);

/* Unplug at an exact moment: the device leaves the bus as TQRSimUnplug makes
 * it leave, from inside the traffic. */
/* Once bytes (> 0) more bulk bytes have been read: the read that takes the
 * last of them completes when they end a frame and fails otherwise. */
TQR_API int TQRSimUnplugAfterBulkBytes(int handle, long long bytes);
/* At the next control request with that bRequest, which then fails. */
TQR_API int TQRSimUnplugAtNextRequest(int handle, int requestCode);

/* Frame cost: the frames the camera has sent since it was plugged (resends
 * included) and the CPU time in nanoseconds it spent building frames and
 * moving their bytes into the host's reads, whichever thread ran it. */
TQR_API int TQRSimFrameStats(int handle, long long *framesSent, long long *costNs);

/* Long exposures: the hold the camera measured for its last long exposure,
 * from the exposure start to its end (or readout pulse), in microseconds;
 * -1 before the first one ends, or for an unknown handle. */
TQR_API long long TQRSimLastExposureUs(int handle);

/* A slow host: making each frame takes at least microseconds (0..1000000)
 * of wall time more, as on a host too slow to make frames in time; 0 (the
 * default) adds nothing. The frame clock runs on regardless. */
TQR_API int TQRSimSetFrameMakeDelayUs(int handle, int microseconds);

/* Replaces the serial number bytes (any bytes, any length 0..256): the serial
 * request answers the first 20, padded with 0. */
TQR_API int TQRSimSetSerial(int handle, const unsigned char *bytes, int length);

#ifdef __cplusplus
}
#endif

#endif /* TQR_CAMERA_SIM_H */
