#!/usr/bin/env python3
"""Export aliases of docrt.dll for hosts compiled with wchar_t as unsigned short.

Visual C++ gives a routine that takes 16-bit text a different decorated name
depending on whether wchar_t is a type of its own (`_W`, the default) or
`unsigned short` (`G`, /Zc:wchar_t-, and every Visual C++ before 7.0). The
DLL is built with the first; this script finds, for each export whose
signature holds wchar_t, the name the second setting gives the same
declaration, and writes a module-definition file that exports it as an alias.

The names are not rewritten textually: the decoration back-references
argument types longer than one character (`_W` is one of them, `G` is not),
so the same declaration can differ in more than the letters of its wchar_t
arguments (f(wchar_t, const wchar_t*, wchar_t, const wchar_t*) is
?f@@YAX_WPB_W01@Z, but ?f@@YAXGPBGG0@Z with unsigned short). Instead the
build compiles the library a second time as a /Zc:wchar_t- compiler would,
with wchar_t as `unsigned short` (cmake/msabi.cmake), so the compiler's own
mangler gives the names, and hands both sets of objects here. Each export is demangled with llvm-undname;
an export of the first set whose declaration mentions wchar_t is paired with
the export of the second set whose declaration reads the same with
`unsigned short` in its place. Every such export must find exactly one
partner, and every export of the second set must be accounted for, or the
script fails.

Usage:
  msabi_aliases.py --out docrt.def [--list aliases.txt] \\
      --objects a.obj b.obj ... --ushort-objects a.obj b.obj ...
"""

import argparse
import re
import subprocess
import sys

EXPORT_RE = re.compile(r'/EXPORT:("([^"]+)"|(\S+))', re.IGNORECASE)


def exports_of(objects, readobj):
    """The /EXPORT directives of the objects: {name: is_data}."""
    found = {}
    for obj in objects:
        text = subprocess.run([readobj, "--coff-directives", obj], check=True,
                              capture_output=True, text=True).stdout
        for m in EXPORT_RE.finditer(text):
            directive = m.group(2) or m.group(3)
            # The quoted form keeps ",DATA" outside the quotes.
            tail = text[m.end():m.end() + 5]
            is_data = directive.upper().endswith(",DATA") or tail.upper() == ",DATA"
            name = directive.split(",")[0]
            found[name] = found.get(name, False) or is_data
    return found


def demangle(names, undname):
    """{mangled: demangled} through llvm-undname, in batches."""
    result = {}
    names = sorted(names)
    for start in range(0, len(names), 200):
        batch = names[start:start + 200]
        out = subprocess.run([undname] + batch, check=True, capture_output=True,
                             text=True).stdout
        # llvm-undname prints each name, its declaration and a blank line.
        lines = [l for l in out.split("\n") if l != ""]
        if len(lines) != 2 * len(batch):
            sys.exit("msabi_aliases: unexpected llvm-undname output")
        for i, name in enumerate(batch):
            if lines[2 * i] != name:
                sys.exit("msabi_aliases: llvm-undname out of step at " + name)
            declaration = lines[2 * i + 1]
            if declaration.startswith("error:") or "invalid mangled name" in declaration:
                sys.exit("msabi_aliases: cannot demangle " + name)
            result[name] = declaration
    return result


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--out", required=True, help="module-definition file to write")
    p.add_argument("--list", help="also write 'alias<TAB>name<TAB>declaration' lines here")
    p.add_argument("--readobj", default="llvm-readobj-14")
    p.add_argument("--undname", default="llvm-undname-14")
    p.add_argument("--objects", nargs="+", required=True)
    p.add_argument("--ushort-objects", nargs="+", required=True)
    args = p.parse_args()

    native = exports_of(args.objects, args.readobj)
    ushort = exports_of(args.ushort_objects, args.readobj)
    names = demangle(set(native) | set(ushort), args.undname)

    # The unsigned-short build's declarations, as text, to their names.
    by_declaration = {}
    for name in ushort:
        by_declaration.setdefault(names[name], []).append(name)

    aliases = []  # (alias, name, is_data, declaration)
    for name in sorted(native):
        declaration = names[name]
        if not re.search(r"\bwchar_t\b", declaration):
            if name not in ushort:
                sys.exit("msabi_aliases: %s (%s) missing from the unsigned-short build"
                         % (name, declaration))
            continue
        wanted = re.sub(r"\bwchar_t\b", "unsigned short", declaration)
        partners = by_declaration.get(wanted, [])
        if len(partners) != 1:
            sys.exit("msabi_aliases: %d names for %s (from %s)" % (len(partners), wanted, name))
        alias = partners[0]
        if alias == name or alias in native:
            sys.exit("msabi_aliases: alias %s of %s is already an export" % (alias, name))
        aliases.append((alias, name, native[name], wanted))

    paired = {a for a, _, _, _ in aliases}
    unpaired = [n for n in ushort if n not in native and n not in paired]
    if unpaired:
        sys.exit("msabi_aliases: exports of the unsigned-short build without a partner: "
                 + ", ".join(sorted(unpaired)))

    with open(args.out, "w", newline="\n") as f:
        f.write("; Generated by tools/msabi_aliases.py: the names hosts compiled with\n"
                "; wchar_t as unsigned short bind to, each an alias of the export\n"
                "; with the native wchar_t name.\n")
        f.write("EXPORTS\n")
        for alias, name, is_data, _ in aliases:
            f.write('    "%s"="%s"%s\n' % (alias, name, " DATA" if is_data else ""))
    if args.list:
        with open(args.list, "w", newline="\n") as f:
            for alias, name, _, declaration in aliases:
                f.write("%s\t%s\t%s\n" % (alias, name, declaration))
    return 0


if __name__ == "__main__":
    sys.exit(main())
