#!/bin/sh
# The benchmark takes relative folders as any command does, from the current
# folder (sources and the delta's output folder), and names on standard
# error a project's source that it leaves out for overlapping another.
bench="$1"
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
here=$(pwd -P)
mkdir -p a/sub b out
echo new > a/f.txt
fail() { cat err; echo "$1"; exit 1; }

"$bench" sync a b > /dev/null 2> err || fail "sync of relative folders failed"
cmp -s a/f.txt b/f.txt || fail "a/f.txt was not copied to b"

echo newer > b/g.txt
"$bench" delta 0 out a b > /dev/null 2> err || fail "delta into a relative folder failed"
ls out/*_updated_items/g.txt > /dev/null 2>&1 || fail "b/g.txt is not in the export"

printf '[Source-0000]\nFolder=./a\n[Source-0001]\nFolder=./a/sub\n' > p.qzv
"$bench" analyze --project p.qzv > /dev/null 2> err || fail "analysis of the project failed"
grep -q "^tessavine-bench: .*\"$here/a/sub/\" overlaps another source" err || fail "the overlapping source is not named"
