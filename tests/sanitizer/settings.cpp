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

// Races inside system libraries, each left unwatched as narrowly as the sanitizer can name it. The
// libraries are not instrumented: the sanitizer sees only what they do through the calls it
// intercepts (string and memory functions, locks, thread starts, allocation), so the top frame of
// an access it reports is always such a call or code of ours, never a library's own code.
// - SDL's audio thread, as it starts, looks up hints (SDL_GetHint) in SDL's list of them while the
//   main thread still adds to that list as it makes the window's renderer and menu; SDL takes no
//   lock for the list. Debian's SDL library carries no symbols, so the sanitizer cannot name
//   SDL_GetHint: all it sees is a strcmp called from SDL. So the reads of strcmp itself are left
//   unwatched (a report whose access is strcmp's), and nothing else of SDL: its locks and every
//   other call it makes are watched, as is all our code, the audio callback included. No code of
//   ours compares strings another thread writes.
// - Mesa's display drivers (the *_dri.so libraries; Debian's are one library under many names)
//   synchronise their own threads in ways the sanitizer does not see: it once reported a mutex one
//   of the software renderer's threads had used being destroyed in a present, by the driver's own
//   calls. The entry hides every race report in which a driver's frame appears anywhere: in the
//   stack of either access, below our code as much as above it; in the stack that allocated the
//   memory; or in the stack that started either thread. So it hides all a driver's threads do,
//   and all a driver does while the main thread is in a GL call, whatever memory that touches; and
//   a race of ours too, wherever a driver calls our code, starts the thread it runs on, or reads
//   or writes our memory itself. Today none of ours is there: we give the drivers no callback,
//   none of our code runs on their threads, and the only memory we write that they read is a
//   frame's pixels, written into SDL's texture by the main thread that then makes the GL calls.
//   Code that hands a driver memory another thread writes would have its races hidden here.
//   Nothing narrower holds: a `race_top:` entry sees only the top frames, which are never the
//   driver's; a `called_from_lib:` entry makes the sanitizer end the process when the window's
//   close unloads the driver.
// X11 and the GL dispatch library report nothing once SDL's own lock and unlock calls are seen.
SANITIZER_SETTING __tsan_default_suppressions() { return "race_top:strcmp\nrace:_dri.so\n"; }
