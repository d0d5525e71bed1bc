// The signals a terminal, a shell and a supervisor send: Ctrl-C (SIGINT), SIGTERM, and SIGHUP
// when the terminal closes or a remote session drops. Their default action would end the process
// on the spot, losing the battery RAM since its last save, the clock record, the end-of-run files
// and all buffered output. So a run without a window ends as the frame limit ends it, and then
// ends by the signal; in the window each of them is a quit request.
#pragma once

// From now on the first of these signals asks the loop to stop. A second SIGINT or SIGTERM then
// ends the process at once (their default action, which the first one puts back): that is the
// user's way out of a slow end. SIGHUP stays taken, since a closing terminal sends it twice (the
// kernel's, then the shell's passing it on), and the end must not be cut short by the second.
// A signal that was ignored when the program started (as nohup or a script's background job
// leaves it) stays ignored. After the first one, a write to an output whose reader went away
// (tee ended by the same Ctrl-C) fails rather than ends the process by SIGPIPE.
void ot_stop_signals_install(bool window);
// The signal that asked the run to stop, 0 while none has.
int ot_stop_signal(void);
// "SIGINT", "SIGTERM" or "SIGHUP".
const char* ot_stop_signal_name(int signal);
// Without a window, ends the process by the signal the run was stopped by, so that its parent
// sees the usual status for it (a shell's 130, 143 or 129). Returns when no signal asked the run
// to stop, or in the window. The output is flushed first (ot_output_flush).
void ot_end_by_stop_signal(void);
