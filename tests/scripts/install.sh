#!/usr/bin/env bash
# cmake --install into a scratch prefix puts the headers, both libraries (with
# their SONAMEs), tqrcap (run path relative to itself), the pkg-config files,
# the CMake package and the udev rules in place; a small C program then builds
# against the installed tree, once through pkg-config and once through
# find_package(TQRCamera), and captures a frame from the virtual camera. The
# installed tqrcap runs from the prefix alone.
# Usage: install.sh BUILD_DIR SOURCE_DIR [C_COMPILER]
set -uo pipefail

build=${1:?build dir}
src=${2:?source dir}
cc=${3:-cc}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; echo "FAIL: cmake --install" >&2; exit 1; }

libdir=$(cd "$prefix" && ls -d lib*/libtqrcamera.so.3 lib/*/libtqrcamera.so.3 2>/dev/null | head -1)
libdir=$prefix/$(dirname "$libdir")
for f in include/TQRCamera.h include/TQRCameraSim.h bin/tqrcap lib/udev/rules.d/70-tqrcamera.rules; do
    [[ -f $prefix/$f ]] || fail "$f not installed"
done
for name in libtqrcamera libtqrcamera_sim; do
    [[ -L $libdir/$name.so && -L $libdir/$name.so.3 && -f $libdir/$name.so.3.6.2 ]] ||
        fail "$name: not installed as .so -> .so.3 -> .so.3.6.2 in $libdir"
    soname=$(readelf -d "$libdir/$name.so.3.6.2" 2>/dev/null | sed -nE 's/.*SONAME.*\[(.*)\]/\1/p')
    [[ $soname == "$name.so.3" ]] || fail "$name: SONAME '$soname', expected $name.so.3"
done
for f in pkgconfig/tqrcamera.pc pkgconfig/tqrcamera-sim.pc cmake/TQRCamera/TQRCameraConfig.cmake \
    cmake/TQRCamera/TQRCameraConfigVersion.cmake cmake/TQRCamera/TQRCameraTargets.cmake; do
    [[ -f $libdir/$f ]] || fail "$f not installed in $libdir"
done
runpath=$(readelf -d "$prefix/bin/tqrcap" | sed -nE 's/.*(RUNPATH|RPATH).*\[(.*)\]/\2/p')
[[ $runpath == '$ORIGIN/'* ]] || fail "tqrcap run path '$runpath' is not relative to \$ORIGIN"
[[ $runpath != *"$build"* ]] || fail "tqrcap run path '$runpath' points into the build tree"
# An empty entry would mean the current folder.
[[ $runpath != *: && $runpath != :* && $runpath != *::* ]] || fail "tqrcap run path '$runpath' has an empty entry"

# A sanitized library needs its runtime in the program too.
san=()
if readelf -d "$libdir/libtqrcamera_sim.so.3" | grep -q 'libasan'; then
    san=(-fsanitize=address,undefined)
elif readelf -d "$libdir/libtqrcamera_sim.so.3" | grep -q 'libtsan'; then
    san=(-fsanitize=thread)
fi

mkdir -p "$work/consumer"
cat >"$work/consumer/consumer.c" <<'C'
/* Plugs a virtual IMX585, takes one 64 x 32 RAW8 frame of the column test
   pattern and checks its first row. */
#include <stdio.h>

#include "TQRCamera.h"
#include "TQRCameraSim.h"

int main(void) {
    static unsigned char frame[64 * 32];
    TQRCameraProperties props;
    int id, x;
    if (TQRSimPlug(0xA0A0, 0x5850) < 0 || TQRGetCameraCount() != 1 ||
        TQRGetCameraProperties(0, &props) != ResultOk) {
        printf("consumer: no virtual camera\n");
        return 1;
    }
    id = props.cameraId;
    TQRSimSetPattern(0, TQRSimPatternColumn, 0);
    if (TQROpenCamera(id) != ResultOk || TQRInitCamera(id) != ResultOk ||
        TQRSetImageSize(id, 64, 32) != ResultOk || TQRSetImageStartPos(id, 100, 40) != ResultOk ||
        TQRSetConfig_M(id, CfgExposure, 2000, TQRFalse) != ResultOk ||
        TQRStartExposure(id, TQRTrue) != ResultOk ||
        TQRGetImageData(id, frame, sizeof frame, 5000) != ResultOk) {
        printf("consumer: capture failed\n");
        return 1;
    }
    TQRCloseCamera(id);
    for (x = 0; x < 64; ++x) {
        if (frame[x] != (unsigned char)(100 + x)) {
            printf("consumer: pixel %d is %d, expected %d\n", x, frame[x], 100 + x);
            return 1;
        }
    }
    printf("consumer: %s %s, frame as expected\n", props.modelName, TQRGetSDKVersion());
    return 0;
}
C
cat >"$work/consumer/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.20)
project(consumer C)
find_package(TQRCamera 3 REQUIRED)
add_executable(consumer consumer.c)
target_link_libraries(consumer PRIVATE TQRCamera::tqrcamera_sim)
# Also compiles against the real library's target.
add_executable(consumer_real consumer.c)
target_link_libraries(consumer_real PRIVATE TQRCamera::tqrcamera TQRCamera::tqrcamera_sim)
CM

echo "== pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig
flags=$(pkg-config --cflags --libs tqrcamera-sim) || fail "pkg-config tqrcamera-sim"
echo "pkg-config --cflags --libs tqrcamera-sim: $flags"
[[ $(pkg-config --modversion tqrcamera) == 3.6.2 ]] || fail "pkg-config tqrcamera version"
[[ $(pkg-config --variable=libdir tqrcamera) -ef $libdir ]] || fail "pkg-config libdir"
# shellcheck disable=SC2086
if "$cc" -std=c99 -Wall -Werror "${san[@]}" "$work/consumer/consumer.c" $flags \
    -Wl,-rpath,"$(pkg-config --variable=libdir tqrcamera-sim)" -o "$work/consumer_pc"; then
    "$work/consumer_pc" || fail "the pkg-config consumer"
else
    fail "the pkg-config consumer does not build"
fi

echo "== find_package(TQRCamera)"
if cmake -S "$work/consumer" -B "$work/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="${san[*]}" >"$work/cmake.log" 2>&1 &&
    cmake --build "$work/consumer-build" >>"$work/cmake.log" 2>&1; then
    "$work/consumer-build/consumer" || fail "the CMake consumer"
else
    cat "$work/cmake.log"
    fail "the CMake consumer does not build"
fi

echo "== installed tqrcap"
# The build tree is out of reach: the tool must find the prefix's libraries.
out=$(env -u LD_LIBRARY_PATH "$prefix/bin/tqrcap" --sim IMX585 info --json 2>&1)
echo "$out"
grep -q "\"library\": \"$libdir/libtqrcamera_sim.so\"" <<<"$out" ||
    fail "the installed tqrcap did not load $libdir/libtqrcamera_sim.so"

if [[ $status -eq 0 ]]; then echo "install: OK"; fi
exit $status
