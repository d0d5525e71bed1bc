// Every test runs with its own home (ctest sets HOME per test); the per-user data directory
// follows it here, so a data directory set in the developer's environment never reaches a test
// or a program a test starts. It runs before the tests' own static set-up, which may choose a
// data directory of its own.
#include <cstdlib>
#include <cstring>
#include <string>

__attribute__((constructor(101))) static void follow_the_test_home() {
    const char* home = std::getenv("HOME");
    if (home && std::strstr(home, "test-home")) setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
}
