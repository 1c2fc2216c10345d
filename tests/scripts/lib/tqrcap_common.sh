# Shared by the tqrcap scripts, which source it with their own arguments
# (BUILD_DIR SOURCE_DIR [C_COMPILER]): the tool's path, failure counting and a
# runner that checks the exit status.
build=${1:?build dir}
tqrcap=$build/bin/tqrcap
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

[[ -x $tqrcap ]] || { echo "FAIL: $tqrcap not built" >&2; exit 1; }

# run WANT_RC ARGS...: runs tqrcap, keeps its output in $out, checks the status.
out=
run() {
    local want=$1
    shift
    out=$("$tqrcap" "$@" 2>&1)
    local rc=$?
    echo "\$ tqrcap $*"
    echo "$out"
    [[ $rc -eq $want ]] || fail "tqrcap $* exited with $rc, expected $want"
}

# astropy_python: prints a python3 that imports astropy and numpy. Debian's
# python3-astropy lives in the system interpreter, which another python3
# earlier on PATH may not see.
astropy_python() {
    local candidate
    for candidate in /usr/bin/python3 python3; do
        if command -v "$candidate" >/dev/null &&
            "$candidate" -c 'import astropy.io.fits, numpy' 2>/dev/null; then
            echo "$candidate"
            return 0
        fi
    done
    echo "FAIL: no python3 with astropy: install python3-astropy (./run test installs it)" >&2
    return 1
}
