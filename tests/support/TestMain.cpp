// Test entry: the programs select the UTF-8 locale before anything else, so
// the tests do the same.
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
    if (!std::setlocale(LC_ALL, "en_US.UTF-8")) std::setlocale(LC_ALL, "C.UTF-8");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
