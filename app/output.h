// Standard output and standard error that never change what they share with other programs, and
// that hold the run only where any program's output would: without a window, before any stop
// signal. Where either goes to something that can make a write wait (a pipe, a FIFO, a terminal,
// a socket), its stream puts what it prints into a queue in memory, and a thread of its own
// writes the queue out; a file on a disk (or /dev/null) is written as before. The descriptions of
// the outputs, which the shell and the rest of a pipeline share, keep their flags. Both streams
// into one file, pipe or terminal keep the order their lines were printed in.
//
// How long the program waits for a reader:
// - Without a window, before any stop signal: as long as the reader takes (a full queue holds
//   the run, as a full pipe holds any Unix program).
// - In the window, while it plays: never. What a full queue has no room for is dropped, so that
//   a window whose output nobody reads goes on playing and still sees its quit request.
// - Once a stop signal came, or the window's run ended: about two seconds in all, counted from
//   the first time the end waits for its reader (for room in a queue, or, at the end's flush,
//   for what is queued to be written); output that still cannot be written after that is
//   dropped.
// The writer hands its output whole lines, no more at once than a pipe takes whole (PIPE_BUF; a
// line longer than that goes in parts of that size). Text that ends no line goes as it is into a
// terminal, as soon as the writer can take it: a person is watching. Into a pipe, a FIFO or a
// socket it waits for the rest of its line, at most 50 ms from when it was handed over (stdio
// hands over a full buffer wherever it ends, and the rest of that line follows within
// microseconds), or until the end hands over its last text; then it goes as it is. So a reader
// can count on this:
// - What the program hands over (a flush; each serial byte of --serial-stdout) reaches a terminal
//   at once and a pipe, a FIFO or a socket within about 50 ms, as far as there is room.
// - Wherever the reader of a pipe or a FIFO stops, what the end cuts off is cut between two lines,
//   since each write goes in whole or not at all. The exceptions are a line longer than PIPE_BUF,
//   and a line the program itself leaves unfinished for longer than 50 ms: that is the program's
//   own half line, not one the writer tore. Into a socket the same holds as far as its room goes,
//   since a write waits for room first but can still take part of a piece and wait for the rest;
//   a terminal shows what the program printed as it comes.
// Where output was dropped, the reader finds one line in its place, "[OTRT] 71 MB of output
// dropped while its reader was not reading", once the queue takes output again or, when the end
// comes first, at the end.
// While its reader is slow, a queue holds about a megabyte: a print joins it while it fits in
// that, or whatever its size when the queue is empty; where a gap begins, the rest of the line the
// queue ends in (up to 4 kB more) and then the line that says the gap go in as well.
// A reader that went away ends the program by SIGPIPE, as it ends any Unix program, unless a stop
// signal came (or SIGPIPE was ignored when the program started): the output is then dropped and
// the run ends by its signal, with every end-of-run file written.
#pragma once

// Before anything is opened: each of descriptors 0, 1 and 2 that is closed gets /dev/null, so that
// no file the program opens later (the save directory's lock, a recording) takes its number and
// receives the log lines.
void ot_output_keep_standard_descriptors(void);
// Once the log file's redirection is done, before the first line is printed.
void ot_output_start(void);
// From now on a print never waits for a reader (the window).
void ot_output_never_wait(void);
// The window's run ended: from now on output waits for its reader again, about two seconds in all.
// A stop signal bounds the waits so by itself.
void ot_output_end_soon(void);
// Hands everything printed so far to the outputs, the start of a line not yet ended included, and
// waits until it is written, or, once the end's waits are bounded, until its two seconds are over.
void ot_output_flush(void);
