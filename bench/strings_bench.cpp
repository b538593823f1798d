// The string classes against the standard library, in one run:
//  - a 4 KiB text built by appending 16-character pieces (DString::Append
//    against std::string::append);
//  - the same appends up to 1 KiB, 64 KiB and 1 MiB, to show how the linear
//    growth rule behaves as the text grows: with the default step of 32 every
//    other piece obtains new storage and copies the whole text, so the cost
//    per appended byte rises with the size; "docrt_step" raises the step to a
//    sixteenth of the final size first (SetGrowBy), which bounds the number
//    of re-allocations at 16;
//  - Find of a short pattern that occurs only at the end of a 64 KiB text
//    (DString::Find against std::string::find);
//  - Format of one integer (DString::Format against snprintf into a
//    std::string).
#include <docrt/strings.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

const char kPiece[] = "0123456789abcdef"; // 16 characters

void BM_AppendDocrt(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        DString s;
        for (std::size_t n = 0; n < size; n += 16)
            s.Append(kPiece, 16);
        benchmark::DoNotOptimize(static_cast<const char*>(s));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_AppendDocrtStep(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        DString s;
        s.SetGrowBy(static_cast<ULONG>(size / 16));
        for (std::size_t n = 0; n < size; n += 16)
            s.Append(kPiece, 16);
        benchmark::DoNotOptimize(static_cast<const char*>(s));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_AppendStd(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        std::string s;
        for (std::size_t n = 0; n < size; n += 16)
            s.append(kPiece, 16);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

BENCHMARK(BM_AppendDocrt)->Name("append_16_to_4K/docrt")->Arg(4096);
BENCHMARK(BM_AppendStd)->Name("append_16_to_4K/std::string")->Arg(4096);

BENCHMARK(BM_AppendDocrt)->Name("append_growth/docrt")->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_AppendDocrtStep)
    ->Name("append_growth/docrt_step")
    ->Arg(1 << 10)
    ->Arg(64 << 10)
    ->Arg(1 << 20);
BENCHMARK(BM_AppendStd)
    ->Name("append_growth/std::string")
    ->Arg(1 << 10)
    ->Arg(64 << 10)
    ->Arg(1 << 20);

constexpr std::size_t kHaystack = 64 << 10;

std::string haystack() {
    std::string text;
    while (text.size() < kHaystack - 8)
        text += "the quick brown fox jumps over a lazy dog ";
    text.resize(kHaystack - 8);
    return text + "needle!!";
}

void BM_FindDocrt(benchmark::State& state) {
    const std::string text = haystack();
    DString s(text.c_str(), static_cast<LONG>(text.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(s.Find("needle", -1, 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHaystack));
}

void BM_FindStd(benchmark::State& state) {
    const std::string text = haystack();
    for (auto _ : state)
        benchmark::DoNotOptimize(text.find("needle"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHaystack));
}

BENCHMARK(BM_FindDocrt)->Name("find_64K/docrt");
BENCHMARK(BM_FindStd)->Name("find_64K/std::string");

void BM_FormatDocrt(benchmark::State& state) {
    DString s;
    int i = 0;
    for (auto _ : state) {
        s.Format("%d", 1234567 + (i++ & 255));
        benchmark::DoNotOptimize(static_cast<const char*>(s));
    }
}

void BM_FormatSnprintf(benchmark::State& state) {
    std::string s;
    int i = 0;
    for (auto _ : state) {
        const int v = 1234567 + (i++ & 255);
        const int n = std::snprintf(nullptr, 0, "%d", v);
        s.resize(static_cast<std::size_t>(n));
        std::snprintf(&s[0], s.size() + 1, "%d", v);
        benchmark::DoNotOptimize(s.data());
    }
}

BENCHMARK(BM_FormatDocrt)->Name("format_int/docrt");
BENCHMARK(BM_FormatSnprintf)->Name("format_int/snprintf");

} // namespace

BENCHMARK_MAIN();
