#!/usr/bin/env bash
# check-install.sh BUILD_DIR
# Installs the build into a fresh prefix, then builds the example programs against that copy
# alone, once through the CMake package and once through pkg-config, and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "$1")
data="$build/share/recognition-demo"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
echo "installed:"
(cd "$prefix" && find . -type f -o -type l | sort | sed 's/^/  /')
if find "$prefix" -name '*.a' | grep -q .; then
    echo "static libraries must not be installed" >&2; exit 1
fi

cmake -S tests/install -B "$prefix/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DQEL_DEMO_DATA="$data" >/dev/null
cmake --build "$prefix/consumer" >"$prefix/consumer.log" || { cat "$prefix/consumer.log"; exit 1; }
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
for source in examples/*.c; do
    name=$(basename "$source" .c)
    cc -std=c99 -DQEL_DEMO_DATA="\"$data\"" -o "$prefix/$name-pc" "$source" $(pkg-config --cflags --libs qel-tarvo qel-vesk2) -lm
    LD_LIBRARY_PATH="$prefix/lib" "$prefix/consumer/$name" >/dev/null
    LD_LIBRARY_PATH="$prefix/lib" "$prefix/$name-pc" >/dev/null
    echo "built and ran $name against the installed copy"
done
