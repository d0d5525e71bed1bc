// Settings of the sanitizer build, compiled into every program, tool and test of it, so they hold
// however a process starts (ctest, a program a test starts with a clean environment, by hand).
// An environment variable such as ASAN_OPTIONS still adds to them.
#define SANITIZER_SETTING extern "C" __attribute__((visibility("default"), used)) const char*

// Any report ends the process, so it fails whatever test it happens in.
SANITIZER_SETTING __asan_default_options() { return "detect_leaks=1:halt_on_error=1"; }
SANITIZER_SETTING __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
SANITIZER_SETTING __lsan_default_options() { return "print_suppressions=0"; }
SANITIZER_SETTING __tsan_default_options() { return "halt_on_error=1:second_deadlock_stack=1"; }

// Leaks inside system libraries, matched by library name only: a leak in our own code is never
// hidden here. The session-bus library keeps a buffer for the life of the process once SDL has
// talked to it.
SANITIZER_SETTING __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

// Races inside system libraries. SDL's audio thread compares strings its main-thread calls made,
// with C library functions the thread sanitizer watches; only those calls, made by SDL itself, are
// left unwatched: our code, the audio callback SDL runs included, is checked as everywhere.
SANITIZER_SETTING __tsan_default_suppressions() { return "called_from_lib:libSDL2-2.0.so\n"; }
