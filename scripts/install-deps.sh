#!/usr/bin/env bash
# Installs what the builds need on Debian 12: native and mingw-w64 compilers,
# clang-format for the formatting check,
# Wine (64-bit and, through the i386 architecture, 32-bit), CMake, Ninja,
# valgrind with the C library's debugging symbols (its reports and
# suppressions name the library's functions), GoogleTest sources, Google
# Benchmark, the Boost headers, the INI readers the INI benchmark compares
# against, pciutils, whose lspci the sysfs benchmark compares against, and
# what the package tests use (lintian, dpkg-dev for the package's library
# dependencies, man-db, pkgconf), groff, which writes the manual page as text
# for the SDK, Debian's Python with pytest and mypy for the Python module's
# tests, and Graphviz, whose dot checks the graphs of chassis-report tree
# --dot, and strace, through which a test watches the files the driver opens;
# and for the Microsoft toolchains' side of the
# Windows SDK, LLVM's llvm-dlltool and llvm-readobj, lld's lld-link and
# clang-cl, with which the build makes Vedovodiv.lib and its test builds
# hosts for the Microsoft ABI.
# Idempotent: does nothing when everything is present.
set -euo pipefail

packages=(
    build-essential cmake ninja-build clang clang-format libclang-rt-14-dev valgrind libc6-dbg
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64
    wine wine64 wine32:i386
    googletest libgtest-dev libbenchmark-dev libboost-dev
    libinih-dev libsimpleini-dev pciutils
    lintian dpkg-dev man-db pkgconf groff-base python3 python3-pytest python3-mypy graphviz strace
    llvm lld clang-tools
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ "${#missing[@]}" -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
