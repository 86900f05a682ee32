#!/usr/bin/env bash
# Includes point one way: a file may include its own room and the rooms listed before it in
# its library, never a later room and never the other library. The public headers in
# include/qel are open to all.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A rank
tarvo_rooms=(base core imgproc geometry tracking recognition engine api)
vesk2_rooms=(platform core sched native filters api)
for i in "${!tarvo_rooms[@]}"; do rank[tarvo/${tarvo_rooms[$i]}]=$i; done
for i in "${!vesk2_rooms[@]}"; do rank[vesk2/${vesk2_rooms[$i]}]=$i; done

status=0
while IFS= read -r file; do
    library=${file%%/*}
    room=$(echo "$file" | cut -d/ -f1-2)
    if [ -z "${rank[$room]+set}" ]; then
        echo "$file: room $room is not in the layer list"; status=1; continue
    fi
    while IFS= read -r target; do
        target_library=${target%%/*}
        target_room=$(echo "$target" | cut -d/ -f1-2)
        if [ "$target_library" != "$library" ]; then
            echo "$file includes $target from the other library"; status=1
        elif [ -z "${rank[$target_room]+set}" ]; then
            echo "$file includes $target from an unknown room"; status=1
        elif [ "${rank[$target_room]}" -gt "${rank[$room]}" ]; then
            echo "$file includes $target from a higher room"; status=1
        elif [ "$room" = "tarvo/recognition" ] && [ "$target_room" = "tarvo/tracking" ]; then
            echo "$file: recognition never sees tracking"; status=1
        fi
    done < <(grep -oE '^#include "(tarvo|vesk2)/[^"]+"' "$file" | sed -E 's/^#include "([^"]+)"/\1/')
done < <(git ls-files -- 'tarvo/*.h' 'tarvo/*.cpp' 'vesk2/*.h' 'vesk2/*.cpp')
[ $status -eq 0 ] && echo "includes point one way"
exit $status
