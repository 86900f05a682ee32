#!/usr/bin/env bash
# check-exports.sh LIBRARY HEADER
# Fails unless the shared library's dynamic symbol table holds exactly the functions that the
# public header declares and the library defines: nothing internal leaks out, and nothing
# declared is missing its code.
set -euo pipefail
library=$1
header=$2
exported=$(nm -D --defined-only "$library" | awk '$2 == "T" { sub(/@.*/, "", $3); print $3 }' | sort -u)
declared=$({ grep -oE '\b(tarvo|qelVesk)[A-Za-z0-9_]*[[:space:]]*\(' "$header" || true; } |
           sed -E 's/[[:space:]]*\($//' | sort -u)
status=0
extra=$(comm -23 <(echo "$exported") <(echo "$declared"))
if [ -n "$extra" ]; then
    echo "exported but not declared in $(basename "$header"):"; echo "$extra"; status=1
fi
missing=$(comm -13 <(echo "$exported") <(echo "$declared"))
if [ -n "$missing" ]; then
    echo "declared but not exported by $(basename "$library"):"; echo "$missing"; status=1
fi
echo "$(echo "$exported" | grep -c . || true) functions exported"
exit $status
