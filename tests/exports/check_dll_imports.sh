#!/bin/sh
# Fails when docrt.dll imports a DLL other than the five system DLLs it is
# built to use: the library carries its own C++ run-time, so a host needs no
# Visual C++ run-time DLL (msvcp*, vcruntime*, ucrtbase*, api-ms-win-crt-*)
# beside it. msvcrt.dll is the system's own C library, on every Windows.
#   check_dll_imports.sh DLL
set -eu
readobj=${LLVM_READOBJ:-llvm-readobj-14}
imports=$("$readobj" --coff-imports "$1" | sed -n 's/^ *Name: \(.*\.[dD][lL][lL]\)$/\1/p' |
          tr 'A-Z' 'a-z' | LC_ALL=C sort -u)
status=0
for name in $imports; do
    case $name in
    kernel32.dll | user32.dll | shlwapi.dll | msvcrt.dll | ntdll.dll) ;;
    *) echo "$1 imports $name: not one of kernel32, user32, shlwapi, msvcrt, ntdll" >&2; status=1 ;;
    esac
done
[ -n "$imports" ] || { echo "no imports read from $1" >&2; status=1; }
echo "imports:" $imports
exit $status
