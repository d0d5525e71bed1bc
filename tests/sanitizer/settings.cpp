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

// Races inside system libraries, each left unwatched as narrowly as the sanitizer can name it:
// - SDL's audio thread, as it starts, looks up hints (SDL_GetHint) in SDL's list of them while the
//   main thread still adds to that list as it makes the window's renderer and menu; SDL takes no
//   lock for the list. Debian's SDL library carries no symbols, so the sanitizer cannot name
//   SDL_GetHint: all it sees is a strcmp called from SDL. So the reads of strcmp itself are left
//   unwatched (a report whose access is strcmp's), and nothing else of SDL: its locks and every
//   other call it makes are watched, as is all our code, the audio callback included. No code of
//   ours compares strings another thread writes.
// - Mesa's display drivers (the *_dri.so libraries) synchronise their own threads in ways the
//   sanitizer does not see: it once reported a mutex one of the software renderer's threads had
//   used being destroyed in a present. Only a report whose access is made inside such a driver is
//   left unwatched: our code never runs there.
// X11 and the GL dispatch library report nothing once SDL's own lock and unlock calls are seen.
SANITIZER_SETTING __tsan_default_suppressions() { return "race_top:strcmp\nrace:_dri.so\n"; }
