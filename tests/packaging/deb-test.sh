#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from the build tree,
# checked by lintian, its files compared with the list in docs/installing.md, then
# installed into a scratch root (dpkg -x, and dpkg --root for the upgrade)
# where programs are built against it with pkg-config and with
# find_package(Vedovodiv) and run, and chassis-report and its manual page are
# used. Nothing outside the scratch directory is written.
#
# Environment: VEDO_CPACK, VEDO_CPACK_CONFIG, VEDO_CMAKE, VEDO_CC,
# VEDO_SOURCE_DIR, VEDO_LIBDIR (lib/<multiarch>), VEDO_SHIPS_BRIDGE (1 when
# the tree builds the Linux PCI bridge library, which the package then ships).
set -euo pipefail
for v in VEDO_CPACK VEDO_CPACK_CONFIG VEDO_CMAKE VEDO_CC VEDO_SOURCE_DIR VEDO_LIBDIR VEDO_SHIPS_BRIDGE; do
    [ -n "${!v:-}" ] || { echo "$v is not set" >&2; exit 2; }
done
source "$VEDO_SOURCE_DIR/tests/support/scratch.sh"
installing=$VEDO_SOURCE_DIR/docs/installing.md
packaging=$VEDO_SOURCE_DIR/docs/packaging.md
here=$VEDO_SOURCE_DIR/tests/packaging

scratch=$(vedo_scratch vedo-deb)
# Kept for a look when a step fails, removed when all pass.
trap 'echo "scratch files left in $scratch" >&2' ERR
ok() { echo "ok: $*"; }

# 1. The package builds.
"$VEDO_CPACK" -G DEB --config "$VEDO_CPACK_CONFIG" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; exit 1; }
debs=("$scratch"/out/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: not one package in $scratch/out" >&2; exit 1; }
deb=${debs[0]}
ok "built $(basename "$deb")"

# 2. lintian: no error, and no warning that docs/packaging.md does not explain.
# lintian leaves files in TMPDIR: in the scratch directory they go with it.
TMPDIR=$scratch lintian --tag-display-limit 0 "$deb" >"$scratch/lintian.txt" 2>"$scratch/lintian.err" || true
cat "$scratch/lintian.txt"
if grep -q '^E: ' "$scratch/lintian.txt"; then
    echo "FAIL: lintian reports errors" >&2
    exit 1
fi
# (No "| grep -q" in this script: under pipefail, the writer that grep -q
# leaves behind dies of SIGPIPE now and then, and the pipeline fails.)
if grep -v 'root privileges' "$scratch/lintian.err" >"$scratch/lintian.other"; then
    echo "FAIL: lintian did not run cleanly:" >&2
    cat "$scratch/lintian.err" >&2
    exit 1
fi
vedo_readme_list "$packaging" "lintian warnings" >"$scratch/explained"
sed -n 's/^W: [^:]*: \([^ ]*\).*/\1/p' "$scratch/lintian.txt" | sort -u >"$scratch/warned"
unexplained=$(LC_ALL=C comm -23 "$scratch/warned" <(LC_ALL=C sort -u "$scratch/explained"))
if [ -n "$unexplained" ]; then
    echo "FAIL: lintian warnings that docs/packaging.md does not explain: $unexplained" >&2
    exit 1
fi
ok "lintian: no error, every warning explained"

# 3. The files (and the empty directories the package creates) are the
# list of docs/installing.md; its library directory is the multiarch one of this machine.
multiarch=${VEDO_LIBDIR#lib/}
vedo_readme_list "$installing" "package files: deb" | sed "s|/x86_64-linux-gnu/|/$multiarch/|" >"$scratch/expected"
if [ "$VEDO_SHIPS_BRIDGE" != 1 ]; then
    echo "note: this tree builds no Linux PCI bridge library; the package is checked without libqmpcibrd.so"
    sed -i '\|/libqmpcibrd\.so$|d' "$scratch/expected"
fi
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|' | awk '
    { entry[NR] = $0 }
    END {
        for (i = 1; i <= NR; i++) {
            e = entry[i]
            if (e !~ /\/$/) { print e; continue }
            empty = 1
            for (j = 1; j <= NR; j++)
                if (j != i && index(entry[j], e) == 1) { empty = 0; break }
            if (empty && e != "/") print e
        }
    }' >"$scratch/actual"
vedo_same_lines "package files" "$scratch/expected" "$scratch/actual"
ok "files as docs/installing.md lists them ($(wc -l <"$scratch/actual"))"

# 4. The registry file is a configuration file: edited, it survives an
# upgrade; purged, it goes. dpkg works on a root of its own; the maintainer
# scripts run outside it, with an ldconfig that does nothing so the
# machine's library cache is left alone.
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles >"$scratch/conffiles"
printf '/etc/vedovodiv/registry.reg\n' | cmp -s - "$scratch/conffiles" ||
    { echo "FAIL: conffiles is not /etc/vedovodiv/registry.reg:" >&2; cat "$scratch/conffiles" >&2; exit 1; }
droot=$scratch/dpkg-root
mkdir -p "$droot/var/lib/dpkg/info" "$droot/var/lib/dpkg/updates" "$droot/var/log" "$scratch/stub"
touch "$droot/var/lib/dpkg/status" "$droot/var/lib/dpkg/available"
printf '#!/bin/sh\nexit 0\n' >"$scratch/stub/ldconfig"
chmod +x "$scratch/stub/ldconfig"
dpkg_root() {
    PATH=$scratch/stub:$PATH dpkg --root="$droot" --log="$droot/var/log/dpkg.log" --force-not-root \
        --force-depends --force-script-chrootless "$@" >>"$scratch/dpkg.log" 2>&1 ||
        { cat "$scratch/dpkg.log" >&2; return 1; }
}
dpkg_root -i "$deb"
registry=$droot/etc/vedovodiv/registry.reg
cmp -s "$registry" "$VEDO_SOURCE_DIR/packaging/registry.reg" || { echo "FAIL: installed registry file differs" >&2; exit 1; }
sed -i 's|^"Path"=.*|"Path"="/srv/chassis/"|' "$registry"
cp "$registry" "$scratch/edited.reg"
# The next release: the same files under a higher version.
dpkg-deb -R "$deb" "$scratch/next"
version=$(sed -n 's/^Version: //p' "$scratch/next/DEBIAN/control")
package_version=$version
sed -i "s/^Version: .*/Version: $version+1/" "$scratch/next/DEBIAN/control"
dpkg-deb --root-owner-group -b "$scratch/next" "$scratch/next.deb" >/dev/null
dpkg_root -i "$scratch/next.deb"
[ "$(dpkg-query --admindir="$droot/var/lib/dpkg" -W -f='${Version}' vedovodiv)" = "$version+1" ] ||
    { echo "FAIL: the upgrade did not happen" >&2; exit 1; }
cmp -s "$registry" "$scratch/edited.reg" || { echo "FAIL: the edited registry file was replaced on upgrade" >&2; exit 1; }
dpkg_root --purge vedovodiv
[ ! -e "$registry" ] && [ ! -e "$droot/usr/bin/chassis-report" ] ||
    { echo "FAIL: purging left the package's files behind" >&2; exit 1; }
ok "an edited registry file survives an upgrade and goes with a purge"

# 5. Unpacked into a scratch root, with a description file put in the
# package's description directory and the registry file pointed there.
root=$scratch/root
dpkg-deb -x "$deb" "$root"

# No ELF file of the package or of the build tree has an RPATH or RUNPATH
# element that is empty or relative, other than $ORIGIN (its own directory):
# the loader would look for libraries in the current directory, where
# anyone may have put one.
search_path_faults() { # DIRECTORY
    local file
    while IFS= read -r -d '' file; do
        head -c 4 "$file" | cmp -s - <(printf '\177ELF') || continue
        readelf -d "$file" | sed -n 's/.*Library \(rpath\|runpath\): \[\(.*\)\]$/\2/p' |
            awk -F: -v file="$file" '{
                for (i = 1; i <= NF; i++)
                    if ($i == "" || ($i !~ /^\// && $i !~ /^\$(ORIGIN|\{ORIGIN\})(\/|$)/))
                        print file ": [" $0 "]"
            }'
    done < <(find "$1" -type f -print0)
}
build_tree=$(dirname "$VEDO_CPACK_CONFIG")
faults=$(search_path_faults "$root"; search_path_faults "$build_tree/bin"; search_path_faults "$build_tree/lib")
if [ -n "$faults" ]; then
    printf 'FAIL: an empty or relative RPATH/RUNPATH element:\n%s\n' "$faults" >&2
    exit 1
fi
ok "no installed or built ELF file searches the current directory for libraries"
libdir=$root/usr/$VEDO_LIBDIR
cp "$VEDO_SOURCE_DIR/samples/demo-system/install/PXIe Chassis/QX-1062.ini" "$root/etc/vedovodiv/PXIe Chassis/"
sed "s|^\"Path\"=\"/etc/vedovodiv/\"\$|\"Path\"=\"$root/etc/vedovodiv/\"|" "$root/etc/vedovodiv/registry.reg" >"$scratch/registry.reg"
grep -qF "\"Path\"=\"$root/etc/vedovodiv/\"" "$scratch/registry.reg" ||
    { echo "FAIL: the packaged registry file does not name /etc/vedovodiv/" >&2; exit 1; }
export VEDOVODIV_REGISTRY=$scratch/registry.reg

# What the four exports give for the demo's QX-1062 on this machine: the
# description is found in the package's directory and, with the bridge
# library beside the driver, the live tree holds none of its bridges.
if [ "$VEDO_SHIPS_BRIDGE" = 1 ]; then
    expected_output="PXISA_Chassis_GetCount 0 count 0
PXISA_Chassis_GetPCIRootBusNumber -52005 bus 0xffffffff
QMPXI_Chassis_GetCount_NoCache 0 count 0
QMPXI_Chassis_UpdateCache 0"
else
    # No bridge library to load: the discovering calls fail with -52005.
    expected_output="PXISA_Chassis_GetCount -52005 count 0
PXISA_Chassis_GetPCIRootBusNumber -52005 bus 0xffffffff
QMPXI_Chassis_GetCount_NoCache 0 count 0
QMPXI_Chassis_UpdateCache -52005"
fi
expect_run() {
    local what=$1 output
    shift
    output=$("$@" Quellmark QX-1062) || { echo "FAIL: $what exited with $?" >&2; exit 1; }
    if [ "$output" != "$expected_output" ]; then
        printf 'FAIL: %s printed\n%s\nexpected\n%s\n' "$what" "$output" "$expected_output" >&2
        exit 1
    fi
}

# 6. A C program built with pkg-config.
export PKG_CONFIG_PATH=$libdir/pkgconfig
flags=$(pkg-config --cflags --libs vedovodiv)
case " $flags " in
*" -I$libdir/pkgconfig/"*" -L$libdir/pkgconfig/"*) ;;
*) echo "FAIL: pkg-config gives flags outside the unpacked package: $flags" >&2; exit 1 ;;
esac
# shellcheck disable=SC2086 # the flags are words
TMPDIR=$scratch "$VEDO_CC" -Wall -Wextra -Werror "$VEDO_SOURCE_DIR/samples/host/chassis-host.c" $flags -o "$scratch/pc-consumer"
LD_LIBRARY_PATH=$libdir expect_run "the pkg-config program" "$scratch/pc-consumer"
ok "pkg-config: $flags"

# 7. A C program built with CMake and find_package(Vedovodiv); it finds the
# library through the run path CMake gives it from the imported target.
TMPDIR=$scratch "$VEDO_CMAKE" -S "$here/cmake-consumer" -B "$scratch/cmake-consumer" -DCMAKE_C_COMPILER="$VEDO_CC" \
    -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DVEDO_EXPECTED_ROOT="$root" \
    >"$scratch/cmake-consumer.log" 2>&1 &&
    TMPDIR=$scratch "$VEDO_CMAKE" --build "$scratch/cmake-consumer" >>"$scratch/cmake-consumer.log" 2>&1 ||
    { cat "$scratch/cmake-consumer.log" >&2; exit 1; }
expect_run "the find_package program" "$scratch/cmake-consumer/consumer"
ok "find_package(Vedovodiv) and Vedovodiv::Vedovodiv"

# 8. chassis-report: --help, and check on the description put in place.
tool=$root/usr/bin/chassis-report
help=$("$tool" --help) || { echo "FAIL: chassis-report --help exited with $?" >&2; exit 1; }
case $help in
"usage: chassis-report "*) ;;
*) echo "FAIL: chassis-report --help printed: $help" >&2; exit 1 ;;
esac
check=$("$tool" check) || { echo "FAIL: chassis-report check exited with $?:" >&2; echo "$check" >&2; exit 1; }
case $check in
*"QX-1062.ini"*"used: Quellmark QX-1062"*) ;;
*) echo "FAIL: chassis-report check printed: $check" >&2; exit 1 ;;
esac
ok "chassis-report --help; check finds the description in $root/etc/vedovodiv/PXIe Chassis/"
# The example description is the source's, and check finds nothing wrong
# with it before it is installed; every command takes --version.
example=$root/usr/share/doc/vedovodiv/examples/example-chassis.ini
cmp -s "$example" "$VEDO_SOURCE_DIR/packaging/examples/example-chassis.ini" ||
    { echo "FAIL: the packaged example description differs from the source's" >&2; exit 1; }
check=$("$tool" check "$example") || { echo "FAIL: chassis-report check on the example exited with $?:" >&2; echo "$check" >&2; exit 1; }
[ "$check" = "$example
  used: Quellmark QX-1084, 4 root-bus bridges" ] || { echo "FAIL: chassis-report check on the example printed: $check" >&2; exit 1; }
for command in "" check tree record import describe; do
    # shellcheck disable=SC2086 # no command is no word
    version=$("$tool" $command --version) || { echo "FAIL: chassis-report $command --version exited with $?" >&2; exit 1; }
    [ "$version" = "chassis-report ${package_version%-*}" ] ||
        { echo "FAIL: chassis-report $command --version printed: $version" >&2; exit 1; }
done
ok "the example description checks clean; --version on every command"
# Bash completion, with stand-ins for the bash-completion functions it
# calls: commands, each command's options, and slot paths for describe.
completion=$root/usr/share/bash-completion/completions/chassis-report
complete_words() {
    bash -c '
        _init_completion() { words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD; cur=${words[cword]}; prev=${words[cword-1]}; }
        _filedir() { COMPREPLY=(FILES); }
        __ltrim_colon_completions() { :; }
        source "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        _chassis_report
        printf "%s\n" "${COMPREPLY[@]}"' completion "$completion" "$@"
}
[ "$(complete_words chassis-report d)" = describe ] || { echo "FAIL: bash completion of d" >&2; exit 1; }
[ "$(complete_words "$tool" check --liv)" = --live ] || { echo "FAIL: bash completion of check --liv" >&2; exit 1; }
[ "$(complete_words "$tool" check x)" = FILES ] || { echo "FAIL: bash completion of check's files" >&2; exit 1; }
[ "$(complete_words "$tool" describe --mo)" = --model ] || { echo "FAIL: bash completion of describe --mo" >&2; exit 1; }
[ "$(complete_words "$tool" tree --d)" = --dot ] || { echo "FAIL: bash completion of tree --d" >&2; exit 1; }
[ "$(complete_words "$tool" im)" = import ] || { echo "FAIL: bash completion of im" >&2; exit 1; }
[ "$(complete_words "$tool" import x)" = FILES ] || { echo "FAIL: bash completion of import's file" >&2; exit 1; }
[ "$(complete_words "$tool" --rep)" = --replay ] || { echo "FAIL: bash completion of --rep" >&2; exit 1; }
[ "$(complete_words "$tool" --replay x)" = FILES ] || { echo "FAIL: bash completion of --replay's file" >&2; exit 1; }
[ "$(complete_words "$tool" --replay m.topo tr)" = tree ] || { echo "FAIL: bash completion after --replay" >&2; exit 1; }
ok "bash completion of commands, options and files"
# record, where the tool has it, reads this machine's tree through the
# packaged bridge library beside the packaged driver.
if [ "$VEDO_SHIPS_BRIDGE" = 1 ] && grep -q 'chassis-report record' <<<"$help"; then
    "$tool" record >"$scratch/machine.topo" || { echo "FAIL: chassis-report record exited with $?" >&2; exit 1; }
    grep -qxF "# bridge library: $root/usr/bin/../$VEDO_LIBDIR/libqmpcibrd.so" "$scratch/machine.topo" ||
        { echo "FAIL: chassis-report record did not read the packaged bridge library:" >&2; head -5 "$scratch/machine.topo" >&2; exit 1; }
    ok "chassis-report record through the packaged bridge library"
fi

# 8b. Replay at the desk, from the package: the recording, and lspci's own
# output of a PXI system imported, through the packaged driver and the
# simulator shipped beside it. A recording replayed records the same
# bridges again.
simulator=$root/usr/bin/../$VEDO_LIBDIR/vedovodiv-simulator/libqmpcibrd.so
[ -f "$simulator" ] && [ "$(readlink "$root/usr/$VEDO_LIBDIR/vedovodiv-simulator/libVedovodiv.so")" = ../libVedovodiv.so ] ||
    { echo "FAIL: the package holds no simulator with a link to the driver in $VEDO_LIBDIR/vedovodiv-simulator/" >&2; exit 1; }
if [ -s "$scratch/machine.topo" ] && grep -q '^bridge ' "$scratch/machine.topo"; then
    replayed=$("$tool" --replay "$scratch/machine.topo" check --live) ||
        { echo "FAIL: --replay check --live exited with $?:" >&2; echo "$replayed" >&2; exit 1; }
    grep -qE "^Live tree: [0-9]+ bridges? from $simulator\$" <<<"$replayed" ||
        { echo "FAIL: --replay did not read the recording through the shipped simulator:" >&2; echo "$replayed" >&2; exit 1; }
elif [ -s "$scratch/machine.topo" ]; then
    # A machine without a PCI bridge (a container, say): the replay says
    # so, naming the recording and the shipped simulator, and fails.
    replayed=$("$tool" --replay "$scratch/machine.topo" check --live) &&
        { echo "FAIL: --replay check --live of a tree without a bridge exited with 0:" >&2; echo "$replayed" >&2; exit 1; }
    grep -qxF "Live tree: no bridge, read from the recording $scratch/machine.topo (--replay), through the simulated bridge library $simulator" <<<"$replayed" ||
        { echo "FAIL: --replay of a tree without a bridge did not say where it was read:" >&2; echo "$replayed" >&2; exit 1; }
fi
if [ -s "$scratch/machine.topo" ]; then
    "$tool" --replay "$scratch/machine.topo" record >"$scratch/again.topo" ||
        { echo "FAIL: --replay record exited with $?" >&2; exit 1; }
    cmp -s <(grep '^bridge ' "$scratch/machine.topo") <(grep '^bridge ' "$scratch/again.topo") ||
        { echo "FAIL: the replayed recording records other bridges" >&2; diff "$scratch/machine.topo" "$scratch/again.topo" >&2; exit 1; }
    ok "chassis-report --replay of this machine's recording through $simulator"
fi
"$tool" import "$VEDO_SOURCE_DIR/tests/tools/chassis-report/import-corpus/pxi-system-root-vvvnD.txt" \
    >"$scratch/imported.topo" || { echo "FAIL: chassis-report import exited with $?" >&2; exit 1; }
report=$("$tool" --replay "$scratch/imported.topo" Quellmark QX-1062) ||
    { echo "FAIL: --replay of the import exited with $?: $report" >&2; exit 1; }
[ "$report" = "Quellmark QX-1062: 1 chassis
  chassis 1  root buses  0x42" ] || { echo "FAIL: --replay of the import printed: $report" >&2; exit 1; }
tree=$("$tool" --replay "$scratch/imported.topo" tree) || { echo "FAIL: --replay tree exited with $?" >&2; exit 1; }
grep -qF 'MR00:E8,00,08  10b5:8733 subsystem 1a2b:6201  secondary bus 0x42  root bus 0x42  Quellmark QX-1062 entry 1: chassis 1, position 1' <<<"$tree" ||
    { echo "FAIL: --replay tree of the import printed: $tree" >&2; exit 1; }
ok "chassis-report import of lspci's output, replayed from the package"

# 9. The manual page: formats without a warning, has the sections it
# promises and a subsection for every command that --help shows.
page=$root/usr/share/man/man1/chassis-report.1.gz
MANWIDTH=80 man --warnings -l "$page" >"$scratch/man.txt" 2>"$scratch/man.err" ||
    { echo "FAIL: man -l exited with $?" >&2; cat "$scratch/man.err" >&2; exit 1; }
if [ -s "$scratch/man.err" ]; then
    echo "FAIL: the manual page gives warnings:" >&2
    cat "$scratch/man.err" >&2
    exit 1
fi
for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "EXIT STATUS" ENVIRONMENT FILES; do
    grep -qx "$section" "$scratch/man.txt" || { echo "FAIL: the manual page has no section $section" >&2; exit 1; }
done
page5=$root/usr/share/man/man5/chassis-description.5.gz
MANWIDTH=80 man --warnings -l "$page5" >"$scratch/man5.txt" 2>"$scratch/man5.err" ||
    { echo "FAIL: man -l on the description page exited with $?" >&2; cat "$scratch/man5.err" >&2; exit 1; }
if [ -s "$scratch/man5.err" ]; then
    echo "FAIL: the description's manual page gives warnings:" >&2
    cat "$scratch/man5.err" >&2
    exit 1
fi
for section in NAME SYNOPSIS DESCRIPTION "FILE FORMAT" DISCOVERY CHECKING EXAMPLES FILES; do
    grep -qx "$section" "$scratch/man5.txt" || { echo "FAIL: chassis-description(5) has no section $section" >&2; exit 1; }
done
sed -n '/^COMMANDS$/,/^OPTIONS$/p' "$scratch/man.txt" >"$scratch/man-commands.txt"
for command in $(printf '%s\n' "$help" | sed -n 's/^.*chassis-report \([a-z][a-z-]*\).*/\1/p'); do
    grep -q "^   chassis-report $command" "$scratch/man-commands.txt" ||
        { echo "FAIL: the manual page has no subsection for the command $command" >&2; exit 1; }
done
ok "man -l: sections and commands of both pages"

rm -rf "$scratch"
