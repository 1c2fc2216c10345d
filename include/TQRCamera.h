/*
 * TQRCamera.h - public C interface of the TQR astronomy camera SDK.
 *
 * Plain C99; usable from C++. Every 32-bit value is int or unsigned int, and
 * every enumeration is an int typedef with its values as enumerator
 * constants, so a value outside a list is an ordinary integer.
 *
 * Per-camera functions take the cameraId (registry slot 0..15) returned in
 * TQRCameraProperties, except TQRGetCameraProperties, which takes the index
 * of the device in the list of the last TQRGetCameraCount.
 */
#ifndef TQR_CAMERA_H
#define TQR_CAMERA_H

#if defined(TQR_BUILDING_LIBRARY)
/* Gives the symbol default visibility so that it stays exported even when the library is compiled
   with hidden visibility. Programs that include the header without TQR_BUILDING_LIBRARY get an
   empty macro. */
#define TQR_API __attribute__((visibility("default")))
#else
#define TQR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ------------------------------------------------------ */
typedef int TQRResult;
/* Success is zero and each failure is positive, so callers must compare with ResultOk; a bare
   truth test on the result reads backwards. Compiled programs carry these numbers, so existing
   ones must not be renumbered. */
enum {
    ResultOk = 0,
    ResultInvalidIndex = 1,
    ResultInvalidId = 2,
    ResultInvalidConfig = 3,
    ResultInvalidArgs = 4,
    ResultNotOpened = 5,
    ResultNotConnected = 6,
    ResultOutOfLimit = 7,
    ResultExposureFailed = 8,
    ResultTimeout = 9,
    ResultBufferTooSmall = 10,
    ResultExposing = 11,
    ResultNullPointer = 12,
    ResultConfigNotWritable = 13,
    ResultConfigNotReadable = 14,
    ResultAccessDenied = 15,
    ResultOperationFailed = 16,
    ResultAllocFailed = 17
};

/* Truth value: the library writes 0 and 1 and takes only 1 as true. */
typedef int TQRBool;
enum { TQRFalse = 0, TQRTrue = 1 };

/* ---- Camera identity --------------------------------------------------- */
typedef int TQRBayerPattern;
/* BayerMono is negative, so a pattern must be checked before it is used as an array index. A
   zero-filled properties struct reads as BayerRG, not as mono. */
enum { BayerRG = 0, BayerBG = 1, BayerGR = 2, BayerGB = 3, BayerMono = -1 };

/* The caller owns this struct, and its text and lists lie inline, so nothing in it has to be
   freed. Its size and field offsets are part of the binary interface: inserting or resizing a
   field breaks programs built against the earlier layout. */
typedef struct TQRCameraProperties {
    char modelName[256];
    char customId[16];
    int cameraId;
    int maxWidth;
    int maxHeight;
    int bitDepth;
    TQRBool isColor;
    TQRBool hasGuidePort;
    TQRBool hasCooler;
    TQRBool isUsb3;
    TQRBayerPattern bayerPattern;
    double pixelSizeUm;
    char serialNumber[64];
    char sensorName[32];
    char devicePath[256];
    /* Loop until the 0, not over all eight slots: {1, 2, 0, ...} means factors 1 and 2. */
    int bins[8];    /* supported bin factors ascending, then 0 */
    /* The end mark is FormatEnd (-1) because 0 is a real code, FormatRaw8; a loop that stops at 0,
       as for bins, would miss it. */
    int formats[8]; /* supported TQRImgFormat codes ascending, then -1 */
    TQRBool hasHardwareBin;
    int productId;
    /* These bytes keep whatever the caller had there, so clear the struct first if it is to be
       compared or stored as raw bytes. */
    unsigned char reserved[64]; /* never written by the library */
} TQRCameraProperties;

/* ---- Configuration ----------------------------------------------------- */
typedef int TQRConfig;
enum {
    CfgExposure = 0,
    CfgGain = 1,
    CfgHardwareBin = 2,
    CfgTemperature = 3,
    CfgWbR = 4,
    CfgWbG = 5,
    CfgWbB = 6,
    CfgOffset = 7,
    CfgAutoExpMaxGain = 8,
    CfgAutoExpMaxExpMs = 9,
    CfgAutoExpTargetBrightness = 10,
    CfgGuideNorth = 11,
    CfgGuideSouth = 12,
    CfgGuideEast = 13,
    CfgGuideWest = 14,
    CfgEGain = 15,
    CfgCoolerPower = 16,
    CfgTargetTemp = 17,
    CfgCooler = 18,
    CfgHeater = 19,
    CfgHeaterPower = 20,
    CfgFanPower = 21,
    /* The four flip settings are separate ids, not bits to combine: 23 | 24 is 31, which is no id
       in this list, while both flips together are 25. */
    CfgFlipNone = 22,
    CfgFlipHori = 23,
    CfgFlipVert = 24,
    CfgFlipBoth = 25,
    CfgFrameLimit = 26,
    CfgHqi = 27,
    CfgUsbBandwidthLimit = 28,
    CfgPixelBinSum = 29,
    CfgMonoBin = 30
};

typedef int TQRValueType;
/* Tells which member of TQRConfigValue holds a setting's value; the union itself carries no tag. */
enum { ValueInt = 0, ValueFloat = 1, ValueBool = 2 };

/* 8 bytes, aligned like a double; Int and Bool use the first four bytes. */
typedef union TQRConfigValue {
    /* Writing this member sets only half of the union, so start from a zeroed value, as the stream
       benchmark does, to keep the other four bytes defined. */
    int intValue;
    /* Storing here for an integer setting gives a wrong number, not a conversion: on a
       little-endian machine the first four bytes of 1.0 are zero, so intValue reads 0. */
    double floatValue;
    TQRBool boolValue;
} TQRConfigValue;

/* Describes one setting. valueType decides which union member to read in maxValue, minValue and
   defaultValue alike. */
typedef struct TQRConfigAttributes {
    TQRBool isAutoSupported;
    TQRBool isWritable;
    TQRBool isReadable;
    TQRConfig configId;
    TQRValueType valueType;
    TQRConfigValue maxValue;
    TQRConfigValue minValue;
    TQRConfigValue defaultValue;
    char name[64];
    char description[64];
    unsigned char reserved[128];
} TQRConfigAttributes;

/* ---- Image geometry and format ---------------------------------------- */
typedef int TQRImgFormat;
/* A pixel takes two bytes in RAW16, three in RGB24 and one in RAW8 or MONO8. A 3856 x 2180 frame
   is thus 8,406,080 bytes in RAW8 and 25,218,240 in RGB24. FormatEnd only closes a list. */
enum { FormatRaw8 = 0, FormatRaw16 = 1, FormatRgb24 = 2, FormatMono8 = 3, FormatEnd = -1 };

typedef struct TQRSensorModeInfo {
    char name[64];
    char description[128];
    unsigned char reserved[64];
} TQRSensorModeInfo;

/* ---- Capture ------------------------------------------------------------ */
typedef int TQRCameraState;
/* No value here tells an opened camera from one that has also been through TQRInitCamera. */
enum { StateClosed = 0, StateOpened = 1, StateExposing = 2 };

/* ---- Versions and messages --------------------------------------------- */
TQR_API int TQRGetAPIVersion(void);
TQR_API const char *TQRGetSDKVersion(void);
TQR_API const char *TQRGetErrorString(TQRResult code);

/* ---- Discovery, identity, lifecycle ------------------------------------ */
TQR_API int TQRGetCameraCount(void);
/* Index and id are different numbers: read cameraId from the filled struct and pass that to the
   other calls, even when only one camera is present. */
TQR_API TQRResult TQRGetCameraProperties(int cameraIndex, TQRCameraProperties *props);
TQR_API TQRResult TQRGetCameraPropertiesByID(int cameraId, TQRCameraProperties *props);
TQR_API TQRResult TQRGetCameraPID(int cameraId, int *productId);
TQR_API TQRResult TQRGetIsSupportTrigger(int cameraId, TQRBool *supported);
TQR_API TQRResult TQRGetCameraFWAndFPGAVer(int cameraId, int *fwVersion, int *fpgaA, int *fpgaB,
                                           int *fpgaC);
TQR_API TQRResult TQRSetUserCustomID(int cameraId, const unsigned char *text, int length);
TQR_API TQRResult TQROpenCamera(int cameraId);
/* Comes after TQROpenCamera; the stream benchmark completes both before it changes settings or
   starts an exposure. */
TQR_API TQRResult TQRInitCamera(int cameraId);
TQR_API TQRResult TQRCloseCamera(int cameraId);

/* ---- Configuration ----------------------------------------------------- */
TQR_API TQRResult TQRGetConfigsCount(int cameraId, int *count);
/* The position counts through this camera's list and is not a TQRConfig value; the configId in the
   result names the setting. */
TQR_API TQRResult TQRGetConfigAttributes(int cameraId, int position, TQRConfigAttributes *attrs);
TQR_API TQRResult TQRGetConfigAttributesByConfigID(int cameraId, TQRConfig configId,
                                                   TQRConfigAttributes *attrs);
/* Takes no camera, so a setting's type depends on its id alone. */
TQR_API TQRResult TQRGetConfigValueType(TQRConfig configId, TQRValueType *valueType);
TQR_API TQRResult TQRGetConfig(int cameraId, TQRConfig configId, TQRConfigValue *value,
                               TQRBool *isAuto);
TQR_API TQRResult TQRSetConfig(int cameraId, TQRConfig configId, TQRConfigValue value,
                               TQRBool isAuto);
/* Takes a plain double in place of the union, so the caller picks no member; a double holds every
   32-bit integer exactly. */
TQR_API TQRResult TQRSetConfig_M(int cameraId, TQRConfig configId, double value, TQRBool isAuto);
TQR_API TQRResult TQRGetGainOffset(int cameraId, int *offsetPresetZero, int *offsetPresetUnity,
                                   int *gainPresetHigh, int *offsetPresetHigh, int *hcgGain);
/* The order differs from TQRGetGainOffset, where hcgGain comes last and not second. Every output
   is an int pointer, so the compiler cannot catch a swap. */
TQR_API TQRResult TQRGetGainsAndOffsets(int cameraId, int *gainPresetZero, int *hcgGain,
                                        int *unityGain, int *gainPresetHigh,
                                        int *offsetPresetZero, int *offsetPresetHcg,
                                        int *offsetPresetUnity, int *offsetPresetHigh);
TQR_API TQRResult TQRSetCoolerPower(int cameraId, int power);
TQR_API TQRResult TQRGetHumiAndTemp(int cameraId, float *humidity, float *temperature);

/* ---- Geometry and format ----------------------------------------------- */
TQR_API TQRResult TQRGetImageBin(int cameraId, int *bin);
TQR_API TQRResult TQRSetImageBin(int cameraId, int bin);
/* Read the size after setting bin and format, and allocate the frame buffer from it, as the stream
   benchmark does before each run. */
TQR_API TQRResult TQRGetImageSize(int cameraId, int *width, int *height);
TQR_API TQRResult TQRSetImageSize(int cameraId, int width, int height);
TQR_API TQRResult TQRGetImageStartPos(int cameraId, int *x, int *y);
TQR_API TQRResult TQRSetImageStartPos(int cameraId, int x, int y);
TQR_API TQRResult TQRGetImageFormat(int cameraId, TQRImgFormat *format);
TQR_API TQRResult TQRSetImageFormat(int cameraId, TQRImgFormat format);
TQR_API TQRResult TQRGetSensorModeCount(int cameraId, int *count);
TQR_API TQRResult TQRGetSensorModeInfo(int cameraId, int position, TQRSensorModeInfo *info);
TQR_API TQRResult TQRGetSensorMode(int cameraId, int *position);
TQR_API TQRResult TQRSetSensorMode(int cameraId, int position);

/* ---- Capture ----------------------------------------------------------- */
TQR_API TQRResult TQRStartExposure(int cameraId, TQRBool isSingle);
/* The stream benchmark stops each run here before it sets the next bin and format. */
TQR_API TQRResult TQRStopExposure(int cameraId);
TQR_API TQRResult TQRGetCameraState(int cameraId, TQRCameraState *state);
TQR_API TQRResult TQRSetTrgModeEnable(int cameraId, TQRBool isEnable);
TQR_API TQRResult TQRGetTrgModeEnable(int cameraId, TQRBool *isEnable);
TQR_API TQRResult TQRImageReady(int cameraId, TQRBool *isReady);
TQR_API TQRResult TQRGetDroppedImagesCount(int cameraId, unsigned int *count);
/* bufferSize counts bytes, not pixels: width x height x bytes per pixel for the current format.
   The caller owns the buffer and can reuse it for each frame. */
TQR_API TQRResult TQRGetImageData(int cameraId, unsigned char *buffer, int bufferSize,
                                  int timeoutMs);

/* ---- Dark frames and dead-pixel suppression ---------------------------- */
TQR_API TQRResult TQRSetMakeDark(int cameraId, const TQRBool *isMake, const int *frameCount,
                                 int *usedCount);
TQR_API TQRResult TQRIsMakingDark(int cameraId, TQRBool *isMaking);
TQR_API TQRResult TQRReadDarkBuffer(int cameraId, unsigned char *buffer, int size);
TQR_API TQRResult TQRDoMakeDPS(int cameraId, int *deadCount, unsigned int *tableBytes);
TQR_API TQRResult TQRDoMakeDPSByBitmap(int cameraId, const unsigned char *bitmap, int size,
                                       int width, int height, int *deadCount,
                                       unsigned int *tableBytes);
TQR_API TQRResult TQRDPSDeadPixelNumber(int cameraId, int *deadCount, unsigned int *tableBytes);
TQR_API TQRResult TQRReadDPSTableImg(int cameraId, unsigned char *buffer, int size);
/* The flag goes by address, so pass a variable's address. In C, a literal TQRFalse here compiles
   as a null pointer, not as "off". */
TQR_API TQRResult TQRSetEnableDPS(int cameraId, const TQRBool *isEnable);
TQR_API TQRResult TQRSetDPSHotPixThreshold(int cameraId, const int *threshold,
                                           const TQRBool *isSet);
TQR_API TQRResult TQRSetDPSColdPixThreshold(int cameraId, const int *threshold,
                                            const TQRBool *isSet);

#ifdef __cplusplus
}
#endif

#endif /* TQR_CAMERA_H */
