#!/usr/bin/env bash
# Fails when the source folders stop showing their layering, or when a mechanism that exists
# once comes back a second time:
#   - a folder includes from a folder above it, or from a sibling of the same layer;
#   - the toolkit comes back into app/;
#   - a descriptor is closed outside the one owner (UniqueFd);
#   - a temporary file is made and renamed into place outside the one atomic writer.
# Usage: scripts/check-layers.sh [repository root]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root/src"

# Lowest first; folders on one line form one layer and must not include each other.
layers=(
    "platform"
    "logging"
    "engine"
    "storage"
    "core"
    "control"
    "forwarder"
    "toolkit"
    "dialogs info setup"
    "app zavrinctl"
)

declare -A rank
for i in "${!layers[@]}"; do
    for folder in ${layers[$i]}; do rank[$folder]=$i; done
done

failed=0
complain() {
    echo "check-layers: $*" >&2
    failed=1
}

for dir in */; do
    folder=${dir%/}
    [[ -n "${rank[$folder]+x}" ]] || complain "src/$folder is in no layer: add it to scripts/check-layers.sh"
done

while IFS=: read -r file line include; do
    from=${file%%/*}
    to=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"$include")
    [[ "$from" == "$to" ]] && continue
    [[ -n "${rank[$from]+x}" && -n "${rank[$to]+x}" ]] || continue
    if ((rank[$to] >= rank[$from])); then
        complain "src/$file:$line includes $to/, which is not below $from/"
    fi
done < <(grep -rnE '^#include "[a-z_]+/' --include='*.h' --include='*.cpp' .  | sed 's#^\./##')

if compgen -G "app/toolkit*" >/dev/null; then
    complain "the toolkit belongs in src/toolkit/, not src/app/"
fi

while IFS= read -r hit; do
    complain "src/$(cut -d: -f1,2 <<<"${hit#./}"): descriptors are closed by UniqueFd (platform/unique_fd.h) alone"
done < <(grep -rnE '(^|[^A-Za-z_.>])::close\(' --include='*.h' --include='*.cpp' . \
             | grep -v '^\./platform/unique_fd\.h:' || true)

while IFS= read -r hit; do
    complain "src/$(cut -d: -f1,2 <<<"${hit#./}"): files are put in place by writeFileAtomically (platform/atomic_file) alone"
done < <(grep -rnE 'mkstemp|mkostemp|::rename\(' --include='*.h' --include='*.cpp' . \
             | grep -v '^\./platform/atomic_file\.cpp:' || true)

if ((failed)); then
    exit 1
fi
echo "check-layers: every include points down the layering; one descriptor owner, one atomic writer"
