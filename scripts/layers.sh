#!/usr/bin/env bash
# Fails when a file includes a header of a higher layer, or when headers
# include one another in a circle. The layers, lowest
# first; a file under src/<layer>/ or tests/<layer>/ may include headers of
# its own layer and of the layers below it, never above.
# Usage: scripts/layers.sh  (from anywhere; reads the tree it lives in)
set -euo pipefail
cd "$(dirname "$0")/.."

layers=(core net text markup protocols access browser)
declare -A rank header_layer
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done
for layer in "${layers[@]}"; do
    for h in src/"$layer"/*.h; do
        [ -e "$h" ] && header_layer[$(basename "$h")]=$layer
    done
done

status=0
for layer in "${layers[@]}"; do
    for f in src/"$layer"/*.h src/"$layer"/*.cpp tests/"$layer"/*.h tests/"$layer"/*.cpp; do
        [ -e "$f" ] || continue
        while IFS= read -r line; do
            name=${line#*\"}
            name=${name%%\"*}
            target=${header_layer[$name]:-}
            [ -n "$target" ] || continue
            if [ "${rank[$target]}" -gt "${rank[$layer]}" ]; then
                echo "layers: $f includes \"$name\" of the higher layer $target" >&2
                status=1
            fi
        done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$f" || true)
    done
done

# Nor may headers include one another in a circle, within a layer or across.
python3 - <<'PY' || status=1
import glob, os, re, sys
files = {os.path.basename(f): f for f in glob.glob("src/*/*.h") + glob.glob("src/*/*.cpp")}
edges = {name: [i for i in re.findall(r'^\s*#\s*include\s*"([^"]+)"', open(path).read(), re.M)
                if i in files] for name, path in files.items()}
state, found = {}, []
def visit(name, path):
    state[name] = 1
    path.append(name)
    for target in edges[name]:
        if state.get(target) == 1:
            found.append(path[path.index(target):] + [target])
        elif not state.get(target):
            visit(target, path)
    path.pop()
    state[name] = 2
for name in sorted(edges):
    if not state.get(name):
        visit(name, [])
for cycle in found:
    print("layers: include cycle " + " -> ".join(cycle), file=sys.stderr)
sys.exit(1 if found else 0)
PY
exit $status
