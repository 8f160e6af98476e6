// A temporary folder for the files a test writes, removed with everything in
// it when the keeper goes out of scope; and small helpers to fill it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace vorpa_test {

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = ::testing::TempDir() + "vorpa-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) != nullptr)
            path_ = name.data();
        else
            ADD_FAILURE() << "mkdtemp failed for " << pattern;
    }
    ~ScratchDir() {
        if (path_.empty()) return;
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    bool ok() const { return !path_.empty(); }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

    // The names in the folder, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto &e : std::filesystem::directory_iterator(path_, error))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Writes `bytes` to the file `name` and returns its path.
    std::string write(const std::string &name, const std::string &bytes) const {
        const std::string path = file(name);
        FilePtr fp(std::fopen(path.c_str(), "wb"));
        EXPECT_NE(fp, nullptr) << path;
        if (fp) {
            EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), fp.get()), bytes.size());
        }
        return path;
    }

private:
    std::string path_;
};

inline FilePtr open_for_reading(const std::string &path) {
    FilePtr fp(std::fopen(path.c_str(), "rb"));
    EXPECT_NE(fp, nullptr) << path;
    return fp;
}

}  // namespace vorpa_test
