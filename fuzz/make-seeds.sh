#!/usr/bin/env bash
# make-seeds.sh MAKE_FIXTURE GVT_SEED CORPUS: writes each fuzzer's seed inputs below CORPUS/<name>
# with the fixture writers, so that no binary seed is kept in the repository.
set -euo pipefail
fixture=$1 gvt_seed=$2 corpus=$3
mkdir -p "$corpus"/{fuzz-tarvo-model,fuzz-tarvo-dictionary,fuzz-tarvo-gvt,fuzz-vesk2-archive,fuzz-vesk2-paths}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$fixture" pictures "$work" 3
[ -s "$corpus/fuzz-tarvo-model/seed-model" ] ||
    "$fixture" model "$corpus/fuzz-tarvo-model/seed-model" "$work/picture-00.pgm"
"$fixture" dictionary "$corpus/fuzz-tarvo-dictionary/seed-one" "$work/picture-00.pgm"
"$fixture" dictionary "$corpus/fuzz-tarvo-dictionary/seed-three" "$work"/picture-0{0,1,2}.pgm
"$gvt_seed" "$corpus/fuzz-tarvo-gvt/seed-two-models"

# A small tree: nested folders, an empty file, text that compresses and bytes that do not.
tree="$work/tree"
mkdir -p "$tree/a/y" "$tree/c"
printf 'loose' >"$tree/a.txt"
printf '1' >"$tree/a/x"
: >"$tree/a/y/empty"
head -c 9000 /dev/zero | tr '\0' 'z' >"$tree/c/runs"
head -c 5000 "$work/picture-01.pgm" >"$tree/c/bytes"
archives="$corpus/fuzz-vesk2-archive"
"$fixture" archive --version 1 --block-size 256 "$archives/seed-v1-256" "$tree"
"$fixture" archive --version 3 --block-size 4096 "$archives/seed-v3-4096" "$tree"
"$fixture" archive --version 3 --block-size 1024 --flags 1 "$archives/seed-v3-flags1" "$tree"
"$fixture" archive --version 3 --block-size 512 --flags 4 "$archives/seed-v3-flags4" "$tree"
"$fixture" archive --plain --block-size 300 "$archives/seed-plain" "$tree"

paths="$corpus/fuzz-vesk2-paths"
printf '+0 10 /app>/patch\n+1 20 /app/sub>/mods\ns /app/a.txt\nf /app/a.txt\nd /app\nr //app\\sub/../x\n' \
    >"$paths/seed-opaque-translucent"
printf '+2 5 /g>/app\n+3 5 /g/save>/save\nf /g/a.txt\nd /g\nd /g/save\nr /g/save/slot\ns rel\n' \
    >"$paths/seed-newer-writable"
printf '+1 0 />/app\n+0 127 /x/y>/patch/sub\nd /x\nf /x/y/c\ns /x/y/../y/c\nr ////\n' \
    >"$paths/seed-root"
