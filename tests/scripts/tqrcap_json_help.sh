#!/usr/bin/env bash
# tqrcap list, info and get with --json print JSON that parses and carries
# what the tables show; help COMMAND answers for every command of the table;
# models lists the 40 product IDs with their capabilities, as a table and as
# JSON.
# Usage: tqrcap_json_help.sh BUILD_DIR SOURCE_DIR [C_COMPILER]
set -uo pipefail

# shellcheck source=lib/tqrcap_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/tqrcap_common.sh"
python=/usr/bin/python3
command -v "$python" >/dev/null || python=python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run 0 --sim IMX585,0x6781 list --json
echo "$out" >"$work/list.json"
run 0 --sim IMX585,0x6781 info 1 --json
echo "$out" >"$work/info.json"
run 0 --sim IMX585 get --json
echo "$out" >"$work/get.json"
run 0 --sim IMX585 get Gain --json
echo "$out" >"$work/gain.json"
run 0 models --json
echo "$out" >"$work/models.json"
run 0 models
echo "$out" >"$work/models.txt"
run 4 list --json  # the real library: no camera on this machine
echo "$out" | grep -v '^tqrcap:' >"$work/empty.json"

"$python" - "$work" <<'PY' || status=1
import json, os, sys

work = sys.argv[1]
errors = []
def check(ok, what):
    if not ok:
        errors.append(what)
def load(name):
    try:
        return json.load(open(os.path.join(work, name)))
    except ValueError as e:
        errors.append(f"{name}: not JSON ({e})")
        return None

listed = load("list.json")
if listed:
    check(listed["count"] == 2 and len(listed["cameras"]) == 2, "list: count")
    first, second = listed["cameras"]
    check(first["sensor"] == "IMX585" and first["colour"] is True and first["productId"] == "0x5850",
          f"list: first camera {first}")
    check(second["sensor"] == "IMX678" and second["colour"] is False and second["index"] == 1,
          f"list: second camera {second}")
empty = load("empty.json")
check(empty == {"count": 0, "cameras": []}, f"list without cameras: {empty}")
info = load("info.json")
if info:
    check(info["productId"] == "0x6781" and info["sensor"] == "IMX678", "info: identity")
    check(info["maxSize"] == [3856, 2180] and info["bayerPattern"] == "mono", "info: size or pattern")
    check(info["pixelSizeUm"] == 2.0 and info["bins"] == [1, 2, 3, 4], "info: pixel size or bins")
    check(info["formats"] == ["RAW8", "RAW16"] and info["cooler"] is False, "info: formats or cooler")
    check(info["firmware"] == 35 and info["fpga"] == {"a": 2, "b": 0x240418, "c": 5}, "info: versions")
    check(info["library"].endswith("libtqrcamera_sim.so"), f"info: library {info['library']}")
items = load("get.json")
gain = load("gain.json")
if items and gain:
    names = [i["name"] for i in items]
    check(names[:2] == ["Exposure", "Gain"] and "Flip Hori" in names, f"get: items {names}")
    by_name = {i["name"]: i for i in items}
    check(by_name["Gain"] == gain, f"get Gain differs from its row in get: {gain}")
    check(gain["type"] == "int" and gain["min"] == 0 and gain["writable"] is True, f"get Gain: {gain}")
    check(by_name["Temperature"]["type"] == "float" and by_name["Temperature"]["writable"] is False,
          "get: Temperature")
    check(by_name["Flip None"]["value"] is True and by_name["Flip Hori"]["value"] is False,
          "get: Bool items as true/false")
models = load("models.json")
if models:
    table = {m["productId"]: m for m in models["models"]}
    check(models["count"] == 40 and len(table) == 40, f"models: {len(table)} product IDs")
    cooled = {"0x2944", "0x2945", "0x4325", "0x4554", "0x4555", "0x5334", "0x5335", "0x5714",
              "0x5715", "0x5854"}
    check({p for p, m in table.items() if m["cooler"]} == cooled, "models: the cooled products")
    check(all(m["guidePort"] != m["cooler"] for m in table.values()), "models: guide port xor cooler")
    check(table["0x1303"]["colour"] is False and table["0x1303"]["formats"] == ["RAW8", "RAW16"],
          "models: 0x1303")
    check(table["0x5854"]["hardwareBin"] is True and table["0x5854"]["bayerPattern"] == "RGGB",
          "models: 0x5854")
lines = open(os.path.join(work, "models.txt")).read().splitlines()
rows = [l for l in lines if l.startswith("0x")]
check(len(rows) == 40 and lines[-1] == "40 models", f"models table: {len(rows)} rows")
for e in errors:
    print("FAIL:", e, file=sys.stderr)
sys.exit(1 if errors else 0)
PY

# help COMMAND for every command tqrcap --help lists.
run 0 --help
commands=$(sed -nE '/^Commands:/,/^$/s/^  ([a-z]+) .*/\1/p' <<<"$out")
[[ $(wc -w <<<"$commands") -ge 10 ]] || fail "tqrcap --help lists only: $commands"
for command in $commands; do
    run 0 help "$command"
    grep -q "^usage: tqrcap $command" <<<"$out" || fail "help $command: no usage line"
done
run 0 help capture
for option in --exposure --type --flip --out --cool; do
    grep -q -- "$option" <<<"$out" || fail "help capture does not mention $option"
done
run 0 capture --help
grep -q '^usage: tqrcap capture' <<<"$out" || fail "capture --help is not help capture"
run 2 help nosuch

if [[ $status -eq 0 ]]; then echo "tqrcap json and help: OK"; fi
exit $status
