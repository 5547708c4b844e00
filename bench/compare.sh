#!/usr/bin/env bash
# Builds generated trees in a folder and times tessavine-bench against the
# tools a user would pick instead, in the same run and on the same data:
#   analyze  against  find -printf  and  rsync -an
#   sync     against  rsync -a      and  cp -a
# The synchronisation flushes every file it writes to disk (fsync) before it
# counts it as copied, which rsync and cp do not; rsync -a --fsync, where
# rsync has it, is the like-for-like pair.
# Every timed run starts from a fresh copy of the generated data.
#
# usage: bench/compare.sh [options] FOLDER
#   --files N        small files per source (default 100000; 3 sources)
#   --large-mib M    MiB of large files, in files of 128 MiB or less (default 2048)
#   --files4k N      files of 4 KiB (default 50000)
#   --seed S         generator seed (default 1)
#   --bench PATH     the benchmark program (default: build/bench/tessavine-bench)
#   --keep           keep the generated data afterwards
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
files=100000
large_mib=2048
files4k=50000
seed=1
bench="$here/../build/bench/tessavine-bench"
keep=0
folder=""

while [ $# -gt 0 ]; do
    case "$1" in
        --files) files="$2"; shift 2 ;;
        --large-mib) large_mib="$2"; shift 2 ;;
        --files4k) files4k="$2"; shift 2 ;;
        --seed) seed="$2"; shift 2 ;;
        --bench) bench="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
        -*) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
        *) folder="$1"; shift ;;
    esac
done
[ -n "$folder" ] || { echo "compare.sh: give a folder for the generated trees" >&2; exit 2; }
[ -x "$bench" ] || { echo "compare.sh: no benchmark program at $bench (build target tessavine-bench)" >&2; exit 2; }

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
has_fsync=0
rsync --help 2>/dev/null | grep -q -- '--fsync' && has_fsync=1

mkdir -p "$folder"
folder="$(cd "$folder" && pwd)"
gen="$folder/generated"
work="$folder/work"
cleanup() { [ "$keep" = 1 ] || rm -rf "$gen" "$work"; }
trap cleanup EXIT

# ---------------------------------------------------------------- generator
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

# ---------------------------------------------------------------- timing
fresh() { # a fresh copy of a generated set into the work folder
    rm -rf "$work"
    mkdir -p "$work"
    cp -a "$gen/$1/." "$work/"
    sync
}

# Runs a command, prints nothing of its output; sets $seconds.
timed() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>"$folder/last.err" || { echo "failed: $*" >&2; tail -5 "$folder/last.err" >&2; }
    end=$(date +%s.%N)
    seconds=$(python3 -c "print(f'{$end - $start:.3f}')")
}

# The benchmark's own figures line, for the record.
bench_line() {
    "$bench" "$@" 2>"$folder/last.err" | tail -1
}

results=()
pair() { # label, tessavine seconds, tool seconds
    local ratio
    ratio=$(python3 -c "print(f'{$2 / $3:.2f}' if $3 > 0 else 'inf')")
    results+=("$(printf '%-48s %12s %10s %8s' "$1" "$2" "$3" "$ratio")")
}

rsync_merge() { # the three small sources merged, newest wins, as rsync would do it
    local flags="$1"
    rsync $flags -u "$work/s1/" "$work/s2/"
    rsync $flags -u "$work/s2/" "$work/s3/"
    rsync $flags -u "$work/s3/" "$work/s1/"
    rsync $flags -u "$work/s1/" "$work/s2/"
}

# Small files, three sources.
fresh small
timed "$bench" analyze "$work/s1" "$work/s2" "$work/s3"; t_analyze=$seconds
echo "bench analyze small: $(bench_line analyze "$work/s1" "$work/s2" "$work/s3")" >&2
timed find "$work/s1" "$work/s2" "$work/s3" -printf '%P %s %T@\n'; t_find=$seconds
timed rsync_merge -an; t_rsync_n=$seconds
pair "small x3: analyze | find -printf" "$t_analyze" "$t_find"
pair "small x3: analyze | rsync -an (4 passes)" "$t_analyze" "$t_rsync_n"

fresh small
start=$(date +%s.%N)
echo "bench sync small: $(bench_line sync "$work/s1" "$work/s2" "$work/s3")" >&2
t_sync=$(python3 -c "print(f'{$(date +%s.%N) - $start:.3f}')")
fresh small
timed rsync_merge -a; t_rsync=$seconds
pair "small x3: sync | rsync -a (4 passes)" "$t_sync" "$t_rsync"
if [ "$has_fsync" = 1 ]; then
    fresh small
    timed rsync_merge "-a --fsync"; t_rsync=$seconds
    pair "small x3: sync | rsync -a --fsync (4 passes)" "$t_sync" "$t_rsync"
fi

# One tree copied into an empty source: small files, large files, 4 KiB files.
copy_pair() { # set, from, to
    local set="$1" from="$2" to="$3" t_bench t_rsync t_cp start
    fresh "$set"
    start=$(date +%s.%N)
    echo "bench sync $set: $(bench_line sync "$work/$from" "$work/$to")" >&2
    t_bench=$(python3 -c "print(f'{$(date +%s.%N) - $start:.3f}')")
    fresh "$set"
    timed rsync -a "$work/$from/" "$work/$to/"; t_rsync=$seconds
    pair "$set: sync into empty | rsync -a" "$t_bench" "$t_rsync"
    if [ "$has_fsync" = 1 ]; then
        fresh "$set"
        timed rsync -a --fsync "$work/$from/" "$work/$to/"; t_rsync=$seconds
        pair "$set: sync into empty | rsync -a --fsync" "$t_bench" "$t_rsync"
    fi
    fresh "$set"
    rmdir "$work/$to"
    timed cp -a "$work/$from" "$work/$to"; t_cp=$seconds
    pair "$set: sync into empty | cp -a" "$t_bench" "$t_cp"
}
mkdir -p "$gen/small-one"
mv "$gen/small-empty" "$gen/small-one/empty"
cp -al "$gen/small/s1" "$gen/small-one/s1"
copy_pair small-one s1 empty
copy_pair large l1 l2
copy_pair 4k k1 k2

echo
printf '%-48s %12s %10s %8s\n' "pair (tessavine | tool)" "tessavine_s" "tool_s" "ratio"
printf '%s\n' "${results[@]}"
