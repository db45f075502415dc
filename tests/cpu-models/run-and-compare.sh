#!/bin/sh
# Runs a program and compares its exit status, standard output and standard
# error with the expected ones (given as printf formats).
# Usage: run-and-compare.sh STATUS STDOUT-FORMAT STDERR-FORMAT PROGRAM [ARGS...]
status=$1 out_format=$2 err_format=$3
shift 3
dir=$(mktemp -d) || exit 2
trap 'rm -rf "$dir"' EXIT
"$@" >"$dir/out" 2>"$dir/err"
actual=$?
printf "$out_format" >"$dir/out.expected"
printf "$err_format" >"$dir/err.expected"
ok=0
[ "$actual" -eq "$status" ] || { echo "exit status $actual, expected $status"; ok=1; }
cmp -s "$dir/out" "$dir/out.expected" || { echo "stdout differs:"; od -c "$dir/out" | head; ok=1; }
cmp -s "$dir/err" "$dir/err.expected" || { echo "stderr differs:"; od -c "$dir/err" | head; ok=1; }
exit $ok
