#!/usr/bin/env bash
# The library's layers, checked from its sources: each folder includes the
# internal headers of the folders below it only, so the include graph has the
# platform at the bottom, start-up at the top and no circle; and compiler or
# system switches (_WIN32, _MSC_VER) appear only in the public api.h and
# win32.h, the platform layer and the probe.
# Usage: check_layers.sh [REPOSITORY]
set -uo pipefail
cd "${1:-$(dirname "$0")/../..}"
declare -A below=(
    [platform]="platform"
    [probe]="platform memory"
    [memory]="platform"
    [errors]="platform memory"
    [progress]="platform memory"
    [text]="platform memory errors"
    [streams]="platform memory errors text"
    [framebuffer]="platform memory errors text progress"
    [startup]="platform probe memory errors progress text streams framebuffer"
)
status=0
for layer in "${!below[@]}"; do
    while IFS=: read -r file line target; do
        allowed=0
        for ok in $layer ${below[$layer]}; do
            [ "$target" = "$ok" ] && allowed=1
        done
        if [ $allowed -eq 0 ]; then
            echo "$file:$line: $layer/ must not include $target/ (it is not below it)"
            status=1
        fi
    done < <(grep -rnoE '^#include "[a-z_]+/' "$layer" --include='*.cpp' --include='*.h' --include='*.inl' |
             sed -E 's|^([^:]+):([0-9]+):#include "([a-z_]+)/|\1:\2:\3|')
done
switches=$(grep -rlE '\b(_WIN32|_MSC_VER)\b' include memory errors progress text streams framebuffer startup |
           grep -vE '^include/docrt/(api|win32)\.h$')
if [ -n "$switches" ]; then
    echo "system or compiler switches outside api.h, win32.h, platform/ and probe/:"
    echo "$switches"
    status=1
fi
[ $status -eq 0 ] && echo "layers: every include points down, switches only in the platform's places"
exit $status
