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
