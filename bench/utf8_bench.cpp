// UTF-8 conversion against glibc's iconv (UTF-16LE <-> UTF-8), in one run,
// over texts of 1 MiB of 16-bit units (524288 units) in four scripts: ASCII
// (English prose), Latin (French prose: mostly ASCII, some two-byte
// letters), Cyrillic (Russian prose: two-byte letters, one-byte spaces and
// punctuation) and CJK (Chinese prose: three-byte characters). Throughput
// counts the 16-bit side, 1 MiB per conversion, in both directions, so the
// figures of encoding and decoding one text compare directly. Each call is
// given room for the whole output.
#include <docrt/utf8.h>

#include <benchmark/benchmark.h>

#include <iconv.h>

#include <string>
#include <vector>

namespace {

constexpr std::size_t kUnits = 512 * 1024;

const char16_t* sample(int script) {
    switch (script) {
    case 0:
        return u"The quick brown fox jumps over the lazy dog, and then it runs far away "
               u"into the green hills where nobody can find it again. ";
    case 1:
        return u"L'été dernier, nous étions à Genève où les élèves préféraient déjà "
               u"la crème brûlée au café de la gare. Ça coûte très cher! ";
    case 2:
        return u"Съешь же ещё этих мягких французских булок, да выпей чаю. "
               u"Широкая электрификация южных губерний даст мощный толчок. ";
    default:
        return u"我们的生活充满了各种各样的挑战和机遇，每一天都是新的开始。"
               u"学习语言需要耐心和坚持，时间会证明一切。";
    }
}

const char* kScriptNames[] = {"ascii", "latin", "cyrillic", "cjk"};

const std::vector<WCHAR>& text16(int script) {
    static std::vector<WCHAR> texts[4];
    std::vector<WCHAR>& t = texts[script];
    if (t.empty()) {
        const char16_t* s = sample(script);
        for (std::size_t k = 0; t.size() < kUnits; ++k) {
            if (!s[k]) k = 0;
            t.push_back(static_cast<WCHAR>(s[k]));
        }
    }
    return t;
}

const std::vector<unsigned char>& text8(int script) {
    static std::vector<unsigned char> texts[4];
    std::vector<unsigned char>& t = texts[script];
    if (t.empty()) {
        const std::vector<WCHAR>& w = text16(script);
        t.resize(static_cast<std::size_t>(
            Unicode2UTF8(w.data(), static_cast<LONG>(w.size()), nullptr, 0)));
        Unicode2UTF8(w.data(), static_cast<LONG>(w.size()), t.data(), static_cast<ULONG>(t.size()));
    }
    return t;
}

void BM_EncodeDocrt(benchmark::State& state, int script) {
    const auto& src = text16(script);
    std::vector<unsigned char> dst(src.size() * 3 + 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Unicode2UTF8(src.data(), static_cast<LONG>(src.size()), dst.data(),
                                              static_cast<ULONG>(dst.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size() * 2));
}

void BM_DecodeDocrt(benchmark::State& state, int script) {
    const auto& src = text8(script);
    std::vector<WCHAR> dst(src.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(UTF8toUnicode(src.data(), static_cast<LONG>(src.size()),
                                               dst.data(), static_cast<ULONG>(dst.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUnits * 2));
}

// One iconv conversion of the whole buffer; the descriptor is reset first.
void iconvAll(iconv_t cd, const void* src, std::size_t srcBytes, void* dst, std::size_t dstBytes) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(static_cast<const char*>(src));
    char* out = static_cast<char*>(dst);
    std::size_t inLeft = srcBytes, outLeft = dstBytes;
    iconv(cd, &in, &inLeft, &out, &outLeft);
    benchmark::DoNotOptimize(outLeft);
}

void BM_EncodeIconv(benchmark::State& state, int script) {
    const auto& src = text16(script);
    std::vector<unsigned char> dst(src.size() * 3 + 3);
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    for (auto _ : state) {
        iconvAll(cd, src.data(), src.size() * 2, dst.data(), dst.size());
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size() * 2));
}

void BM_DecodeIconv(benchmark::State& state, int script) {
    // iconv would decode the byte-order mark as U+FEFF; it is left out.
    const auto& all = text8(script);
    const std::vector<unsigned char> src(all.begin() + 3, all.end());
    std::vector<WCHAR> dst(src.size());
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    for (auto _ : state) {
        iconvAll(cd, src.data(), src.size(), dst.data(), dst.size() * 2);
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUnits * 2));
}

// Names are workload/implementation/script.
const bool registered = [] {
    struct Entry {
        const char* name;
        void (*run)(benchmark::State&, int);
    };
    const Entry entries[] = {{"utf8_encode/docrt/", &BM_EncodeDocrt},
                             {"utf8_encode/iconv/", &BM_EncodeIconv},
                             {"utf8_decode/docrt/", &BM_DecodeDocrt},
                             {"utf8_decode/iconv/", &BM_DecodeIconv}};
    for (const Entry& e : entries)
        for (int script = 0; script < 4; ++script)
            benchmark::RegisterBenchmark((std::string(e.name) + kScriptNames[script]).c_str(),
                                         e.run, script)
                ->Unit(benchmark::kMicrosecond);
    return true;
}();

} // namespace

BENCHMARK_MAIN();
