#!/usr/bin/env bash
# Installs what is missing, then builds every flavour and runs all its tests.
# Fails when any flavour fails. Usage: test-all.sh [PRESET ...]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/check-format.sh

presets=("$@")
[ "${#presets[@]}" -gt 0 ] || presets=(linux linux-asan linux-tsan linux-fuzz win64 win32)

stop_wine() {
    for p in build/win64/wineprefix* build/win32/wineprefix*; do
        [ -d "$p" ] && WINEPREFIX=$PWD/$p wineserver -k 2>/dev/null || true
    done
}
trap stop_wine EXIT

# The Windows flavours' Wine prefixes (listed by the configure step) are
# made while the flavour builds, side by side: the first tests would
# otherwise wait for them. The tests start once they are made.
prepare_wine() {
    [ -f "build/$1/wineprefixes" ] || return 0
    local arch prefix
    while read -r arch prefix; do
        scripts/wine-run.sh "$prefix" "$arch" cmd.exe /c exit </dev/null >/dev/null 2>&1 &
    done <"build/$1/wineprefixes"
    wait
}

failed=()
for preset in "${presets[@]}"; do
    echo "=== $preset ==="
    if ! cmake --preset "$preset" >/dev/null; then
        failed+=("$preset")
        continue
    fi
    prepare_wine "$preset" &
    preparing=$!
    built=0
    cmake --build --preset "$preset" && built=1
    wait "$preparing"
    if [ "$built" -ne 1 ] || ! ctest --preset "$preset" -j "$(nproc)"; then
        failed+=("$preset")
    fi
done

if [ "${#failed[@]}" -gt 0 ]; then
    echo "FAILED flavours: ${failed[*]}"
    exit 1
fi
echo "all flavours passed: ${presets[*]}"
