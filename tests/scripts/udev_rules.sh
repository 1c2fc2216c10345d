#!/usr/bin/env bash
# The udev rules file parses as udev reads it (Debian 12's udevadm has no
# verify): every line a comment or comma-separated KEY[{attr}] OP "value"
# pairs, known keys, match operators only on match keys, every GOTO with its
# LABEL. It matches vendor a0a0 USB devices, tags them uaccess with a group
# fallback, and its RUN command raises usbfs_memory_mb to 256 only when lower
# and not 0: that command is run on a stand-in for the sysfs file.
# Usage: udev_rules.sh BUILD_DIR SOURCE_DIR [C_COMPILER]
set -uo pipefail

build=${1:?build dir}
rules=$build/udev/70-tqrcamera.rules
[[ -f $rules ]] || { echo "FAIL: $rules not generated" >&2; exit 1; }
python=/usr/bin/python3
command -v "$python" >/dev/null || python=python3

"$python" - "$rules" <<'PY'
import os, re, subprocess, sys, tempfile

path = sys.argv[1]
errors = []
match_keys = {"ACTION", "SUBSYSTEM", "SUBSYSTEMS", "KERNEL", "DEVPATH", "DRIVER", "ATTR",
              "ATTRS", "ENV", "TAG", "TAGS"}
assign_keys = {"TAG", "MODE", "GROUP", "OWNER", "RUN", "GOTO", "LABEL", "ENV", "SYMLINK"}
pair = re.compile(r'\s*([A-Z]+)(\{([^}]*)\})?\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(,|$)')
labels, gotos, assigns, matches = set(), set(), [], []
for number, line in enumerate(open(path), 1):
    line = line.rstrip("\n")
    if not line.strip() or line.lstrip().startswith("#"):
        continue
    pos = 0
    while pos < len(line):
        m = pair.match(line, pos)
        if not m:
            errors.append(f"line {number}: cannot parse at column {pos + 1}: {line[pos:]!r}")
            break
        key, attr, op, value = m.group(1), m.group(3), m.group(4), m.group(5)
        if op in ("==", "!="):
            if key not in match_keys:
                errors.append(f"line {number}: {key} is not a match key")
            matches.append((key, attr, op, value))
        else:
            if key not in assign_keys:
                errors.append(f"line {number}: {key} cannot be assigned")
            assigns.append((key, op, value))
        if key in ("ATTR", "ATTRS", "ENV") and not attr:
            errors.append(f"line {number}: {key} needs {{name}}")
        if key == "LABEL":
            labels.add(value)
        if key == "GOTO":
            gotos.add(value)
        pos = m.end()
for g in gotos - labels:
    errors.append(f"GOTO {g} has no LABEL")
if ("ATTR", "idVendor", "!=", "a0a0") not in matches:
    errors.append("no match on vendor a0a0")
if ("SUBSYSTEM", None, "!=", "usb") not in matches:
    errors.append("not limited to the usb subsystem")
if ("TAG", "+=", "uaccess") not in assigns:
    errors.append('no TAG+="uaccess"')
if not any(k == "GROUP" and v for k, _, v in assigns) or ("MODE", "=", "0660") not in assigns:
    errors.append("no group fallback (GROUP with MODE 0660)")
if os.path.basename(path)[:2] >= "73":
    errors.append("the file's number is not below 73, so uaccess would not apply")

# The RUN command: udev turns $$ into $; the sysfs path is swapped for a file.
runs = [v for k, _, v in assigns if k == "RUN"]
if len(runs) != 1:
    errors.append(f"{len(runs)} RUN assignments, expected 1")
else:
    command = runs[0].replace("$$", "$")
    sysfs = "/sys/module/usbcore/parameters/usbfs_memory_mb"
    if sysfs not in command or "%" in command:
        errors.append(f"RUN does not write {sysfs} plainly: {command}")
    with tempfile.TemporaryDirectory() as tmp:
        stand_in = os.path.join(tmp, "usbfs_memory_mb")
        for before, after in (("16", "256"), ("0", "0"), ("255", "256"), ("256", "256"),
                              ("1024", "1024")):
            with open(stand_in, "w") as f:
                f.write(before + "\n")
            argv = command.replace(sysfs, stand_in).split(" ", 2)  # /bin/sh -c '...'
            script = argv[2].strip("'")
            rc = subprocess.run([argv[0], argv[1], script]).returncode
            got = open(stand_in).read().strip()
            print(f"usbfs_memory_mb {before} -> {got} (exit {rc})")
            if got != after or rc != 0:
                errors.append(f"usbfs_memory_mb {before}: became {got} (exit {rc}), expected {after}")
        os.remove(stand_in)
        rc = subprocess.run([argv[0], argv[1], script], stderr=subprocess.DEVNULL).returncode
        if rc != 0:
            errors.append(f"RUN fails (exit {rc}) when the parameter file is missing")
for e in errors:
    print("FAIL:", e, file=sys.stderr)
print("udev rules: OK" if not errors else "udev rules: FAILED")
sys.exit(1 if errors else 0)
PY
