// Test entry: the programs select the UTF-8 locale before anything else, so
// the tests do the same. The client's sync threads keep normal priority here
// and in the programs the tests start: at idle priority a busy machine would
// decide how long a test takes (a test that is about that priority sets it).
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

int main(int argc, char** argv) {
    if (!std::setlocale(LC_ALL, "en_US.UTF-8")) std::setlocale(LC_ALL, "C.UTF-8");
    ::setenv("ZELVANE_IDLE_PRIORITY", "off", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
