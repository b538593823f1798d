// What the tests of the example host program share: files in and out of a
// test's folder, the "BMP image" facility for the length of a test, and the
// whole job run on a file.
#pragma once

#include "examples/bmp/pipeline.h"

#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bmptest {

namespace fs = std::filesystem;

inline void writeFile(const fs::path& path, const std::vector<BYTE>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<BYTE> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Enters the "BMP image" facility for a test and removes it again, so the
// registry is as the other tests expect it.
class BmpFacility : public ::testing::Test {
  protected:
    void SetUp() override { bmp::registerFacility(); }
    void TearDown() override { UnRegisterFacilityErrorInfo(bmp::kFacility); }
    docrt::test::ScratchDir dir;
};

// Runs the whole job from `input` to `output` with the scratch file in
// `scratch`, the rectangle `rect` (null: the default one), reporting to
// `progress` (null: nowhere) over a range of 1000 per stage.
inline bmp::Status runJob(const std::string& input, const std::string& output,
                          const std::string& scratch, bmp::Report* report = nullptr,
                          const RECT* rect = nullptr, DCallbackCascade* progress = nullptr) {
    bmp::Job job;
    job.input = input.c_str();
    job.output = output.c_str();
    job.scratch = scratch.c_str();
    if (rect != nullptr) {
        job.wholeDefault = false;
        job.rect = *rect;
    }
    DCallbackCascade silent;
    bmp::Report ignored;
    return bmp::run(job, progress ? *progress : silent, 1000, report ? *report : ignored);
}

// What a job's progress reported: the last value, whether it ever went back,
// the ticks and the finishes.
struct ProgressSeen {
    ULONG last = 0, ticks = 0, finished = 0;
    bool backwards = false;
};

// Makes `progress` record its events into `seen`.
inline void watchProgress(DCallbackCascade& progress, ProgressSeen& seen) {
    progress.SetExtCallBack(
        [](ULONG event, ULONG value, LONG_PTR user) -> LONG {
            ProgressSeen& s = *reinterpret_cast<ProgressSeen*>(user);
            if (event == docrt::kProgressStart) return 1;
            if (value < s.last) s.backwards = true;
            s.last = value;
            if (event == docrt::kProgressTick) ++s.ticks;
            if (event == docrt::kProgressFinish) ++s.finished;
            return 1;
        },
        reinterpret_cast<LONG_PTR>(&seen));
}

// Opens in.bmp of `dir` as the program does. With `code` non-zero, expects
// the refusal with that code; otherwise expects it to open. True when it
// opened and the test goes on with it.
inline bool openOrExpectRefusal(DMappedFile& file, bmp::Info& info,
                                const docrt::test::ScratchDir& dir, ULONG code) {
    const bmp::Status status = bmp::openImage(file, dir.ansi("in.bmp").c_str(), info);
    if (code != 0) {
        EXPECT_EQ(status.code, bmp::errorCode(code)) << status.step;
        return false;
    }
    EXPECT_FALSE(status.failed()) << std::hex << status.code;
    return !status.failed();
}

// Loads the pixels of an image opened by bmp::openImage into a scratch frame
// buffer in `dir`, and expects both steps to succeed.
inline void expectPixelsLoad(DMappedFile& file, const bmp::Info& info,
                             const docrt::test::ScratchDir& dir) {
    DMappedFrameBuffer scratch;
    ASSERT_FALSE(bmp::openScratch(scratch, dir.ansi().c_str(), info).failed());
    DCallback silent;
    bmp::RleReport rle;
    EXPECT_FALSE(bmp::loadPixels(file, info, scratch, silent, rle).failed());
}

// A test name made of a case's words.
inline std::string testName(const char* text) {
    std::string name;
    for (const char* p = text; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

} // namespace bmptest
