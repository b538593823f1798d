// A host compiled with wchar_t as `unsigned short` (Visual C++ /Zc:wchar_t-,
// and every Visual C++ before 7.0): each routine taking 16-bit text is bound
// under its `unsigned short` decorated name, which docrt.dll exports as an
// alias. Linking this program at all shows the aliases are there; running it
// shows they reach the right routines.
#include <docrt/docrt.h>

#include "msabi_check.h"

#include <stdio.h>
#include <string.h>

static_assert(sizeof(WCHAR) == 2 && WCHAR(-1) > 0, "16-bit text is unsigned short here");

int main() {
    DStringW text(L"alias", -1);
    HOST_CHECK(text.Append(L" names") == S_OK);
    HOST_CHECK(text.Append(WCHAR('!'), 3) == S_OK); // a bare 16-bit unit argument
    HOST_CHECK(text.SetAt(0, WCHAR('A')) == 0);
    HOST_CHECK(text.At(0) == 'A');
    HOST_CHECK(text.Find(L"names", -1, 0) == 6);
    DString narrow(static_cast<const WCHAR*>(text), -1);
    printf("ushort: \"%s\"\n", static_cast<const char*>(narrow));
    HOST_CHECK(strcmp(narrow, "Alias names!!!") == 0);

    HOST_CHECK(text.Format(L"%s=%d", L"n", 7) == 1);
    narrow.Attach(static_cast<const WCHAR*>(text));
    HOST_CHECK(strcmp(narrow, "n=7") == 0);

    LONG used = 0;
    HOST_CHECK(a2int(L"815", -1, &used) == 815 && used == 3);
    WCHAR copy[8];
    HOST_CHECK(zq_strcpyn(copy, L"truncated", 4) == copy);
    HOST_CHECK(copy[0] == 't' && copy[3] == 0);
    unsigned char utf8[16];
    const LONG bytes = Unicode2UTF8(L"\x00e9t\x00e9", 3, utf8, sizeof utf8);
    printf("ushort: UTF-8 of 3 units: %ld bytes\n", bytes);
    HOST_CHECK(bytes == 8 && utf8[0] == 0xEF && utf8[3] == 0xC3);
    DStringW dashes;
    HOST_CHECK(dashes.FillChar(WCHAR('-'), 3) == S_OK && dashes.GetLength() == 3);
    printf("%s: %d failed\n", host::failures ? "FAIL" : "PASS", host::failures);
    return host::failures;
}
