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
// `scratch`, the rectangle `rect` (null: the default one), no progress.
inline bmp::Status runJob(const std::string& input, const std::string& output,
                          const std::string& scratch, bmp::Report* report = nullptr,
                          const RECT* rect = nullptr) {
    bmp::Job job;
    job.input = input.c_str();
    job.output = output.c_str();
    job.scratch = scratch.c_str();
    if (rect != nullptr) {
        job.wholeDefault = false;
        job.rect = *rect;
    }
    DCallbackCascade progress;
    bmp::Report ignored;
    return bmp::run(job, progress, 1000, report ? *report : ignored);
}

// A test name made of a case's words.
inline std::string testName(const char* text) {
    std::string name;
    for (const char* p = text; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

} // namespace bmptest
