// The signals a terminal and a supervisor send: Ctrl-C (SIGINT), SIGTERM, and SIGHUP when the
// terminal closes or a remote session drops. Their default action would end the process on the
// spot, losing the battery RAM since its last save, the clock record, the end-of-run files and all
// buffered output. So a run without a window ends as the frame limit ends it, and then ends by
// the signal; in the window SIGHUP is a quit request, as SIGINT and SIGTERM are there (the host
// hears those two itself).
#pragma once

// From now on the first of these signals asks the loop to stop; a second one ends the process at
// once (the default action, which the first one puts back). Without a window SIGINT, SIGTERM and
// SIGHUP are taken, with one SIGHUP only. A signal that was ignored when the program started (as
// nohup or a script's background job leaves it) stays ignored.
// The first signal also takes away every way the output could hold the run: a write to a pipe or
// terminal that nobody reads ends at once, and every later one fails rather than waits, so such
// output may be dropped, but the saves and the end-of-run files are still written.
void ot_stop_signals_install(bool window);
// The signal that asked the run to stop, 0 while none has.
int ot_stop_signal(void);
// "SIGINT", "SIGTERM" or "SIGHUP".
const char* ot_stop_signal_name(int signal);
// Flushes all output and gives it back its blocking writes. Without a window it then ends the
// process by the signal the run was stopped by, so that its parent sees the usual status for it
// (a shell's 130, 143 or 129). Returns when no signal asked the run to stop, or in the window.
void ot_end_by_stop_signal(void);
