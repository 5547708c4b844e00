#!/bin/sh
# The benchmark given a project file above the size cap ends with the
# file's message and exit code 1, not with an abort.
bench="$1"
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
head -c 17000000 /dev/zero | tr '\0' 'a' > "$dir/big.qzv"
"$bench" sync --project "$dir/big.qzv" > "$dir/out" 2> "$dir/err"
rc=$?
cat "$dir/err"
[ "$rc" -eq 1 ] || { echo "exit code $rc, expected 1"; exit 1; }
grep -q "^tessavine-bench: .*big.qzv" "$dir/err" || { echo "no message naming the file"; exit 1; }
