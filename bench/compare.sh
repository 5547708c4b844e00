#!/usr/bin/env bash
# Builds generated trees in a folder and times tessavine-bench against the
# tools a user would pick instead, in the same run and on the same data, and
# prints one table of ratios (ours / theirs) with the goal of each:
#   4 KiB files into an empty target        against  rsync -a --fsync
#     and the system CPU time of that copy per second of its wall time
#   4 KiB files over older copies           against  rsync -a --fsync
#   4 KiB files with flushes off (eatmydata) against rsync -a: our floor
#   large files onto two empty targets      against  cp -a to each, then sync
#   a 2 GiB file holding 4 KiB of data      against  cp -a, then sync (and the
#                                                    disk each copy takes)
#   analysis of three small-file trees      against  find -printf (a stat walk)
#   analysis of two small-file trees        against  rsync -an --delete
#   peak memory per item of the three-tree analysis
#   4 KiB files, first two-way sync into an empty replica, then a re-sync
#     of 1,000 changed files and one of none  against  unison (which flushes
#                                                    nothing it writes)
# The synchronisation flushes every file it writes to disk (fsync) before it
# counts it as copied, which plain rsync and cp do not: rsync --fsync and
# cp + sync are the like-for-like pairs. Every timed run of a copy starts
# from a fresh copy of the generated data; each figure is the median of
# --runs runs. The table ends with the load average at its start and end:
# other work on the machine shows in the figures.
#
# usage: bench/compare.sh [options] FOLDER
#   --files N        small files per source (default 100000; 3 sources)
#   --large-mib M    MiB of large files, in files of 128 MiB or less (default 2048)
#   --files4k N      files of 4 KiB (default 50000)
#   --seed S         generator seed (default 1)
#   --runs R         timed runs of each command (default 3)
#   --bench PATH     the benchmark program (default: build/bench/tessavine-bench)
#   --only ROWS      only these groups of rows, comma-separated, of: 4k
#                    (empty target, system CPU), 4k-old, eatmydata, large,
#                    sparse, analysis (both, and the memory), unison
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
only="4k,4k-old,eatmydata,large,sparse,analysis,unison"
folder=""

while [ $# -gt 0 ]; do
    case "$1" in
        --files) files="$2"; shift 2 ;;
        --large-mib) large_mib="$2"; shift 2 ;;
        --files4k) files4k="$2"; shift 2 ;;
        --seed) seed="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --bench) bench="$2"; shift 2 ;;
        --only) only="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,36p' "$0"; exit 0 ;;
        -*) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
        *) folder="$1"; shift ;;
    esac
done
[ -n "$folder" ] || { echo "compare.sh: give a folder for the generated trees" >&2; exit 2; }
[ -x "$bench" ] || { echo "compare.sh: no benchmark program at $bench (build target tessavine-bench)" >&2; exit 2; }
case "$runs" in ''|*[!0-9]*|0) echo "compare.sh: --runs needs a number from 1" >&2; exit 2 ;; esac
for r in ${only//,/ }; do
    case "$r" in 4k|4k-old|eatmydata|large|sparse|analysis|unison) ;;
        *) echo "compare.sh: --only knows no rows $r" >&2; exit 2 ;; esac
done
wants() { [[ ",$only," == *",$1,"* ]]; }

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
wants eatmydata && need eatmydata eatmydata
wants unison && need unison unison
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
# Each set is made only when a chosen row needs it, and made again only when
# its sizes or the seed changed.
declare -A stamps=(
    [small]="files=$files seed=$seed"
    [large]="large_mib=$large_mib seed=$seed"
    [4k]="files4k=$files4k seed=$seed"
    [4k-old]="files4k=$files4k seed=$seed"
    [sparse]="size=2g"
)
sets=()
wants analysis && sets+=(small)
wants large && sets+=(large)
{ wants 4k || wants 4k-old || wants eatmydata || wants unison; } && sets+=(4k)
wants 4k-old && sets+=(4k-old)
wants sparse && sets+=(sparse)
stale=()
for set in "${sets[@]}"; do
    if [ -f "$gen/.stamp-$set" ] && [ "$(cat "$gen/.stamp-$set")" = "${stamps[$set]}" ]; then
        echo "using the $set data generated before in $gen" >&2
    else
        stale+=("$set")
    fi
done
# Older copies of new 4 KiB files are made again with them.
[[ " ${stale[*]} " == *" 4k "* && -d "$gen/4k-old" && " ${stale[*]} " != *" 4k-old "* ]] && stale+=(4k-old)
for set in "${stale[@]}"; do rm -rf "${gen:?}/$set" "$gen/.stamp-$set"; done
if [ ${#stale[@]} -gt 0 ]; then
echo "generating ${stale[*]}: 3 x $files small files, $large_mib MiB of large files, $files4k files of 4 KiB (seed $seed)" >&2
mkdir -p "$gen"
python3 - "$gen" "$files" "$large_mib" "$files4k" "$seed" "${stale[@]}" <<'EOF'
import os, random, sys

gen, files, large_mib, files4k, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
sets = set(sys.argv[6:])
BASE = 1600000000  # fixed times: the same data on every run

def write(path, data, mtime):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (mtime, mtime))

# Small files: nested folders of about 100 files; source s1 is the base,
# s2 and s3 differ from it (newer, older, missing and extra files).
if "small" in sets:
    rng = random.Random(seed * 10 + 1)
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
if "large" in sets:
    rng = random.Random(seed * 10 + 2)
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
    os.makedirs(f"{gen}/large/l3", exist_ok=True)

# Files of 4 KiB in folders of 500.
if "4k" in sets:
    rng = random.Random(seed * 10 + 3)
    for i in range(files4k):
        write(f"{gen}/4k/k1/g{i // 500:04d}/k{i:06d}.dat", rng.randbytes(4096), BASE)
    os.makedirs(f"{gen}/4k/k2", exist_ok=True)
EOF
for set in "${stale[@]}"; do
    case "$set" in
    4k-old) # The 4 KiB files again, with a target holding an hour older copies of them.
        mkdir -p "$gen/4k-old"
        cp -al "$gen/4k/k1" "$gen/4k-old/k1"
        cp -a "$gen/4k/k1" "$gen/4k-old/k2"
        find "$gen/4k-old/k2" -type f -exec touch -d @$((1600000000 - 3600)) {} + ;;
    sparse) # A fresh disk image: 2 GiB long, one 4 KiB block of data in its middle.
        mkdir -p "$gen/sparse/p1" "$gen/sparse/p2"
        truncate -s 2G "$gen/sparse/p1/disk.img"
        head -c 4096 /dev/urandom | dd of="$gen/sparse/p1/disk.img" bs=4096 seek=262144 conv=notrunc status=none
        touch -d @1600000000 "$gen/sparse/p1/disk.img" ;;
    esac
    echo "${stamps[$set]}" >"$gen/.stamp-$set"
done
fi

# ---------------------------------------------------------------- timing
fresh() { # a fresh copy of a generated set into the work folder
    rm -rf "$work"
    mkdir -p "$work"
    cp -a "$gen/$1/." "$work/"
    sync
}

# Runs a command (its output dropped) and adds a line "wall cpu system" in
# seconds to $times, CPU being the user and system time of the command and
# its children, system the system time alone.
times="$folder/times"
cat >"$folder/timer.py" <<'EOF'
import resource, subprocess, sys, time
start = time.monotonic()
with open(sys.argv[1] + ".err", "w") as err:
    code = subprocess.call(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=err)
wall = time.monotonic() - start
use = resource.getrusage(resource.RUSAGE_CHILDREN)
with open(sys.argv[1], "a") as f:
    f.write(f"{wall:.3f} {use.ru_utime + use.ru_stime:.3f} {use.ru_stime:.3f}\n")
sys.exit(code)
EOF
timed_in() { # file, command...
    local file="$1"
    shift
    python3 "$folder/timer.py" "$file" "$@" ||
        { echo "failed: $*" >&2; tail -5 "$file.err" >&2; }
}
timed() { timed_in "$times" "$@"; }
# The medians of the lines in a file (default $times): sets $wall, $cpu and
# $sys, empties the file.
take() {
    local file="${1:-$times}"
    read -r wall cpu sys < <(python3 -c "
import statistics
rows = [l.split() for l in open('$file') if l.strip()]
print(*(f'{statistics.median(float(r[k]) for r in rows):.3f}' for k in range(3)))")
    : >"$file"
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
width=68
row() { # measure, ours, theirs, goal (the ratio at most)
    local ratio
    ratio=$(python3 -c "print(f'{$2 / $3:.2f}' if $3 > 0 else 'inf')")
    results+=("$(printf "%-${width}s %9s %9s %6s %5s" "$1" "$2" "$3" "$ratio" "$4")")
}

echo "timing: $runs runs of each command" >&2
load_start=$(cut -d' ' -f1-3 /proc/loadavg)

if wants 4k; then
each_fresh 4k "$bench" sync "$work/k1" "$work/k2"; take; ours=$wall; ours_4k=$wall; sys_4k=$sys
each_fresh 4k rsync -a --fsync "$work/k1/" "$work/k2/"; take
row "$files4k x 4 KiB into an empty target | rsync -a --fsync" "$ours" "$wall" 0.2
row "  system CPU | wall of that copy (ours)" "$sys_4k" "$ours_4k" 0.6
fi

if wants 4k-old; then
each_fresh 4k-old "$bench" sync --threshold always "$work/k1" "$work/k2"; take; ours=$wall
each_fresh 4k-old rsync -a --fsync "$work/k1/" "$work/k2/"; take
row "$files4k x 4 KiB over older copies | rsync -a --fsync" "$ours" "$wall" 0.25
fi

if wants eatmydata; then
# Every flush made a no-op: what the copy costs beside the disk.
each_fresh 4k eatmydata "$bench" sync "$work/k1" "$work/k2"; take; ours=$wall
each_fresh 4k rsync -a "$work/k1/" "$work/k2/"; take
row "$files4k x 4 KiB, flushes off (eatmydata) | rsync -a" "$ours" "$wall" 1.0
fi

if wants unison; then
# Unison keeps its archives in a folder of its own under the data, so that
# each first synchronisation is a first one.
unison_sync=(env UNISON="$work/unison" unison "$work/k1" "$work/k2" -batch -auto -silent -confirmbigdel=false)
ours_sync=("$bench" sync "$work/k1" "$work/k2")
if [ -z "${ours_4k:-}" ]; then
    each_fresh 4k "${ours_sync[@]}"; take; ours_4k=$wall
fi
each_fresh 4k "${unison_sync[@]}"; take
row "$files4k x 4 KiB, first two-way sync into an empty replica | unison" "$ours_4k" "$wall" 0.4
# A re-sync after a first one: 1,000 files changed on one side, then none.
cat >"$folder/change.py" <<'EOF'
import os, random, sys
folder, files = sys.argv[1], int(sys.argv[2])
n = min(1000, files)
rng = random.Random(n)
for j in range(n):
    i = j * (files // n)
    path = f"{folder}/g{i // 500:04d}/k{i:06d}.dat"
    with open(path, "wb") as f:
        f.write(rng.randbytes(4096))
    os.utime(path, (1600007200, 1600007200))
EOF
changes="$folder/times-changes"
: >"$changes"
resync() { # command...: $runs times a first sync, 1,000 changes, two timed re-syncs
    local i
    for ((i = 0; i < runs; i++)); do
        fresh 4k
        "$@" >/dev/null 2>&1 || echo "failed: $*" >&2
        python3 "$folder/change.py" "$work/k1" "$files4k"
        sync
        timed_in "$changes" "$@"
        timed "$@"
    done
}
resync "${ours_sync[@]}"; take; ours_none=$wall; take "$changes"; ours_changes=$wall
resync "${unison_sync[@]}"; take; theirs_none=$wall; take "$changes"
row "  re-sync of 1,000 changed files | unison" "$ours_changes" "$wall" -
row "  re-sync with nothing changed | unison" "$ours_none" "$theirs_none" -
fi

if wants large; then
each_fresh large "$bench" sync "$work/l1" "$work/l2" "$work/l3"; take; ours=$wall; cpu_ours=$cpu
each_fresh large sh -c 'cp -a "$1/." "$2/" && cp -a "$1/." "$3/" && sync' - "$work/l1" "$work/l2" "$work/l3"
take; cpu_theirs=$cpu
row "$large_mib MiB onto 2 targets | cp -a to each, sync" "$ours" "$wall" 1.0
fi

if wants sparse; then
each_fresh sparse "$bench" sync "$work/p1" "$work/p2"; take; ours=$wall
du_ours=$(du -k "$work/p2/disk.img" | cut -f1)
each_fresh sparse sh -c 'cp -a "$1/." "$2/" && sync' - "$work/p1" "$work/p2"; take
du_theirs=$(du -k "$work/p2/disk.img" | cut -f1)
row "2 GiB file with 4 KiB of data | cp -a, sync" "$ours" "$wall" 1.0
fi

if wants analysis; then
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
fi

echo
printf "%-${width}s %9s %9s %6s %5s\n" "measure (ours | theirs)" "ours_s" "theirs_s" "ratio" "goal"
printf '%s\n' "${results[@]}"
wants unison && echo "(unison flushes nothing it writes; ours flushes every file, its rename and its folder)"
wants large && printf "%-${width}s %9s %9s\n" "CPU seconds of the large files (ours, theirs)" "$cpu_ours" "$cpu_theirs"
wants sparse && printf "%-${width}s %9s %9s\n" "KiB on disk of the 2 GiB file's copy (ours, theirs)" "$du_ours" "$du_theirs"
if wants analysis; then
printf "%-${width}s %9s %9s\n" "peak bytes per item, 3 x $files files (goal 300)" "$per_item" ""
echo "analysis of 3 x $files files: $figures"
fi
echo "load average (1, 5, 15 min): $load_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
