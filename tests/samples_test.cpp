// The bundled sample scenes under samples/ are exactly what the generator
// writes: anyone can regenerate them with vorpa-samplegen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "scene_writer.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps every byte as stored, with no newline translation. A file that cannot be
// opened gives an empty string, not an error.
std::string contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(BundledSamplesTest, CommittedFilesEqualTheGeneratorOutput) {
    const std::string dir = std::string(VORPA_BINARY_DIR) + "/test-scratch/samples_test";
    // Files left by a stopped run must not stand in for ones the generator fails to write now.
    fs::remove_all(dir);
    const std::vector<std::string> written = vorpa_samples::write_bundled_samples(dir);
    ASSERT_FALSE(written.empty());
    std::uintmax_t total = 0;
    // Only names the generator returns are compared, so an extra file under samples/ goes
    // unnoticed.
    for (const std::string &name : written) {
        const std::string committed = std::string(VORPA_SOURCE_DIR) + "/samples/" + name;
        ASSERT_TRUE(fs::exists(committed)) << name << " is not committed under samples/";
        const std::string generated = contents(dir + "/" + name);
        // Without this check, two unreadable files would compare equal as empty strings.
        EXPECT_FALSE(generated.empty()) << name;
        // Comparing inside EXPECT_TRUE keeps whole file contents out of the failure message.
        EXPECT_TRUE(generated == contents(committed))
            << name << " differs from the generator's output; run vorpa-samplegen samples";
        total += generated.size();
    }
    // The bundled scenes stay small.
    EXPECT_LT(total, 1000000u);
    fs::remove_all(dir);
}

}  // namespace
