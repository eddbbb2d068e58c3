#!/usr/bin/env python3
"""Lists identifiers of shared sources that <windows.h> defines as macros.

Usage: windows-macro-names.py CXX FILE...
CXX is the MinGW-w64 compiler. A macro counts when <winsock2.h>, <windows.h> or <shlobj.h> defines it
and the C and C++ standard headers do not (errno names, NULL and the like are everyone's). Comments,
string and character literals are passed over. Exits 1 when any name is found.
"""
import re
import subprocess
import sys


def macros(cxx, includes):
    text = "".join(f"#include <{h}>\n" for h in includes)
    out = subprocess.run([cxx, "-std=c++20", "-x", "c++", "-dM", "-E", "-"], input=text, text=True,
                         capture_output=True, check=True).stdout
    return {m.group(1) for m in re.finditer(r"^#define (\w+)", out, re.M)}


CODE = re.compile(r'//[^\n]*|/\*.*?\*/|R"(\w*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def main():
    cxx, files = sys.argv[1], sys.argv[2:]
    standard = macros(cxx, ["cerrno", "climits", "cstdint", "cstdio", "cstdlib", "cstring", "csignal",
                            "cassert", "cmath", "cstddef", "ctime", "cwchar"])
    windows = macros(cxx, ["winsock2.h", "windows.h", "shlobj.h"]) - standard
    found = 0
    for path in files:
        with open(path, encoding="utf-8") as f:
            code = CODE.sub(" ", f.read())
        for name in sorted(set(re.findall(r"\b[A-Za-z_]\w*\b", code)) & windows):
            print(f"windows: {path} uses {name}, a macro of <windows.h>")
            found += 1
    print(f"windows: {len(files)} shared files, {found} names that <windows.h> defines as macros")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
