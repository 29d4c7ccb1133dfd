#!/usr/bin/env bash
# The Windows SDK archive as a developer gets it: built by CPack from the
# build tree, unpacked into a scratch directory, its files compared with the
# list in docs/installing.md, the archived DLL's export table checked, and C programs
# built with the flavour's MinGW compiler against the archived header and
# import libraries (the GNU one shipped, and one made from the shipped module
# definition) run under Wine, calling the four exports by name; then the
# "Develop without hardware" of docs/installing.md: the shipped example host, beside the
# archived driver and simulator, over the archived demo system, with the
# installation path imported from the archived registry template.
#
# Environment: VEDO_CPACK, VEDO_CPACK_CONFIG, VEDO_CMAKE, VEDO_CC,
# VEDO_OBJDUMP, VEDO_DLLTOOL, VEDO_SOURCE_DIR, VEDO_PACKAGE_FILE_NAME,
# VEDO_WINE_RUN, VEDO_WINE_PREFIX, VEDO_WINE_ARCH.
set -euo pipefail
for v in VEDO_CPACK VEDO_CPACK_CONFIG VEDO_CMAKE VEDO_CC VEDO_OBJDUMP VEDO_DLLTOOL VEDO_SOURCE_DIR \
    VEDO_PACKAGE_FILE_NAME VEDO_WINE_RUN VEDO_WINE_PREFIX VEDO_WINE_ARCH; do
    [ -n "${!v:-}" ] || { echo "$v is not set" >&2; exit 2; }
done
source "$VEDO_SOURCE_DIR/tests/support/scratch.sh"
installing=$VEDO_SOURCE_DIR/docs/installing.md
here=$VEDO_SOURCE_DIR/tests/packaging
exports=PXISA_Chassis_GetCount,PXISA_Chassis_GetPCIRootBusNumber,QMPXI_Chassis_GetCount_NoCache,QMPXI_Chassis_UpdateCache

scratch=$(vedo_scratch vedo-zip)
trap 'echo "scratch files left in $scratch" >&2' ERR
ok() { echo "ok: $*"; }

# 1. The archive builds and unpacks into one folder of its name.
"$VEDO_CPACK" -G ZIP --config "$VEDO_CPACK_CONFIG" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; exit 1; }
archive=$scratch/out/$VEDO_PACKAGE_FILE_NAME.zip
[ -f "$archive" ] || { echo "FAIL: no $archive:" >&2; ls "$scratch/out" >&2; exit 1; }
mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && "$VEDO_CMAKE" -E tar xf "$archive")
[ "$(ls "$scratch/unpacked")" = "$VEDO_PACKAGE_FILE_NAME" ] ||
    { echo "FAIL: the archive does not hold one folder $VEDO_PACKAGE_FILE_NAME:" >&2; ls "$scratch/unpacked" >&2; exit 1; }
sdk=$scratch/unpacked/$VEDO_PACKAGE_FILE_NAME
ok "built and unpacked $(basename "$archive")"

# 2. Its files are the list of docs/installing.md.
vedo_readme_list "$installing" "package files: zip" >"$scratch/expected"
(cd "$sdk" && find . -type f | sed 's|^\./||') >"$scratch/actual"
vedo_same_lines "archive files" "$scratch/expected" "$scratch/actual"
ok "files as docs/installing.md lists them ($(wc -l <"$scratch/actual"))"
# The example description is the source's, and the archived tool finds
# nothing wrong with it.
cmp -s "$sdk/examples/example-chassis.ini" "$VEDO_SOURCE_DIR/packaging/examples/example-chassis.ini" ||
    { echo "FAIL: examples/example-chassis.ini differs from the source's" >&2; exit 1; }
"$VEDO_WINE_RUN" "$VEDO_WINE_PREFIX" "$VEDO_WINE_ARCH" "$sdk/bin/chassis-report.exe" check \
    "Z:$sdk/examples/example-chassis.ini" >"$scratch/example-check.txt" 2>&1 ||
    { echo "FAIL: chassis-report check on the example description exited with $?:" >&2; cat "$scratch/example-check.txt" >&2; exit 1; }
grep -q "used: Quellmark QX-1084, 4 root-bus bridges" "$scratch/example-check.txt" ||
    { echo "FAIL: chassis-report check on the example printed:" >&2; cat "$scratch/example-check.txt" >&2; exit 1; }
ok "examples/example-chassis.ini: chassis-report check finds nothing wrong"

# 3. The archived DLL exports exactly the four names with their ordinals and
# needs only system DLLs.
"$VEDO_CMAKE" -DDUMP_TOOL="$VEDO_OBJDUMP" -DLIBRARY="$sdk/bin/Vedovodiv.dll" -DWINDOWS=1 \
    -DEXPECTED="$exports" -DORDINALS=201,202,203,204 -P "$VEDO_SOURCE_DIR/cmake/CheckExports.cmake"
ok "export table of bin/Vedovodiv.dll"

# 4. Programs built against the header and an import library, placed beside
# the DLL as a host application is. Each must import the four names, as they
# stand, from Vedovodiv.dll.
imports_of() {
    "$VEDO_OBJDUMP" -p "$1" | awk '
        /DLL Name: / { dll = tolower($3) }
        dll == "vedovodiv.dll" && NF == 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { print $3 }' | LC_ALL=C sort
}
build_consumer() {
    local program=$1 import_library=$2
    # The compiler's temporary files go with the scratch directory.
    TMPDIR=$scratch "$VEDO_CC" -Wall -Wextra -Werror -static -I "$sdk/include" "$sdk/examples/chassis-host.c" "$import_library" \
        -o "$sdk/bin/$program"
    imports_of "$sdk/bin/$program" >"$scratch/$program.imports"
    tr , '\n' <<<"$exports" | LC_ALL=C sort >"$scratch/expected.imports"
    vedo_same_lines "names $program imports from Vedovodiv.dll" "$scratch/expected.imports" "$scratch/$program.imports"
}
# Nothing installs qmpcibrd.dll for these programs, so the discovering
# calls fail to load it; the others answer from the empty cache.
expected_output="PXISA_Chassis_GetCount -52005 count 0
PXISA_Chassis_GetPCIRootBusNumber -52005 bus 0xffffffff
QMPXI_Chassis_GetCount_NoCache 0 count 0
QMPXI_Chassis_UpdateCache -52005"
run_consumer() {
    local output
    output=$("$VEDO_WINE_RUN" "$VEDO_WINE_PREFIX" "$VEDO_WINE_ARCH" "$sdk/bin/$1" Quellmark QX-1062 | tr -d '\r') ||
        { echo "FAIL: $1 exited with $?" >&2; exit 1; }
    if [ "$output" != "$expected_output" ]; then
        printf 'FAIL: %s printed\n%s\nexpected\n%s\n' "$1" "$output" "$expected_output" >&2
        exit 1
    fi
}

build_consumer consumer-gnu.exe "$sdk/lib/libVedovodiv.dll.a"
run_consumer consumer-gnu.exe
ok "a program linked with lib/libVedovodiv.dll.a calls the four exports"

# The import library a user makes from the module definition.
TMPDIR=$scratch "$VEDO_DLLTOOL" -k -d "$sdk/lib/Vedovodiv.def" -l "$scratch/libfromdef.dll.a"
build_consumer consumer-def.exe "$scratch/libfromdef.dll.a"
run_consumer consumer-def.exe
ok "a program linked with an import library made from lib/Vedovodiv.def calls the four exports"

# 5. The archived host tool runs beside the archived driver.
help=$("$VEDO_WINE_RUN" "$VEDO_WINE_PREFIX" "$VEDO_WINE_ARCH" "$sdk/bin/chassis-report.exe" --help | tr -d '\r') ||
    { echo "FAIL: chassis-report.exe --help exited with $?" >&2; exit 1; }
case $help in
"usage: chassis-report "*) ;;
*) echo "FAIL: chassis-report.exe --help printed: $help" >&2; exit 1 ;;
esac
ok "bin/chassis-report.exe --help"

# 6. Replay from the archive: the archived demo system's tree through the
# simulator shipped in bin/vedovodiv-simulator/, whatever the environment
# names.
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
demo=$sdk/bin/vedovodiv-simulator/demo-system
tree=$(QMPCIBRD_SIM_TOPOLOGY= "$VEDO_WINE_RUN" "$VEDO_WINE_PREFIX" "$VEDO_WINE_ARCH" "$sdk/bin/chassis-report.exe" \
    --replay "$(winpath "$demo/topology.txt")" tree --install-dir "$(winpath "$demo/install/")" | tr -d '\r') ||
    { echo "FAIL: chassis-report.exe --replay ... tree exited with $?:" >&2; echo "$tree" >&2; exit 1; }
grep -qF '|     +- MR00:1C,00,01  10b5:8747 subsystem 1a2b:7001  secondary bus 0x03  root bus 0x03  Quellmark QX-1084 entry 1: chassis 1, position 1' <<<"$tree" ||
    { echo "FAIL: chassis-report.exe --replay ... tree printed:" >&2; echo "$tree" >&2; exit 1; }
ok "bin/chassis-report.exe --replay through bin/vedovodiv-simulator/qmpcibrd.dll"

# 7. Develop without hardware, as docs/installing.md says: the example host in a
# folder of its own with the driver and the simulator copied beside it, the
# registry template's path pointed at the demo system and imported into the
# 32-bit view, the demo topology named. (The archive's bin/ has no bridge
# library: step 4's programs there found none.)
app=$scratch/app
mkdir "$app"
cp "$sdk/bin/Vedovodiv.dll" "$sdk/bin/vedovodiv-simulator/qmpcibrd.dll" "$sdk/bin/consumer-gnu.exe" "$app/"
install=$(winpath "$demo/install/")
# The template's path, its backslashes doubled as the file format wants.
sed "s|^\"Path\"=.*|\"Path\"=\"$(printf '%s' "$install" | sed 's|\\|\\\\\\\\|g')\"|" "$sdk/registry/vedovodiv.reg" \
    >"$scratch/vedovodiv.reg"
grep -q '^"Path"="Z:' "$scratch/vedovodiv.reg" || { echo "FAIL: the template has no Path line to edit" >&2; exit 1; }
"$VEDO_WINE_RUN" "$VEDO_WINE_PREFIX" "$VEDO_WINE_ARCH" reg import "$(winpath "$scratch/vedovodiv.reg")" /reg:32 \
    >"$scratch/reg.log" 2>&1 || { cat "$scratch/reg.log" >&2; exit 1; }
trap '"$VEDO_WINE_RUN" "$VEDO_WINE_PREFIX" "$VEDO_WINE_ARCH" reg delete "HKLM\\SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion" \
    /v Path /f /reg:32 >/dev/null 2>&1 || true' EXIT
output=$(QMPCIBRD_SIM_TOPOLOGY=$(winpath "$demo/topology.txt") \
    "$VEDO_WINE_RUN" "$VEDO_WINE_PREFIX" "$VEDO_WINE_ARCH" "$app/consumer-gnu.exe" Quellmark QX-1084 | tr -d '\r') ||
    { echo "FAIL: the example host exited with $?" >&2; exit 1; }
expected_output=$(sed -n '/^PXISA_Chassis_GetCount 0 count 2$/,/^QMPXI_Chassis_UpdateCache/p' "$installing")
if [ -z "$expected_output" ] || [ "$output" != "$expected_output" ]; then
    printf 'FAIL: the example host over the simulator printed\n%s\nexpected (docs/installing.md)\n%s\n' "$output" \
        "$expected_output" >&2
    exit 1
fi
ok "the example host over the archived simulator and demo system prints what docs/installing.md shows"

rm -rf "$scratch"
