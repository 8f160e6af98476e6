// main() of every test program: runs the suite under a locale whose decimal
// separator is a comma, so that any number the library reads or prints through
// the caller's locale shows up as a failure.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        std::fprintf(stderr, "locale de_DE.UTF-8 is missing (Debian package locales-all)\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
