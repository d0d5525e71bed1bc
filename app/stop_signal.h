// Ctrl-C and SIGTERM in a run without a window. The window hears them as the host's quit
// request; without one nothing would, and the default action would end the process on the spot,
// losing the battery RAM since its last save, the end-of-run files and all buffered output. So
// such a run ends as the frame limit ends it, and then ends by the signal.
#pragma once

// The first SIGINT or SIGTERM from now on asks the loop to stop; a second one ends the process at
// once (the default action, which the first one puts back).
void ot_stop_signals_install(void);
// The signal that asked the run to stop, 0 while none has.
int ot_stop_signal(void);
// "SIGINT" or "SIGTERM".
const char* ot_stop_signal_name(int signal);
// Flushes all output, then ends the process by the signal the run was stopped by, so that its
// parent sees the usual status for it (a shell's 130 or 143). Returns only when no signal asked
// the run to stop.
void ot_end_by_stop_signal(void);
