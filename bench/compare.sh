#!/usr/bin/env bash
# Builds generated trees in a folder and times tessavine-bench against the
# tools a user would pick instead, in the same run and on the same data, and
# prints one table of ratios (ours / theirs) with the goal of each:
#   4 KiB files into an empty target        against  rsync -a --fsync
#   4 KiB files over older copies           against  rsync -a --fsync
#   large files onto two empty targets      against  cp -a to each, then sync
#   a 2 GiB file holding 4 KiB of data      against  cp -a, then sync (and the
#                                                    disk each copy takes)
#   analysis of three small-file trees      against  find -printf (a stat walk)
#   analysis of two small-file trees        against  rsync -an --delete
#   peak memory per item of the three-tree analysis
# The synchronisation flushes every file it writes to disk (fsync) before it
# counts it as copied, which plain rsync and cp do not: rsync --fsync and
# cp + sync are the like-for-like pairs. Every timed run of a copy starts
# from a fresh copy of the generated data; each figure is the median of
# --runs runs.
#
# usage: bench/compare.sh [options] FOLDER
#   --files N        small files per source (default 100000; 3 sources)
#   --large-mib M    MiB of large files, in files of 128 MiB or less (default 2048)
#   --files4k N      files of 4 KiB (default 50000)
#   --seed S         generator seed (default 1)
#   --runs R         timed runs of each command (default 3)
#   --bench PATH     the benchmark program (default: build/bench/tessavine-bench)
#   --keep           keep the generated data afterwards; a later run with the
#                    same sizes and seed uses it again
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
files=100000
large_mib=2048
files4k=50000
seed=1
runs=3
bench="$here/../build/bench/tessavine-bench"
keep=0
folder=""

while [ $# -gt 0 ]; do
    case "$1" in
        --files) files="$2"; shift 2 ;;
        --large-mib) large_mib="$2"; shift 2 ;;
        --files4k) files4k="$2"; shift 2 ;;
        --seed) seed="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --bench) bench="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,25p' "$0"; exit 0 ;;
        -*) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
        *) folder="$1"; shift ;;
    esac
done
[ -n "$folder" ] || { echo "compare.sh: give a folder for the generated trees" >&2; exit 2; }
[ -x "$bench" ] || { echo "compare.sh: no benchmark program at $bench (build target tessavine-bench)" >&2; exit 2; }
case "$runs" in ''|*[!0-9]*|0) echo "compare.sh: --runs needs a number from 1" >&2; exit 2 ;; esac

need() { # program, Debian package
    command -v "$1" >/dev/null 2>&1 && return
    echo "installing $2..." >&2
    local sudo=""
    [ "$(id -u)" = 0 ] || sudo="sudo"
    # A fresh machine may not have read its package lists yet.
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "$2" >/dev/null 2>&1 ||
        { $sudo apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "$2" >/dev/null; }
}
need rsync rsync
need python3 python3
# (grep -q would end the pipe early: read the whole help first)
[[ "$(rsync --help 2>/dev/null)" == *--fsync* ]] ||
    { echo "compare.sh: this rsync has no --fsync, the like-for-like pair" >&2; exit 2; }

mkdir -p "$folder"
folder="$(cd "$folder" && pwd)"
gen="$folder/generated"
work="$folder/work"
cleanup() { rm -rf "$work"; [ "$keep" = 1 ] || rm -rf "$gen"; }
trap cleanup EXIT

# ---------------------------------------------------------------- generator
stamp="files=$files large_mib=$large_mib files4k=$files4k seed=$seed sparse=2g"
if [ -f "$gen/.stamp" ] && [ "$(cat "$gen/.stamp")" = "$stamp" ]; then
    echo "using the data generated before in $gen" >&2
else
echo "generating: 3 x $files small files, $large_mib MiB of large files, $files4k files of 4 KiB (seed $seed)" >&2
rm -rf "$gen"
python3 - "$gen" "$files" "$large_mib" "$files4k" "$seed" <<'EOF'
import os, random, sys

gen, files, large_mib, files4k, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
rng = random.Random(seed)
BASE = 1600000000  # fixed times: the same data on every run

def write(path, data, mtime):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (mtime, mtime))

# Small files: nested folders of about 100 files; source s1 is the base,
# s2 and s3 differ from it (newer, older, missing and extra files).
leaves = max(1, files // 100)
top = max(1, int(leaves ** 0.5))
names = [f"d{(i // 100) % top:03d}/e{i // 100 // top:03d}/f{i:06d}.dat" for i in range(files)]
plan = []
for name in names:
    size = rng.randrange(0, 4097)
    plan.append((name, rng.randbytes(size), BASE + rng.randrange(0, 86400)))
for name, data, mtime in plan:
    write(f"{gen}/small/s1/{name}", data, mtime)
for s in ("s2", "s3"):
    for name, data, mtime in plan:
        r = rng.random()
        if r < 0.05:
            continue                                  # missing here
        if r < 0.12:
            data, mtime = rng.randbytes(len(data) + 7), mtime + 3600   # newer here
        elif r < 0.15:
            data, mtime = rng.randbytes(len(data) + 3), mtime - 3600   # older here
        write(f"{gen}/small/{s}/{name}", data, mtime)
    for i in range(files // 20):                      # only here
        write(f"{gen}/small/{s}/only/{i // 100:03d}/{s}-{i:06d}.dat", rng.randbytes(rng.randrange(0, 4097)), BASE)
os.makedirs(f"{gen}/small-empty", exist_ok=True)

# Large files, in pieces of at most 128 MiB of random bytes.
left = large_mib
i = 0
block = rng.randbytes(1 << 20)
while left > 0:
    mib = min(128, left)
    path = f"{gen}/large/l1/big{i:03d}.bin"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        for k in range(mib):
            f.write(block[k % 997:] + block[:k % 997])
    os.utime(path, (BASE, BASE))
    left -= mib
    i += 1
os.makedirs(f"{gen}/large/l2", exist_ok=True)

# Files of 4 KiB in folders of 500.
for i in range(files4k):
    write(f"{gen}/4k/k1/g{i // 500:04d}/k{i:06d}.dat", rng.randbytes(4096), BASE)
os.makedirs(f"{gen}/4k/k2", exist_ok=True)
EOF
# The 4 KiB files again, with a target holding an hour older copies of them.
mkdir -p "$gen/4k-old"
cp -al "$gen/4k/k1" "$gen/4k-old/k1"
cp -a "$gen/4k/k1" "$gen/4k-old/k2"
find "$gen/4k-old/k2" -type f -exec touch -d @$((1600000000 - 3600)) {} +
mkdir -p "$gen/large/l3"
# A fresh disk image: 2 GiB long, one 4 KiB block of data in its middle.
mkdir -p "$gen/sparse/p1" "$gen/sparse/p2"
truncate -s 2G "$gen/sparse/p1/disk.img"
head -c 4096 /dev/urandom | dd of="$gen/sparse/p1/disk.img" bs=4096 seek=262144 conv=notrunc status=none
touch -d @1600000000 "$gen/sparse/p1/disk.img"
echo "$stamp" >"$gen/.stamp"
fi

# ---------------------------------------------------------------- timing
fresh() { # a fresh copy of a generated set into the work folder
    rm -rf "$work"
    mkdir -p "$work"
    cp -a "$gen/$1/." "$work/"
    sync
}

# Runs a command (its output dropped) and adds a line "wall cpu" in seconds
# to $times, CPU being the user and system time of the command and its
# children.
times="$folder/times"
cat >"$folder/timer.py" <<'EOF'
import resource, subprocess, sys, time
start = time.monotonic()
with open(sys.argv[1] + ".err", "w") as err:
    code = subprocess.call(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=err)
wall = time.monotonic() - start
use = resource.getrusage(resource.RUSAGE_CHILDREN)
with open(sys.argv[1], "a") as f:
    f.write(f"{wall:.3f} {use.ru_utime + use.ru_stime:.3f}\n")
sys.exit(code)
EOF
timed() {
    python3 "$folder/timer.py" "$times" "$@" ||
        { echo "failed: $*" >&2; tail -5 "$times.err" >&2; }
}
# The medians of the lines in $times: sets $wall and $cpu, empties $times.
take() {
    read -r wall cpu < <(python3 -c "
import statistics
rows = [l.split() for l in open('$times') if l.strip()]
print(f'{statistics.median(float(r[0]) for r in rows):.3f}', f'{statistics.median(float(r[1]) for r in rows):.3f}')")
    : >"$times"
}
: >"$times"

each_fresh() { # set, command...: $runs timed runs, each on a fresh copy of the set
    local set="$1" i
    shift
    for ((i = 0; i < runs; i++)); do
        fresh "$set"
        timed "$@"
    done
}
repeat() { # command...: $runs timed runs on the same data
    local i
    for ((i = 0; i < runs; i++)); do timed "$@"; done
}

results=()
row() { # measure, ours, theirs, goal (the ratio at most)
    local ratio
    ratio=$(python3 -c "print(f'{$2 / $3:.2f}' if $3 > 0 else 'inf')")
    results+=("$(printf '%-56s %9s %9s %6s %5s' "$1" "$2" "$3" "$ratio" "$4")")
}

echo "timing: $runs runs of each command" >&2

each_fresh 4k "$bench" sync "$work/k1" "$work/k2"; take; ours=$wall
each_fresh 4k rsync -a --fsync "$work/k1/" "$work/k2/"; take
row "$files4k x 4 KiB into an empty target | rsync -a --fsync" "$ours" "$wall" 0.3

each_fresh 4k-old "$bench" sync --threshold always "$work/k1" "$work/k2"; take; ours=$wall
each_fresh 4k-old rsync -a --fsync "$work/k1/" "$work/k2/"; take
row "$files4k x 4 KiB over older copies | rsync -a --fsync" "$ours" "$wall" 0.3

each_fresh large "$bench" sync "$work/l1" "$work/l2" "$work/l3"; take; ours=$wall; cpu_ours=$cpu
each_fresh large sh -c 'cp -a "$1/." "$2/" && cp -a "$1/." "$3/" && sync' - "$work/l1" "$work/l2" "$work/l3"
take; cpu_theirs=$cpu
row "$large_mib MiB onto 2 targets | cp -a to each, sync" "$ours" "$wall" 1.0

each_fresh sparse "$bench" sync "$work/p1" "$work/p2"; take; ours=$wall
du_ours=$(du -k "$work/p2/disk.img" | cut -f1)
each_fresh sparse sh -c 'cp -a "$1/." "$2/" && sync' - "$work/p1" "$work/p2"; take
du_theirs=$(du -k "$work/p2/disk.img" | cut -f1)
row "2 GiB file with 4 KiB of data | cp -a, sync" "$ours" "$wall" 1.0

# The analysis reads only: one fresh copy for all its runs.
fresh small
repeat "$bench" analyze "$work/s1" "$work/s2" "$work/s3"; take; ours=$wall
repeat find "$work/s1" "$work/s2" "$work/s3" -printf '%P %s %T@\n'; take
row "analysis of 3 x $files files | find -printf" "$ours" "$wall" 1.0
repeat "$bench" analyze "$work/s1" "$work/s2"; take; ours=$wall
repeat rsync -an --delete "$work/s1/" "$work/s2/"; take
row "analysis of 2 x $files files | rsync -an --delete" "$ours" "$wall" 0.5

# Peak memory per item: the three-tree analysis less the program on an empty folder.
figures=$("$bench" analyze "$work/s1" "$work/s2" "$work/s3" 2>/dev/null | tail -1)
mkdir -p "$work/empty"
empty=$("$bench" analyze "$work/empty" 2>/dev/null | tail -1)
per_item=$(python3 -c "
f = dict(x.split('=') for x in '$figures'.split())
e = dict(x.split('=') for x in '$empty'.split())
print(round((int(f['peak_rss_kb']) - int(e['peak_rss_kb'])) * 1024 / int(f['items'])))")

echo
printf '%-56s %9s %9s %6s %5s\n' "measure (ours | theirs)" "ours_s" "theirs_s" "ratio" "goal"
printf '%s\n' "${results[@]}"
printf '%-56s %9s %9s\n' "CPU seconds of the large files (ours, theirs)" "$cpu_ours" "$cpu_theirs"
printf '%-56s %9s %9s\n' "KiB on disk of the 2 GiB file's copy (ours, theirs)" "$du_ours" "$du_theirs"
printf '%-56s %9s %9s\n' "peak bytes per item, 3 x $files files (goal 300)" "$per_item" ""
echo "analysis of 3 x $files files: $figures"
