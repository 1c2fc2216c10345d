#!/usr/bin/env bash
# A plain C99 program (and the same source as C++) builds against
# include/TQRCamera.h, links libtqrcamera.so and sees an empty registry: no
# camera is attached to this machine.
# Usage: c99_consumer.sh BUILD_DIR SOURCE_DIR [C_COMPILER]
set -euo pipefail

build=${1:?build dir}
src=${2:?source dir}
cc=${3:-cc}
cxx=${CXX:-g++}
lib=$build/lib/libtqrcamera.so
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

[[ -f $lib ]] || { echo "FAIL: $lib not built" >&2; exit 1; }

# A sanitized library needs its runtime in the program too.
san=()
if readelf -d "$lib" | grep -q 'libasan'; then
    san=(-fsanitize=address,undefined)
elif readelf -d "$lib" | grep -q 'libtsan'; then
    san=(-fsanitize=thread)
fi

cat >"$tmp/consumer.c" <<'C'
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "TQRCamera.h"

static int failures = 0;

static void expect_int(const char *what, long long got, long long want) {
    if (got != want) {
        printf("FAIL: %s = %lld, expected %lld\n", what, got, want);
        ++failures;
    }
}

static void expect_text(const char *what, const char *got, const char *want) {
    if (got == NULL || strcmp(got, want) != 0) {
        printf("FAIL: %s = \"%s\", expected \"%s\"\n", what, got ? got : "(null)", want);
        ++failures;
    }
}

int main(void) {
    TQRCameraProperties props;
    int pid = 12345;
    int fw = 7, a = 7, b = 7, c = 7;

    /* Versions answer before any camera was counted. */
    expect_int("TQRGetAPIVersion()", TQRGetAPIVersion(), 20240415);
    expect_text("TQRGetSDKVersion()", TQRGetSDKVersion(), "3.6.2");
    expect_text("TQRGetErrorString(3)", TQRGetErrorString(ResultInvalidConfig), "invalid configure");
    expect_text("TQRGetErrorString(-1)", TQRGetErrorString(-1), "unknown error");

    expect_int("TQRGetCameraCount()", TQRGetCameraCount(), 0);

    /* Every per-camera call answers as for an empty registry. */
    memset(&props, 0x5A, sizeof props);
    expect_int("TQRGetCameraProperties(0, &p)", TQRGetCameraProperties(0, &props), ResultInvalidIndex);
    expect_int("props untouched", props.cameraId, 0x5A5A5A5A);
    expect_int("TQRGetCameraProperties(0, NULL)", TQRGetCameraProperties(0, NULL), ResultNullPointer);
    expect_int("TQRGetCameraPropertiesByID(0, &p)", TQRGetCameraPropertiesByID(0, &props), ResultInvalidId);
    expect_int("TQRGetCameraPID(0, &x)", TQRGetCameraPID(0, &pid), ResultInvalidId);
    expect_int("TQRGetCameraPID output untouched", pid, 12345);
    expect_int("TQRGetCameraPID(0, NULL)", TQRGetCameraPID(0, NULL), ResultNullPointer);
    expect_int("TQRGetCameraPID(99, NULL)", TQRGetCameraPID(99, NULL), ResultNullPointer);
    expect_int("TQRGetCameraPID(16, &x)", TQRGetCameraPID(16, &pid), ResultInvalidId);
    expect_int("TQRGetCameraPID(-1, &x)", TQRGetCameraPID(-1, &pid), ResultInvalidId);
    expect_int("TQROpenCamera(0)", TQROpenCamera(0), ResultInvalidId);
    expect_int("TQRInitCamera(0)", TQRInitCamera(0), ResultInvalidId);
    expect_int("TQRCloseCamera(0)", TQRCloseCamera(0), ResultInvalidId);
    expect_int("TQRCloseCamera(-1)", TQRCloseCamera(-1), ResultInvalidId);
    expect_int("TQRStartExposure(16, 0)", TQRStartExposure(16, TQRFalse), ResultInvalidId);
    expect_int("TQRGetCameraFWAndFPGAVer(0, ...)", TQRGetCameraFWAndFPGAVer(0, &fw, &a, &b, &c), ResultInvalidId);
    expect_int("version outputs untouched", fw + a + b + c, 28);
    expect_int("TQRSetConfig_M(0, 31, ...)", TQRSetConfig_M(0, 31, 0.0, TQRFalse), ResultInvalidConfig);
    expect_int("TQRGetCameraCount() again", TQRGetCameraCount(), 0);

    /* The record layouts callers compile against. */
    printf("sizeof TQRCameraProperties %u\n", (unsigned)sizeof(TQRCameraProperties));
    printf("sizeof TQRConfigAttributes %u\n", (unsigned)sizeof(TQRConfigAttributes));
    printf("sizeof TQRConfigValue %u\n", (unsigned)sizeof(TQRConfigValue));
    printf("sizeof TQRSensorModeInfo %u\n", (unsigned)sizeof(TQRSensorModeInfo));
    printf("offsetof TQRCameraProperties.pixelSizeUm %u\n", (unsigned)offsetof(TQRCameraProperties, pixelSizeUm));
    printf("offsetof TQRCameraProperties.productId %u\n", (unsigned)offsetof(TQRCameraProperties, productId));
    printf("offsetof TQRConfigAttributes.maxValue %u\n", (unsigned)offsetof(TQRConfigAttributes, maxValue));
    expect_int("sizeof(TQRCameraProperties)", (long long)sizeof(TQRCameraProperties), 808);
    expect_int("sizeof(TQRConfigAttributes)", (long long)sizeof(TQRConfigAttributes), 304);
    expect_int("sizeof(TQRConfigValue)", (long long)sizeof(TQRConfigValue), 8);
    expect_int("sizeof(TQRSensorModeInfo)", (long long)sizeof(TQRSensorModeInfo), 256);
    expect_int("offsetof(pixelSizeUm)", (long long)offsetof(TQRCameraProperties, pixelSizeUm), 312);
    expect_int("offsetof(productId)", (long long)offsetof(TQRCameraProperties, productId), 740);
    expect_int("offsetof(maxValue)", (long long)offsetof(TQRConfigAttributes, maxValue), 24);

    printf("%s\n", failures == 0 ? "consumer: OK" : "consumer: FAILED");
    return failures == 0 ? 0 : 1;
}
C

status=0
"$cc" -std=c99 -Wall -Werror -pedantic "${san[@]}" -I"$src/include" "$tmp/consumer.c" \
    -L"$build/lib" -ltqrcamera -o "$tmp/consumer_c"
"$cxx" -x c++ -Wall -Werror "${san[@]}" -I"$src/include" "$tmp/consumer.c" -x none \
    -L"$build/lib" -ltqrcamera -o "$tmp/consumer_cxx"

echo "== C99"
LD_LIBRARY_PATH=$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$tmp/consumer_c" >"$tmp/out_c" || status=1
cat "$tmp/out_c"
echo "== C++"
LD_LIBRARY_PATH=$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$tmp/consumer_cxx" >"$tmp/out_cxx" || status=1
cat "$tmp/out_cxx"
if ! cmp -s "$tmp/out_c" "$tmp/out_cxx"; then
    echo "FAIL: the C and C++ builds disagree" >&2
    status=1
fi
exit $status
