#!/usr/bin/env bash
# The tqrcamera Python package: installed offline into a fresh virtual
# environment over Debian's Python (numpy and pytest from the system), then
# its pytest suite runs against the virtual cameras of the build tree's
# libtqrcamera_sim.so. Skipped (exit 77) in the sanitizer builds: their
# library needs the sanitizer runtime loaded first, which Python lacks.
# Usage: python_package.sh BUILD_DIR SOURCE_DIR [C_COMPILER]
set -uo pipefail
build=${1:?build dir}
source_dir=${2:?source dir}

if grep -qE '^TQR_(SANITIZE|TSAN):BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    echo "SKIP: the Python package is not tested against a sanitizer build of the library"
    exit 77
fi
python=/usr/bin/python3
if ! "$python" -c 'import numpy, pytest, venv' 2>/dev/null; then
    echo "FAIL: $python lacks numpy, pytest or venv: install python3-numpy, python3-pytest" \
        "and python3-venv (./run test installs them)" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy of the package, so that the build leaves nothing in the source tree.
cp -r "$source_dir/python" "$work/src"
"$python" -m venv --system-site-packages "$work/venv" || exit 1
"$work/venv/bin/pip" install --no-index --no-build-isolation --quiet "$work/src" || {
    echo "FAIL: pip could not install the package offline" >&2
    exit 1
}
# The installed package, not the source folder, must be the one imported.
cd "$work" || exit 1
location=$("$work/venv/bin/python" -c 'import tqrcamera; print(tqrcamera.__file__)')
[[ $location == "$work/venv/"* ]] || { echo "FAIL: imported $location, not the installed package" >&2; exit 1; }
echo "installed: $location"

export TQR_LIBRARY_DIR=$build/lib TQR_SIM=IMX585,0x6781
"$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$source_dir/tests/python" || exit 1

# The example takes a frame and saves it.
"$work/venv/bin/python" "$source_dir/python/examples/save_frame.py" "$work/frame.pgm" \
    --exposure 2000 --format raw16 || exit 1
head -c 2 "$work/frame.pgm" | grep -q P5 || { echo "FAIL: the example wrote no PGM" >&2; exit 1; }
echo "python package: OK"
