// The POSIX layer's text services against the C library, in one run:
//  - formatted print of one integer and of a mixed format (text, float,
//    hexadecimal) by crt_vsnprintf against snprintf, and the 16-bit form
//    crt_vsnwprintf against swprintf (32-bit wchar_t);
//  - 16-bit case conversion of 4 KiB units by CharUpperBuffW against a
//    towupper loop (locale-dependent, so the C locale here);
//  - 8-bit to 16-bit conversion of 4 KiB by MultiByteToWideChar against
//    mbstowcs.
#include "platform/win32_api.h"

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>

namespace {

// Forwards its variable arguments to crt_vsnprintf, which takes a va_list, so the benchmarks can
// call it just as they call snprintf. Nothing checks the arguments against format at compile time,
// so each caller has to keep the two in step.
int docrtPrint(char* buffer, std::size_t count, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = crt_vsnprintf(buffer, count, format, args);
    va_end(args);
    return n;
}

// count is in 16-bit units, not bytes: a WCHAR[128] is passed as 128, where sizeof would claim
// twice the room there is.
int docrtPrintW(WCHAR* buffer, std::size_t count, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    int n = crt_vsnwprintf(buffer, count, format, args);
    va_end(args);
    return n;
}

// The number rises before each print, so the texts run "1", "2", "3" and lengthen with the
// iteration count. The snprintf peer counts the same way from 0. The longest int text,
// "-2147483648", needs 12 bytes with its terminator, well within the buffer.
void BM_FormatIntDocrt(benchmark::State& state) {
    char buffer[64];
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(docrtPrint(buffer, sizeof buffer, "%d", ++i));
    state.SetItemsProcessed(state.iterations());
}

void BM_FormatIntSnprintf(benchmark::State& state) {
    char buffer[64];
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "%d", ++i));
    state.SetItemsProcessed(state.iterations());
}

// One print yields 30 characters: "name" padded to 12, a bar, 3.14159 as "   3.142", a bar, and
// "0000beef". The snprintf peer must keep the same format and arguments for the two figures to
// compare.
void BM_FormatMixedDocrt(benchmark::State& state) {
    char buffer[128];
    for (auto _ : state)
        benchmark::DoNotOptimize(
            docrtPrint(buffer, sizeof buffer, "%-12s|%8.3f|%08x", "name", 3.14159, 0xBEEFu));
    state.SetItemsProcessed(state.iterations());
}

void BM_FormatMixedSnprintf(benchmark::State& state) {
    char buffer[128];
    for (auto _ : state)
        benchmark::DoNotOptimize(
            std::snprintf(buffer, sizeof buffer, "%-12s|%8.3f|%08x", "name", 3.14159, 0xBEEFu));
    state.SetItemsProcessed(state.iterations());
}

// The format and the name are built before the loop, so their construction is not timed. Here %s
// is handed a 16-bit string, matching the format's own width.
void BM_WideFormatMixedDocrt(benchmark::State& state) {
    const std::u16string format = u"%-12s|%8.3f|%08x";
    const std::u16string name = u"name";
    WCHAR buffer[128];
    for (auto _ : state)
        benchmark::DoNotOptimize(
            docrtPrintW(buffer, 128, format.c_str(), name.c_str(), 3.14159, 0xBEEFu));
    state.SetItemsProcessed(state.iterations());
}

// Standard swprintf reads %s as a narrow string even in a wide format, so the wide name needs %ls.
void BM_WideFormatMixedSwprintf(benchmark::State& state) {
    wchar_t buffer[128];
    for (auto _ : state)
        benchmark::DoNotOptimize(
            std::swprintf(buffer, 128, L"%-12ls|%8.3f|%08x", L"name", 3.14159, 0xBEEFu));
    state.SetItemsProcessed(state.iterations());
}

// Appends whole samples until n is reached, then trims: for 4096 units, 118 copies of 35 give
// 4130, cut to 4096. The sample holds no surrogate pairs, so the cut cannot split a character.
std::u16string mixedText(std::size_t n) {
    const char16_t sample[] = u"Grüße aus Köln, ΑΒΓ жизнь — ok 123 ";
    std::u16string text;
    while (text.size() < n)
        text += sample;
    text.resize(n);
    return text;
}

// Converts in place, up and then down, so that each pass finds letters to change; repeated
// upper-casing alone would find the text already converted from the second iteration on.
void BM_Upper16Docrt(benchmark::State& state) {
    std::u16string text = mixedText(4096);
    for (auto _ : state) {
        CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
        CharLowerBuffW(&text[0], static_cast<DWORD>(text.size()));
        benchmark::ClobberMemory();
    }
    // Two passes over 4096 units make 8192 items per iteration; the towupper peer counts the same.
    state.SetItemsProcessed(state.iterations() * 2 * 4096);
}

// Each 16-bit unit is widened to one wchar_t, which keeps the length at 4096 and is sound because
// the sample has no surrogates.
void BM_Upper16Towupper(benchmark::State& state) {
    std::u16string source = mixedText(4096);
    std::wstring text(source.begin(), source.end());
    for (auto _ : state) {
        for (wchar_t& c : text)
            c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
        for (wchar_t& c : text)
            c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 2 * 4096);
}

// The literal is split after \xdf because a hexadecimal escape takes every hex digit that follows,
// and the "e" of the next word would become part of it.
std::string ansiText(std::size_t n) {
    std::string text;
    while (text.size() < n)
        text += "Gr\xfc\xdf"
                "e aus K\xf6ln \x80 42, ";
    text.resize(n);
    return text;
}

void BM_AnsiTo16Docrt(benchmark::State& state) {
    const std::string text = ansiText(4096);
    std::u16string out(4096, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(MultiByteToWideChar(CP_ACP, 0, text.data(), 4096, &out[0], 4096));
    state.SetBytesProcessed(state.iterations() * 4096);
}

// mbstowcs stops at a terminator instead of taking a source length, so the input must hold no zero
// byte before its end.
void BM_AnsiTo16Mbstowcs(benchmark::State& state) {
    const std::string text = ansiText(4096);
    std::string ascii(text); // the C locale converts only ASCII
    // Clearing the top bit turns 0xFC into 0x7C, but 0x80 into 0, which would end the text early;
    // a space takes its place, so all 4096 bytes are converted.
    for (char& c : ascii)
        c = static_cast<char>(c & 0x7F ? c & 0x7F : ' ');
    // One element more than the text, for the terminator mbstowcs writes.
    std::wstring out(4097, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(std::mbstowcs(&out[0], ascii.c_str(), 4097));
    state.SetBytesProcessed(state.iterations() * 4096);
}

BENCHMARK(BM_FormatIntDocrt)->Name("crt_format_int/docrt");
BENCHMARK(BM_FormatIntSnprintf)->Name("crt_format_int/snprintf");
BENCHMARK(BM_FormatMixedDocrt)->Name("crt_format_mixed/docrt");
BENCHMARK(BM_FormatMixedSnprintf)->Name("crt_format_mixed/snprintf");
BENCHMARK(BM_WideFormatMixedDocrt)->Name("crt_wformat_mixed/docrt");
BENCHMARK(BM_WideFormatMixedSwprintf)->Name("crt_wformat_mixed/swprintf");
BENCHMARK(BM_Upper16Docrt)->Name("case_16bit_4k/docrt");
BENCHMARK(BM_Upper16Towupper)->Name("case_16bit_4k/towupper");
BENCHMARK(BM_AnsiTo16Docrt)->Name("ansi_to_16bit_4k/docrt");
BENCHMARK(BM_AnsiTo16Mbstowcs)->Name("ansi_to_16bit_4k/mbstowcs");

} // namespace

// Supplies main, which runs the benchmarks that the static registrations above entered before it
// started.
BENCHMARK_MAIN();
