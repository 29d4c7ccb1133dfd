#!/usr/bin/env bash
# The Windows SDK archive as a developer gets it: built by CPack from the
# build tree, unpacked into a scratch directory, its files compared with the
# list of its own README, its Markdown links followed, the archived DLL's
# export table and the Microsoft-format import library checked. Then what
# that README tells its users, each program run under Wine: C programs built
# with the flavour's MinGW compiler against the header and an import library
# (the GNU one shipped, and one made from the shipped module definition)
# calling the four exports by name; the archived tool and its replay of the
# demo system; "Develop without hardware": the shipped example host beside
# the archived driver and simulator, over the archived demo system, with the
# installation path imported from the archived registry template; over the
# same, a host for the Microsoft ABI without a C run-time library, built
# with clang and lld-link against lib/Vedovodiv.lib alone; and a CMake
# project finding the archive's package, built with MinGW's gcc and with
# clang-cl and lld-link.
#
# Environment: VEDO_CPACK, VEDO_CPACK_CONFIG, VEDO_CMAKE, VEDO_CC,
# VEDO_OBJDUMP, VEDO_DLLTOOL, VEDO_SOURCE_DIR, VEDO_PACKAGE_FILE_NAME,
# VEDO_WINE_RUN, VEDO_WINE_PREFIX, VEDO_WINE_ARCH, and for the Microsoft
# toolchains VEDO_MSVC_TARGET (the clang target), VEDO_CLANG, VEDO_CLANG_CL,
# VEDO_LLD_LINK, VEDO_LLVM_DLLTOOL, VEDO_LLVM_READOBJ, VEDO_LLVM_RC,
# VEDO_LLVM_MT.
set -euo pipefail
for v in VEDO_CPACK VEDO_CPACK_CONFIG VEDO_CMAKE VEDO_CC VEDO_OBJDUMP VEDO_DLLTOOL VEDO_SOURCE_DIR \
    VEDO_PACKAGE_FILE_NAME VEDO_WINE_RUN VEDO_WINE_PREFIX VEDO_WINE_ARCH VEDO_MSVC_TARGET VEDO_CLANG \
    VEDO_CLANG_CL VEDO_LLD_LINK VEDO_LLVM_DLLTOOL VEDO_LLVM_READOBJ VEDO_LLVM_RC VEDO_LLVM_MT; do
    [ -n "${!v:-}" ] || { echo "$v is not set" >&2; exit 2; }
done
source "$VEDO_SOURCE_DIR/tests/support/scratch.sh"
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
readme=$sdk/README.md
ok "built and unpacked $(basename "$archive")"

# 2. Its files are the list of its README, the SDK's own; every relative
# link of its documents leads to a file of the archive, and its CMake
# package names no path of this build.
vedo_readme_list "$readme" "package files: zip" >"$scratch/expected"
(cd "$sdk" && find . -type f | sed 's|^\./||') >"$scratch/actual"
vedo_same_lines "archive files" "$scratch/expected" "$scratch/actual"
ok "files as the archive's README lists them ($(wc -l <"$scratch/actual"))"
vedo_check_links "$sdk" || exit 1
ok "every relative link of the archive's $(find "$sdk" -name '*.md' | wc -l) documents leads into it"
build_tree=$(dirname "$VEDO_CPACK_CONFIG")
if grep -rlF -e "$VEDO_SOURCE_DIR" -e "$build_tree" -e _CPack_Packages "$sdk/lib/cmake" >"$scratch/absolute"; then
    echo "FAIL: the CMake package names paths of the build:" >&2; cat "$scratch/absolute" >&2; exit 1
fi
ok "lib/cmake/Vedovodiv/ names no path of the build"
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

# lib/Vedovodiv.lib is in the Microsoft format: the import descriptor
# objects and one short import member per export, each giving the symbols a
# caller of the header references (on x86 the decorated __stdcall names,
# "undecorate" making the program import the plain name the DLL exports).
if [ "$VEDO_WINE_ARCH" = win64 ]; then machine=COFF-x86-64; else machine=COFF-i386; fi
for export in PXISA_Chassis_GetCount@12 PXISA_Chassis_GetPCIRootBusNumber@20 QMPXI_Chassis_GetCount_NoCache@12 \
    QMPXI_Chassis_UpdateCache@0; do
    if [ "$VEDO_WINE_ARCH" = win64 ]; then
        echo "code name __imp_${export%@*} ${export%@*}"
    else
        echo "code undecorate __imp__$export _$export"
    fi
done >"$scratch/expected.members"
"$VEDO_LLVM_READOBJ" "$sdk/lib/Vedovodiv.lib" >"$scratch/readobj.txt"
awk -v machine="$machine" '
    /^Format: / { if (member != "") print member; member = ""; short = ($2 == "COFF-import-file")
                  if (!short && $2 != machine) print "member of format " $2 }
    short && /^Type: / { member = $2 }
    short && /^Name type: / { member = member " " $3 }
    short && /^Symbol: / { member = member " " $2 }
    END { if (member != "") print member }' "$scratch/readobj.txt" >"$scratch/actual.members"
vedo_same_lines "the members of lib/Vedovodiv.lib" "$scratch/expected.members" "$scratch/actual.members"
ok "lib/Vedovodiv.lib: $machine import descriptors and a short import member per export"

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
grep -qF '|     +- MR00:1C,00,01  0000:02:01.0  10b5:8747 subsystem 1a2b:7001  secondary bus 0x03  root bus 0x03  Quellmark QX-1084 entry 1: chassis 1, position 1' <<<"$tree" ||
    { echo "FAIL: chassis-report.exe --replay ... tree printed:" >&2; echo "$tree" >&2; exit 1; }
ok "bin/chassis-report.exe --replay through bin/vedovodiv-simulator/qmpcibrd.dll"

# 7. Develop without hardware, as the archive's README says: the example
# host in a folder of its own with the driver and the simulator copied beside
# it, the registry template's path pointed at the demo system and imported
# into the 32-bit view, the demo topology named. (The archive's bin/ has no
# bridge library: step 4's programs there found none.)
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
# run_over_demo PROGRAM [ARGS...]: the program with the simulator copied
# beside it, over the demo topology.
run_over_demo() {
    cp "$sdk/bin/vedovodiv-simulator/qmpcibrd.dll" "$(dirname "$1")/"
    QMPCIBRD_SIM_TOPOLOGY=$(winpath "$demo/topology.txt") "$VEDO_WINE_RUN" "$VEDO_WINE_PREFIX" "$VEDO_WINE_ARCH" "$@" |
        tr -d '\r'
}
expected_output=$(sed -n '/^PXISA_Chassis_GetCount 0 count 2$/,/^QMPXI_Chassis_UpdateCache/p' "$readme")
[ -n "$expected_output" ] || { echo "FAIL: the archive's README shows no output of the example host" >&2; exit 1; }
# check_demo_output WHAT OUTPUT: the example host's output over the demo
# system is what the archive's README shows.
check_demo_output() {
    if [ "$2" != "$expected_output" ]; then
        printf 'FAIL: %s over the simulator printed\n%s\nexpected (the archive'"'"'s README)\n%s\n' "$1" "$2" \
            "$expected_output" >&2
        exit 1
    fi
}
output=$(run_over_demo "$app/consumer-gnu.exe" Quellmark QX-1084) ||
    { echo "FAIL: the example host exited with $?" >&2; exit 1; }
check_demo_output "the example host" "$output"
ok "the example host over the archived simulator and demo system prints what the archive's README shows"

# 8. A host for the Microsoft ABI, as Visual C++ builds one: compiled by
# clang for the flavour's *-pc-windows-msvc target with no C run-time
# library, linked by lld-link against lib/Vedovodiv.lib alone and an import
# library of the few kernel32 functions it calls, made the same way. It
# checks every answer itself (tests/packaging/msvc-host.c) and exits with
# the number of failed checks.
{
    echo 'LIBRARY "kernel32.dll"'
    echo 'EXPORTS'
    for function in ExitProcess@4 GetStdHandle@4 WriteFile@20 GetModuleHandleA@4 GetProcAddress@8; do
        if [ "$VEDO_WINE_ARCH" = win64 ]; then echo "    ${function%@*}"; else echo "    $function"; fi
    done
} >"$scratch/kernel32.def"
if [ "$VEDO_WINE_ARCH" = win64 ]; then dlltool_machine=(-m i386:x86-64); else dlltool_machine=(-m i386 -k); fi
"$VEDO_LLVM_DLLTOOL" "${dlltool_machine[@]}" -d "$scratch/kernel32.def" -l "$scratch/kernel32.lib"
"$VEDO_CLANG" --target="$VEDO_MSVC_TARGET" -ffreestanding -fno-stack-protector -O2 -Wall -Wextra -Werror \
    -I "$sdk/include" -c "$here/msvc-host.c" -o "$scratch/msvc-host.obj"
"$VEDO_LLD_LINK" /nologo /subsystem:console /entry:HostEntry /nodefaultlib /out:"$app/msvc-host.exe" \
    "$scratch/msvc-host.obj" "$sdk/lib/Vedovodiv.lib" "$scratch/kernel32.lib"
imports_of "$app/msvc-host.exe" >"$scratch/msvc-host.imports"
vedo_same_lines "names msvc-host.exe imports from Vedovodiv.dll" "$scratch/expected.imports" "$scratch/msvc-host.imports"
# check_msvc_host PROGRAM: it ran over the demo system and every check passed.
check_msvc_host() {
    local output status=0
    output=$(run_over_demo "$1") || status=$?
    if [ "$status" -ne 0 ] || ! grep -q '^ok ' <<<"$output" || grep -qv '^ok ' <<<"$output"; then
        printf 'FAIL: %s exited with %s and printed\n%s\n' "$1" "$status" "$output" >&2
        exit 1
    fi
}
check_msvc_host "$app/msvc-host.exe"
ok "a host for $VEDO_MSVC_TARGET linked with lld-link against lib/Vedovodiv.lib calls the four exports$(
    [ "$VEDO_WINE_ARCH" = win32 ] && echo ', each removing its own arguments')"

# 9. A CMake project finding the package in the unpacked archive
# (tests/packaging/cmake-consumer): with MinGW's gcc the example host, with
# clang-cl and lld-link the host of step 8, which finds only the kernel32
# import library above among the standard libraries. Each must link the
# import library of its toolchain and copy the driver beside itself.
# build_cmake_consumer NAME IMPORT_LIBRARY CMAKE_OPTION...
build_cmake_consumer() {
    local name=$1 import_library=$2 build=$scratch/$1
    shift 2
    TMPDIR=$scratch "$VEDO_CMAKE" -S "$here/cmake-consumer" -B "$build" -DCMAKE_SYSTEM_NAME=Windows "$@" \
        -DCMAKE_PREFIX_PATH="$sdk" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DVEDO_EXPECTED_ROOT="$sdk" \
        >"$build.log" 2>&1 && TMPDIR=$scratch "$VEDO_CMAKE" --build "$build" >>"$build.log" 2>&1 ||
        { cat "$build.log" >&2; exit 1; }
    [ "$(cat "$build/import-library.txt")" = "$import_library" ] ||
        { echo "FAIL: Vedovodiv::Vedovodiv gave $name $(cat "$build/import-library.txt"), not $import_library" >&2; exit 1; }
    cmp -s "$build/Vedovodiv.dll" "$sdk/bin/Vedovodiv.dll" ||
        { echo "FAIL: $name's build did not copy bin/Vedovodiv.dll beside it" >&2; exit 1; }
    imports_of "$build/consumer.exe" >"$build.imports"
    vedo_same_lines "names $name imports from Vedovodiv.dll" "$scratch/expected.imports" "$build.imports"
}
build_cmake_consumer cmake-mingw "$sdk/lib/libVedovodiv.dll.a" -DCMAKE_C_COMPILER="$VEDO_CC" \
    -DCMAKE_EXE_LINKER_FLAGS=-static
output=$(run_over_demo "$scratch/cmake-mingw/consumer.exe" Quellmark QX-1084) ||
    { echo "FAIL: the MinGW CMake project's program exited with $?" >&2; exit 1; }
check_demo_output "the MinGW CMake project's program" "$output"
ok "find_package(Vedovodiv) with MinGW: lib/libVedovodiv.dll.a, and the program calls the four exports"
build_cmake_consumer cmake-clang-cl "$sdk/lib/Vedovodiv.lib" -DCMAKE_C_COMPILER="$VEDO_CLANG_CL" \
    -DCMAKE_C_COMPILER_TARGET="$VEDO_MSVC_TARGET" -DCMAKE_LINKER="$VEDO_LLD_LINK" -DCMAKE_RC_COMPILER="$VEDO_LLVM_RC" \
    -DCMAKE_MT="$VEDO_LLVM_MT" -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_STANDARD_LIBRARIES="$scratch/kernel32.lib"
check_msvc_host "$scratch/cmake-clang-cl/consumer.exe"
ok "find_package(Vedovodiv) with clang-cl and lld-link: lib/Vedovodiv.lib, and the program calls the four exports"

rm -rf "$scratch"
