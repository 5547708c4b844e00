#!/usr/bin/env bash
# Runs commit-protocol over the shapes worth comparing, on files of 4 KiB
# spread over folders like compare.sh's tree, and prints one line each: the
# medians of --rounds runs. The shapes take turns, one run each per round,
# so that other work on the machine weighs on all of them alike; each line
# ends with the load average before the shape's last run.
# usage: bench/protocol.sh [--files N] [--folders F] [--rounds R] [--short] FOLDER
#   --short          only today's shape and the best of each other one
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
prog="$here/../build/bench/commit-protocol"
files=50000
folders=100
rounds=3
short=0
folder=""
while [ $# -gt 0 ]; do
    case "$1" in
        --files) files="$2"; shift 2 ;;
        --folders) folders="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        --short) short=1; shift ;;
        -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
        -*) echo "protocol.sh: unknown option $1" >&2; exit 2 ;;
        *) folder="$1"; shift ;;
    esac
done
[ -n "$folder" ] || { echo "protocol.sh: give a folder on the disk to measure" >&2; exit 2; }
[ -x "$prog" ] || { echo "protocol.sh: no program at $prog (build target commit-protocol)" >&2; exit 2; }
case "$rounds" in ''|*[!0-9]*|0) echo "protocol.sh: --rounds needs a number from 1" >&2; exit 2 ;; esac
mkdir -p "$folder"

shapes=()
if [ "$short" = 1 ]; then
    shapes+=("--variant byfolder --threads 8" "--variant folders --threads 32"
             "--variant capped --threads 32 --cap 2" "--variant capped --threads 64 --cap 2"
             "--variant capped --threads 64 --cap 4" "--variant barrier --threads 8 --group 10000")
else
    for t in 8 16 32 64; do shapes+=("--variant byfolder --threads $t"); done
    for t in 8 16 32 64; do shapes+=("--variant folders --threads $t"); done
    for t in 8 16 32 64; do for k in 1 2 4; do shapes+=("--variant capped --threads $t --cap $k"); done; done
    for t in 8 32; do for g in 500 2000 10000; do shapes+=("--variant barrier --threads $t --group $g"); done; done
fi

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for ((r = 0; r < rounds; r++)); do
    for i in "${!shapes[@]}"; do
        load=$(cut -d' ' -f1 /proc/loadavg)
        # shellcheck disable=SC2086 # the shape is a list of options
        echo "$("$prog" --files "$files" --folders "$folders" ${shapes[$i]} "$folder") load_before=$load" >>"$out/$i"
    done
done
for i in "${!shapes[@]}"; do
    python3 - "$out/$i" <<'EOF'
import statistics, sys
rows = [dict(x.split("=") for x in line.split()) for line in open(sys.argv[1]) if line.strip()]
out = dict(rows[-1])
for k, digits in (("us_per_file", 1), ("sys_per_wall", 2), ("user_per_wall", 2)):
    out[k] = f"{statistics.median(float(r[k]) for r in rows):.{digits}f}"
out["runs"] = str(len(rows))
out["us_per_file_each"] = ",".join(r["us_per_file"] for r in rows)
print(" ".join(f"{k}={v}" for k, v in out.items()))
EOF
done
