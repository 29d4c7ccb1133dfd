#!/usr/bin/env bash
# The Debian packages as a user gets them: built by CPack from the build
# tree, checked by lintian, each one's files compared with its list in
# docs/installing.md; installed into a scratch root with dpkg --root, over a
# stand-in of the single package of release 0.1.0-1, upgraded and purged;
# then unpacked (dpkg -x) into another, where programs are built against
# them with pkg-config and with find_package(Vedovodiv) and run, the manual
# pages read, the example of vedovodiv(3) built and run, the Python module
# imported and the installed documents' links followed. Nothing outside the
# scratch directory is written.
#
# Environment: VEDO_CPACK, VEDO_CPACK_CONFIG, VEDO_CMAKE, VEDO_CC,
# VEDO_SOURCE_DIR, VEDO_LIBDIR (lib/<multiarch>), VEDO_SHIPS_BRIDGE (1 when
# the tree builds the Linux PCI bridge library, which the package then
# ships), VEDO_PYTHON (Debian's python3).
set -euo pipefail
for v in VEDO_CPACK VEDO_CPACK_CONFIG VEDO_CMAKE VEDO_CC VEDO_SOURCE_DIR VEDO_LIBDIR VEDO_SHIPS_BRIDGE VEDO_PYTHON; do
    [ -n "${!v:-}" ] || { echo "$v is not set" >&2; exit 2; }
done
source "$VEDO_SOURCE_DIR/tests/support/scratch.sh"
installing=$VEDO_SOURCE_DIR/docs/installing.md
packaging=$VEDO_SOURCE_DIR/docs/packaging.md
here=$VEDO_SOURCE_DIR/tests/packaging
packages=(libvedovodiv0 libvedovodiv-dev vedovodiv python3-vedovodiv)

scratch=$(vedo_scratch vedo-deb)
# Kept for a look when a step fails, removed when all pass.
trap 'echo "scratch files left in $scratch" >&2' ERR
ok() { echo "ok: $*"; }

# 1. The packages build, one file each.
"$VEDO_CPACK" -G DEB --config "$VEDO_CPACK_CONFIG" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; exit 1; }
declare -A deb
for package in "${packages[@]}"; do
    found=("$scratch"/out/"${package}"_*.deb)
    [ "${#found[@]}" -eq 1 ] && [ -f "${found[0]}" ] || { echo "FAIL: no one package $package in $scratch/out" >&2; exit 1; }
    deb[$package]=${found[0]}
done
[ "$(find "$scratch/out" -maxdepth 1 -name '*.deb' | wc -l)" -eq "${#packages[@]}" ] ||
    { echo "FAIL: other packages than ${packages[*]}:" >&2; ls "$scratch/out" >&2; exit 1; }
debs=("${deb[libvedovodiv0]}" "${deb[libvedovodiv-dev]}" "${deb[vedovodiv]}" "${deb[python3-vedovodiv]}")
package_version=$(dpkg-deb -f "${deb[libvedovodiv0]}" Version)
ok "built $(cd "$scratch/out" && echo *.deb)"

# 2. lintian: no error, and no warning that docs/packaging.md does not explain.
# lintian leaves files in TMPDIR: in the scratch directory they go with it.
TMPDIR=$scratch lintian --tag-display-limit 0 "${debs[@]}" >"$scratch/lintian.txt" 2>"$scratch/lintian.err" || true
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

# 3. Each package's files (and the empty directories it creates) are its
# list in docs/installing.md; its library directory is the multiarch one of this machine.
multiarch=${VEDO_LIBDIR#lib/}
package_files() { # DEB
    dpkg-deb --fsys-tarfile "$1" | tar -t | sed 's|^\./|/|' | awk '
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
        }'
}
total=0
for package in "${packages[@]}"; do
    vedo_readme_list "$installing" "package files: $package" | sed "s|/x86_64-linux-gnu/|/$multiarch/|" \
        >"$scratch/$package.expected"
    [ -s "$scratch/$package.expected" ] || { echo "FAIL: docs/installing.md lists no files of $package" >&2; exit 1; }
    if [ "$VEDO_SHIPS_BRIDGE" != 1 ]; then
        sed -i "\\|/$multiarch/libqmpcibrd\\.so\$|d" "$scratch/$package.expected"
    fi
    package_files "${deb[$package]}" >"$scratch/$package.actual"
    vedo_same_lines "files of $package" "$scratch/$package.expected" "$scratch/$package.actual"
    total=$((total + $(wc -l <"$scratch/$package.actual")))
done
[ "$VEDO_SHIPS_BRIDGE" = 1 ] ||
    echo "note: this tree builds no Linux PCI bridge library; the packages are checked without libqmpcibrd.so"
ok "files as docs/installing.md lists them ($total in ${#packages[@]} packages)"

# 4. Installed with dpkg into a root of its own, whose database holds the
# packages they depend on from outside the project (copied from this
# machine's, with no files), so that dpkg checks the dependencies among
# ours. The maintainer scripts run outside the root, with an ldconfig and a
# py3compile that do nothing, so the machine is left alone.
dpkg-deb --ctrl-tarfile "${deb[libvedovodiv0]}" | tar -xO ./conffiles >"$scratch/conffiles"
printf '/etc/vedovodiv/registry.reg\n' | cmp -s - "$scratch/conffiles" ||
    { echo "FAIL: libvedovodiv0's conffiles is not /etc/vedovodiv/registry.reg:" >&2; cat "$scratch/conffiles" >&2; exit 1; }
for package in libvedovodiv-dev vedovodiv python3-vedovodiv; do
    if dpkg-deb --ctrl-tarfile "${deb[$package]}" | tar -t | grep -qx './conffiles'; then
        echo "FAIL: $package has configuration files" >&2
        exit 1
    fi
done
droot=$scratch/dpkg-root
mkdir -p "$droot/var/lib/dpkg/info" "$droot/var/lib/dpkg/updates" "$droot/var/log" "$scratch/stub"
touch "$droot/var/lib/dpkg/available"
outside=$(for d in "${debs[@]}"; do dpkg-deb -f "$d" Depends; done | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' |
    grep -vxE "$(IFS='|'; echo "${packages[*]}")" | sort -u)
for package in $outside; do
    # Of this machine's architecture where several are installed (libc6 for Wine's i386).
    { dpkg-query -s "$package:$(dpkg --print-architecture)" 2>/dev/null || dpkg-query -s "$package" 2>/dev/null; } \
        >>"$droot/var/lib/dpkg/status" ||
        { echo "FAIL: $package, which the packages depend on, is not installed on this machine" >&2; exit 1; }
    echo >>"$droot/var/lib/dpkg/status"
    touch "$droot/var/lib/dpkg/info/$package.list"
done
for program in ldconfig py3compile py3clean; do
    printf '#!/bin/sh\nexit 0\n' >"$scratch/stub/$program"
    chmod +x "$scratch/stub/$program"
done
dpkg_root() {
    PATH=$scratch/stub:$PATH dpkg --root="$droot" --log="$droot/var/log/dpkg.log" --force-not-root \
        --force-script-chrootless "$@" </dev/null >>"$scratch/dpkg.log" 2>&1
}
installed_version() {
    dpkg-query --admindir="$droot/var/lib/dpkg" -W -f='${db:Status-Abbrev} ${Version}' "$1" 2>/dev/null
}
# The tool's package alone: its library is missing.
if dpkg_root -i "${deb[vedovodiv]}"; then
    echo "FAIL: vedovodiv installed without libvedovodiv0" >&2
    exit 1
fi
grep -q 'depends on libvedovodiv0' "$scratch/dpkg.log" ||
    { echo "FAIL: dpkg refused vedovodiv for another reason:" >&2; cat "$scratch/dpkg.log" >&2; exit 1; }
dpkg_root --purge vedovodiv || { cat "$scratch/dpkg.log" >&2; exit 1; }

# The release before: one package vedovodiv with every file of the library,
# development and tool packages, the registry file a configuration file.
old=$scratch/old
for package in libvedovodiv0 libvedovodiv-dev vedovodiv; do
    dpkg-deb -x "${deb[$package]}" "$old"
done
rm -rf "$old/usr/share/doc/libvedovodiv0" "$old/usr/share/doc/libvedovodiv-dev"
mkdir "$old/DEBIAN"
cp "$scratch/conffiles" "$old/DEBIAN/conffiles"
cat >"$old/DEBIAN/control" <<CONTROL
Package: vedovodiv
Version: ${package_version%-*}-1
Architecture: $(dpkg-deb -f "${deb[libvedovodiv0]}" Architecture)
Maintainer: $(dpkg-deb -f "${deb[libvedovodiv0]}" Maintainer)
Description: the single package of release 0.1.0-1
CONTROL
dpkg-deb --root-owner-group -b "$old" "$scratch/old.deb" >/dev/null
dpkg_root -i "$scratch/old.deb" || { cat "$scratch/dpkg.log" >&2; exit 1; }
registry=$droot/etc/vedovodiv/registry.reg
sed -i 's|^"Path"=.*|"Path"="/srv/chassis/"|' "$registry"
cp "$registry" "$scratch/edited.reg"

# The upgrade to the four packages: they take over the old one's files, and
# no question is asked about the edited registry file (dpkg reads none).
# apt unpacks with --auto-deconfigure, so the library may break the old
# package until the new vedovodiv replaces it.
dpkg_root --auto-deconfigure -i "${debs[@]}" || { echo "FAIL: the upgrade from one package failed:" >&2; cat "$scratch/dpkg.log" >&2; exit 1; }
for package in "${packages[@]}"; do
    [ "$(installed_version "$package")" = "ii  $package_version" ] ||
        { echo "FAIL: $package is not installed at $package_version: $(installed_version "$package")" >&2; exit 1; }
done
cmp -s "$registry" "$scratch/edited.reg" || { echo "FAIL: the upgrade replaced the edited registry file" >&2; exit 1; }
[ "$(dpkg-query --admindir="$droot/var/lib/dpkg" -S /etc/vedovodiv/registry.reg)" = "libvedovodiv0: /etc/vedovodiv/registry.reg" ] ||
    { echo "FAIL: libvedovodiv0 did not take over the registry file" >&2; exit 1; }
ok "the single package of 0.1.0-1 upgrades to the four, the edited registry file kept"

# What the installed packages do: the Python module from the root's
# dist-packages finds the driver by its SONAME in the root's library directory.
imported=$(PYTHONPATH=$droot/usr/lib/python3/dist-packages LD_LIBRARY_PATH=$droot/usr/$VEDO_LIBDIR \
    "$VEDO_PYTHON" -c 'import vedovodiv; print(vedovodiv.__file__, vedovodiv.driver().path, vedovodiv.cached_count("Quellmark", "QX-1062"))') ||
    { echo "FAIL: python3 -c 'import vedovodiv' failed in the installed root" >&2; exit 1; }
[ "$imported" = "$droot/usr/lib/python3/dist-packages/vedovodiv/__init__.py libVedovodiv.so.0 0" ] ||
    { echo "FAIL: the installed module printed: $imported" >&2; exit 1; }
ok "python3 -c 'import vedovodiv' from the installed package, the driver loaded by its SONAME"

# The next release: the same files under a higher version.
for package in "${packages[@]}"; do
    dpkg-deb -R "${deb[$package]}" "$scratch/next-$package"
    sed -i "/^\(Version\|Depends\):/s/$package_version/$package_version+1/g" "$scratch/next-$package/DEBIAN/control"
    dpkg-deb --root-owner-group -b "$scratch/next-$package" "$scratch/next-$package.deb" >/dev/null
done
dpkg_root -i "$scratch"/next-*.deb || { echo "FAIL: the upgrade failed:" >&2; cat "$scratch/dpkg.log" >&2; exit 1; }
for package in "${packages[@]}"; do
    [ "$(installed_version "$package")" = "ii  $package_version+1" ] ||
        { echo "FAIL: $package was not upgraded: $(installed_version "$package")" >&2; exit 1; }
done
cmp -s "$registry" "$scratch/edited.reg" || { echo "FAIL: the edited registry file was replaced on upgrade" >&2; exit 1; }
dpkg_root --purge "${packages[@]}" || { echo "FAIL: the purge failed:" >&2; cat "$scratch/dpkg.log" >&2; exit 1; }
left=$(cd "$droot" && find . -path ./var -prune -o -print | sed -n '2,$p')
[ -z "$left" ] || { printf 'FAIL: purging left files behind:\n%s\n' "$left" >&2; exit 1; }
ok "an edited registry file survives an upgrade, and a purge leaves nothing"

# 5. Unpacked into a scratch root, with a description file put in the
# package's description directory and the registry file pointed there.
root=$scratch/root
for d in "${debs[@]}"; do
    dpkg-deb -x "$d" "$root"
done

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
[ "$(complete_words "$tool" record --b)" = --bundle ] || { echo "FAIL: bash completion of record --b" >&2; exit 1; }
ok "bash completion of commands, options and files"
# record, where the tool has it, reads this machine's tree through the
# packaged bridge library beside the packaged driver.
if [ "$VEDO_SHIPS_BRIDGE" = 1 ] && grep -q 'chassis-report record' <<<"$help"; then
    "$tool" record >"$scratch/machine.topo" || { echo "FAIL: chassis-report record exited with $?" >&2; exit 1; }
    grep -qxF "# bridge library: $root/usr/bin/../$VEDO_LIBDIR/libqmpcibrd.so" "$scratch/machine.topo" ||
        { echo "FAIL: chassis-report record did not read the packaged bridge library:" >&2; head -5 "$scratch/machine.topo" >&2; exit 1; }
    ok "chassis-report record through the packaged bridge library"
    # A support bundle of this machine names the packaged versions, holds the
    # description put in place, and replays it where no registry names any.
    "$tool" record --bundle >"$scratch/case.bundle" ||
        { echo "FAIL: chassis-report record --bundle exited with $?" >&2; exit 1; }
    for line in "driver ${package_version%-*}" "bridge-library ${package_version%-*}" "file QX-1062.ini"; do
        grep -qxF "$line" "$scratch/case.bundle" ||
            { echo "FAIL: the bundle has no line \"$line\":" >&2; head -20 "$scratch/case.bundle" >&2; exit 1; }
    done
    report=$(VEDOVODIV_REGISTRY=$scratch/no-registry.reg "$tool" --replay "$scratch/case.bundle" Quellmark QX-1062) ||
        { echo "FAIL: --replay of the bundle exited with $?: $report" >&2; exit 1; }
    case $report in
    "Quellmark QX-1062: 0 chassis"*) ;;
    *) echo "FAIL: --replay of the bundle printed: $report" >&2; exit 1 ;;
    esac
    ok "chassis-report record --bundle of the package, replayed with its description"
fi

# 8b. Replay at the desk, from the package: the recording, and lspci's own
# output of a PXI system imported, through the packaged driver and the
# simulator shipped beside it. A recording replayed records the same
# bridges again.
simulator=$root/usr/bin/../$VEDO_LIBDIR/vedovodiv-simulator/libqmpcibrd.so
[ -f "$simulator" ] && [ "$(readlink "$root/usr/$VEDO_LIBDIR/vedovodiv-simulator/libVedovodiv.so.0")" = ../libVedovodiv.so.0 ] ||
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
grep -qF 'MR00:E8,00,08  0000:41:01.0  10b5:8733 subsystem 1a2b:6201  secondary bus 0x42  root bus 0x42  Quellmark QX-1062 entry 1: chassis 1, position 1' <<<"$tree" ||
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

# 10. vedovodiv(3): man finds it by section and name, it formats without a
# warning, and its example, as man shows it, builds with pkg-config and runs
# as the page says: over the packaged simulator and the demo system, and
# with a model that is not installed, whose code it names from the header.
MANWIDTH=80 man --warnings -M "$root/usr/share/man" 3 vedovodiv >"$scratch/man3.txt" 2>"$scratch/man3.err" ||
    { echo "FAIL: man 3 vedovodiv exited with $?" >&2; cat "$scratch/man3.err" >&2; exit 1; }
if [ -s "$scratch/man3.err" ]; then
    echo "FAIL: vedovodiv(3) gives warnings:" >&2
    cat "$scratch/man3.err" >&2
    exit 1
fi
for section in NAME LIBRARY SYNOPSIS DESCRIPTION "RETURN VALUE" ERRORS ENVIRONMENT FILES NOTES EXAMPLES "SEE ALSO"; do
    grep -qx "$section" "$scratch/man3.txt" || { echo "FAIL: vedovodiv(3) has no section $section" >&2; exit 1; }
done
# The program: from its first line to the end of its indented block.
awk '/^ *#include <stdio.h>$/ && !found { found = 1; indent = match($0, /[^ ]/) }
     found && !done { if ($0 != "" && match($0, /[^ ]/) < indent) done = 1; else print substr($0, indent) }'     "$scratch/man3.txt" >"$scratch/host.c"
grep -q '^int main' "$scratch/host.c" || { echo "FAIL: no example program in vedovodiv(3):" >&2; cat "$scratch/host.c" >&2; exit 1; }
# shellcheck disable=SC2086 # the flags are words
TMPDIR=$scratch "$VEDO_CC" -std=c89 -pedantic -Wall -Wextra -Werror "$scratch/host.c" $flags -o "$scratch/host" ||
    { echo "FAIL: the example of vedovodiv(3) does not build:" >&2; cat -n "$scratch/host.c" >&2; exit 1; }
demo=$VEDO_SOURCE_DIR/samples/demo-system
sed "s|^\"Path\"=.*|\"Path\"=\"$demo/install/\"|" "$scratch/registry.reg" >"$scratch/demo.reg"
# The page's own lines after "$ ./host Quellmark QX-1084", up to the next command.
sed -n '/^ *\$ \.\/host Quellmark QX-1084$/,/^ *\$ /p' "$scratch/man3.txt" | sed '1d;$d; s/^ *//' >"$scratch/host.expected"
(cd "$scratch" && VEDOVODIV_REGISTRY=$scratch/demo.reg QMPCIBRD_SIM_TOPOLOGY=$demo/topology.txt \
    LD_LIBRARY_PATH=$libdir/vedovodiv-simulator ./host Quellmark QX-1084) | sed 's/^ *//' >"$scratch/host.actual" ||
    { echo "FAIL: the example of vedovodiv(3) failed over the simulator" >&2; exit 1; }
[ -s "$scratch/host.expected" ] && cmp -s "$scratch/host.expected" "$scratch/host.actual" ||
    { echo "FAIL: the example printed, over the demo system:" >&2; cat "$scratch/host.actual" >&2;
      echo "and vedovodiv(3) says:" >&2; cat "$scratch/host.expected" >&2; exit 1; }
if LD_LIBRARY_PATH=$libdir "$scratch/host" Quellmark QX-9 >"$scratch/host.out" 2>"$scratch/host.err"; then
    echo "FAIL: the example succeeded for a model not installed" >&2
    exit 1
fi
[ "$(cat "$scratch/host.err")" = "PXISA_Chassis_GetCount: -313331 qmhwdberr_noDescription: No chassis description has that vendor and model." ] ||
    { echo "FAIL: the example printed for a model not installed: $(cat "$scratch/host.err")" >&2; exit 1; }
grep -qF "$(cat "$scratch/host.err")" "$scratch/man3.txt" ||
    { echo "FAIL: vedovodiv(3) does not show what its example prints for a model not installed" >&2; exit 1; }
ok "man 3 vedovodiv; its example builds as C89 with pkg-config and prints what the page says"

# 11. The Python module from the unpacked packages: imported, the driver
# loaded by its SONAME, and python3 -m vedovodiv printing the tool's report
# (the installed models from the packaged chassis-report on PATH).
export PYTHONPATH=$root/usr/lib/python3/dist-packages
version=$(LD_LIBRARY_PATH=$libdir "$VEDO_PYTHON" -c 'import vedovodiv; print(vedovodiv.__version__)') ||
    { echo "FAIL: python3 -c 'import vedovodiv' failed" >&2; exit 1; }
[ "$version" = "${package_version%-*}" ] || { echo "FAIL: the module's version is $version" >&2; exit 1; }
report=$(PATH=$root/usr/bin:$PATH LD_LIBRARY_PATH=$libdir "$VEDO_PYTHON" -m vedovodiv) ||
    { echo "FAIL: python3 -m vedovodiv exited with $?: $report" >&2; exit 1; }
# The tool's own lines "why:" (and those below them) say why the count is 0.
[ "$report" = "$("$tool" | grep -v -e '^  why: ' -e '^    ')" ] && [ "$report" = "Quellmark QX-1062: 0 chassis" ] ||
    { echo "FAIL: python3 -m vedovodiv printed: $report" >&2; exit 1; }
unset PYTHONPATH
ok "python3 -c 'import vedovodiv' $version; python3 -m vedovodiv prints the tool's report"

# 12. The documents: every link of the installed ones leads to an installed
# file and heading.
vedo_check_links "$root/usr/share/doc/vedovodiv" || exit 1
ok "every link of the documents in /usr/share/doc/vedovodiv"

rm -rf "$scratch"
