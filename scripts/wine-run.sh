#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's private prefix:
#   wine-run.sh PREFIX win32|win64 PROGRAM [ARGS...]
# The prefix is created on first use (serialised by a lock, so parallel tests
# can share it); the user's own prefix is never touched.
set -euo pipefail
prefix=$1 arch=$2
shift 2

export WINEPREFIX=$prefix WINEARCH=$arch
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer dialogs when the prefix is made.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY

mkdir -p "$(dirname "$prefix")"
(
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
        wineboot -i >/dev/null 2>&1 || true
        wineserver -w
    fi
) 9>"$prefix.lock"

if [ "$arch" = win64 ]; then loader=/usr/lib/wine/wine64; else loader=/usr/lib/wine/wine; fi

# Keep the server alive between the test programs of one run, and let a
# throw-away program start Wine's background services: whatever starts them
# hands them its standard streams, and a service holding the caller's pipe
# would make the caller wait for it to exit.
wineserver -p30 </dev/null >/dev/null 2>&1 || true
"$loader" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
exec "$loader" "$@"
