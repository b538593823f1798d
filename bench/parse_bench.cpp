// Number parsing against its peers, in one run: one text of a million
// integers (1 to 10 digits, a quarter negative, one space between numbers)
// read number by number with a2int, strtol and std::from_chars; one text of
// a million decimals (integer part, fraction, some with an exponent) with
// a2double, strtod, std::from_chars<double> and fast_float. Every reader is
// given the rest of the text and steps over the separating space itself.
// Items are numbers; the values are summed so that no parse is optimised
// away. (a2double computes the value step by step as hosts expect; the peers
// round correctly, so a few values differ in the last bit.)
#include <docrt/parse.h>

#include <benchmark/benchmark.h>
#include <fast_float/fast_float.h>

#include <charconv>
#include <cstdlib>
#include <random>
#include <string>

namespace {

constexpr int kCount = 1000000;

const std::string& integers() {
    static const std::string text = [] {
        std::mt19937 rng(12345);
        std::string s;
        for (int i = 0; i < kCount; ++i) {
            const int digits = 1 + static_cast<int>(rng() % 10);
            std::uint64_t v = rng() % 9 + 1;
            for (int d = 1; d < digits; ++d)
                v = v * 10 + rng() % 10;
            if (v > 2147483647u) v /= 10;
            if (rng() % 4 == 0) s += '-';
            s += std::to_string(v);
            s += ' ';
        }
        return s;
    }();
    return text;
}

const std::string& decimals() {
    static const std::string text = [] {
        std::mt19937 rng(54321);
        std::string s;
        for (int i = 0; i < kCount; ++i) {
            if (rng() % 4 == 0) s += '-';
            s += std::to_string(rng() % 100000);
            s += '.';
            const int fraction = 1 + static_cast<int>(rng() % 8);
            for (int d = 0; d < fraction; ++d)
                s += static_cast<char>('0' + rng() % 10);
            if (rng() % 5 == 0) {
                s += 'e';
                if (rng() % 2) s += '-';
                s += std::to_string(rng() % 20);
            }
            s += ' ';
        }
        return s;
    }();
    return text;
}

// Runs `parse(p, end) -> pointer after the number` over the whole text.
template <typename Parse> void run(benchmark::State& state, const std::string& text, Parse parse) {
    for (auto _ : state) {
        const char* p = text.data();
        const char* end = p + text.size();
        while (p < end)
            p = parse(p, end) + 1;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCount);
}

void BM_A2Int(benchmark::State& state) {
    long long sum = 0;
    run(state, integers(), [&](const char* p, const char* end) {
        LONG used;
        sum += a2int(p, static_cast<LONG>(end - p), &used);
        return p + used;
    });
    benchmark::DoNotOptimize(sum);
}

void BM_Strtol(benchmark::State& state) {
    long long sum = 0;
    run(state, integers(), [&](const char* p, const char*) {
        char* after;
        sum += std::strtol(p, &after, 10);
        return static_cast<const char*>(after);
    });
    benchmark::DoNotOptimize(sum);
}

void BM_FromCharsInt(benchmark::State& state) {
    long long sum = 0;
    run(state, integers(), [&](const char* p, const char* end) {
        int v = 0;
        const auto r = std::from_chars(p, end, v);
        sum += v;
        return r.ptr;
    });
    benchmark::DoNotOptimize(sum);
}

void BM_A2Double(benchmark::State& state) {
    double sum = 0;
    run(state, decimals(), [&](const char* p, const char* end) {
        LONG used;
        sum += a2double(p, static_cast<LONG>(end - p), &used);
        return p + used;
    });
    benchmark::DoNotOptimize(sum);
}

void BM_Strtod(benchmark::State& state) {
    double sum = 0;
    run(state, decimals(), [&](const char* p, const char*) {
        char* after;
        sum += std::strtod(p, &after);
        return static_cast<const char*>(after);
    });
    benchmark::DoNotOptimize(sum);
}

void BM_FromCharsDouble(benchmark::State& state) {
    double sum = 0;
    run(state, decimals(), [&](const char* p, const char* end) {
        double v = 0;
        const auto r = std::from_chars(p, end, v);
        sum += v;
        return r.ptr;
    });
    benchmark::DoNotOptimize(sum);
}

void BM_FastFloat(benchmark::State& state) {
    double sum = 0;
    run(state, decimals(), [&](const char* p, const char* end) {
        double v = 0;
        const auto r = fast_float::from_chars(p, end, v);
        sum += v;
        return r.ptr;
    });
    benchmark::DoNotOptimize(sum);
}

BENCHMARK(BM_A2Int)->Name("a2int/docrt")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Strtol)->Name("a2int/strtol")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromCharsInt)->Name("a2int/from_chars")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_A2Double)->Name("a2double/docrt")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Strtod)->Name("a2double/strtod")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromCharsDouble)->Name("a2double/from_chars")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastFloat)->Name("a2double/fast_float")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
