#include "app/output.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "app/stop_signal.h"

namespace {

// How much printed text the queue takes while its reader is slow: a print joins it while the
// queue holds no more than this with it, or while the queue is empty, however large the print.
// Where a gap begins, the rest of the line the queue ends in (up to kLineEndBytes) and the line
// that says the gap go in as well.
constexpr size_t kQueueBytes = 1u << 20;
// The most one write hands the output: what a pipe takes whole or not at all. A write ends at a
// line end where one is at hand, so that wherever the end cuts the writer off (in a write that
// waits for room), a pipe or a FIFO holds whole lines, but for a line longer than this, which goes
// in parts of this size, and a line the program itself left unfinished (kHalfLineWaitNs).
constexpr size_t kPieceBytes = PIPE_BUF;
// How long text that ends no line waits for the rest of its line in a pipe, a FIFO or a socket,
// counted from when the first of it still queued was handed over; then it goes as it is. stdio
// hands over a full buffer wherever it ends, and the rest of that line follows within
// microseconds; a line the program leaves unfinished (its serial bytes, a line printed in parts)
// reaches the reader this long after it was handed over. A terminal's text never waits.
constexpr int64_t kHalfLineWaitNs = 50000000;
// Output that is being dropped is taken again once the queue has drained to this, so that a
// reader slower than the run gets a few long gaps rather than a gap at every piece it takes.
constexpr size_t kResumeBytes = kQueueBytes / 2;
// How far past the queue's size the rest of a line a gap would cut may go, so that the gap
// falls between two lines.
constexpr size_t kLineEndBytes = 4096;
// The end's whole wait for a slow reader, counted from the first time it waits.
constexpr int64_t kEndBudgetNs = 2000000000;
// How often a wait for the reader looks for a stop signal.
constexpr std::chrono::milliseconds kSignalCheck(20);
// How long a reader that went away waits for the stop signal that may be on its way.
constexpr std::chrono::milliseconds kStopGrace(100);

struct Output {
    int fd = -1;             // the output's description, under a number only its writer uses
    bool pipe = false;       // a pipe or a FIFO: a piece goes in whole, or waits for room
    bool terminal = false;   // what the program hands over goes as it is, at once
    std::string queue;       // printed, not yet written: from `head` on (a piece being written
    size_t head = 0;         // stays in it until its write ends)
    bool reader_gone = false;
    char last_queued = '\n'; // the last byte put into the queue
    int64_t half_line_since = 0;  // when the first queued text after the queue's last line end
                                  // was handed over, where there is such text
    // Output dropped since the queue last took any: how much, and whether it ended a line.
    bool dropping = false;
    uint64_t dropped = 0;
    char last_dropped = '\n';
};

struct Outputs {
    std::mutex mutex;
    std::condition_variable changed;
    Output out, err;
};

// Made once and never destroyed: the writers may still be writing while the process ends.
Outputs* g_outputs = nullptr;
std::atomic<bool> g_never_wait{false};
std::atomic<bool> g_end_asked{false};  // the window's run ended: the end's waits are bounded
bool g_flushing = false;               // under the mutex: the end hands over its last text, so
                                       // text that ends no line goes out as it is
std::atomic<int64_t> g_deadline{0};    // CLOCK_MONOTONIC nanoseconds; 0 until the end first waits
                                       // for its reader
bool g_pipe_ignored = false;           // SIGPIPE was ignored when the program started

int64_t now_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A stop signal came or the window's run ended: every wait for the reader shares the end's
// budget.
bool waits_bounded() { return g_end_asked.load() || ot_stop_signal() != 0; }

// Asked only where output is about to wait for its reader: for room in a queue, or, at the end's
// flush, for what is queued to be written. Once the waits are bounded, the first such wait starts
// the end's budget, and every wait after it shares it.
bool past_deadline() {
    if (!waits_bounded()) return false;
    int64_t none = 0;
    g_deadline.compare_exchange_strong(none, now_ns() + kEndBudgetNs);
    return now_ns() >= g_deadline.load();
}

size_t pending(const Output& o) { return o.queue.size() - o.head; }

bool written(const Output& o) { return o.fd < 0 || o.reader_gone || pending(o) == 0; }

// Waits a while for the writers, so that a stop signal that comes meanwhile is seen.
void wait_for_writers(std::unique_lock<std::mutex>& lock) { g_outputs->changed.wait_for(lock, kSignalCheck); }

// Text that leaves the queue ending in no line end: where it starts that line, the line's wait for
// its end starts now.
void note_half_line(Output& o, const char* data, size_t size) {
    if (pending(o) == 0 || o.last_queued == '\n' || std::memchr(data, '\n', size) != nullptr) {
        o.half_line_since = now_ns();
    }
}

// Every print passes here (a line of the trace each, into a shared output): `inline` keeps it in
// its callers.
inline void put_in_queue(Output& o, const char* data, size_t size) {
    if (size == 0) return;
    if (!o.terminal && data[size - 1] != '\n') note_half_line(o, data, size);
    o.queue.append(data, size);
    o.last_queued = data[size - 1];
}

// "71 MB", "524 kB", "312 bytes".
std::string amount_of(uint64_t bytes) {
    char text[32];
    if (bytes >= 10000000) {
        std::snprintf(text, sizeof text, "%llu MB", static_cast<unsigned long long>((bytes + 500000) / 1000000));
    } else if (bytes >= 10000) {
        std::snprintf(text, sizeof text, "%llu kB", static_cast<unsigned long long>((bytes + 500) / 1000));
    } else {
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    }
    return text;
}

// The line that stands in the place of what was dropped, on a line of its own.
void say_dropped(Output& o) {
    if (o.dropped != 0) {
        std::string line = o.last_queued == '\n' ? "" : "\n";
        line += "[OTRT] " + amount_of(o.dropped) + " of output dropped while its reader was not reading\n";
        put_in_queue(o, line.data(), line.size());
    }
    o.dropping = false;
    o.dropped = 0;
    o.last_dropped = '\n';
}

// How many of the `size` bytes at `data` lead up to and include the first line end; 0 for none.
size_t through_line_end(const char* data, size_t size) {
    const void* end = std::memchr(data, '\n', size);
    return end == nullptr ? 0 : size_t(static_cast<const char*>(end) - data) + 1;
}

// No room, and no waiting for it: the text is dropped. The line the queue ends in is finished
// first where its end is near, so that the gap falls between two lines.
void drop(Output& o, const char* data, size_t size) {
    if (!o.dropping) {
        o.dropping = true;
        size_t line = o.last_queued == '\n' ? 0 : through_line_end(data, std::min(size, kLineEndBytes));
        if (line != 0) {
            put_in_queue(o, data, line);
            data += line;
            size -= line;
        }
    }
    if (size == 0) return;
    o.dropped += size;
    o.last_dropped = data[size - 1];
}

// The queue takes output again after a gap: the line the gap cut into is dropped whole, then the
// gap is said, then the text goes in. False while the cut line has not ended yet.
bool resume_after_gap(Output& o, const char* data, size_t size) {
    if (o.last_dropped != '\n') {
        size_t line = through_line_end(data, size);
        if (line == 0) {
            drop(o, data, size);
            return false;
        }
        drop(o, data, line);
        data += line;
        size -= line;
    }
    say_dropped(o);
    put_in_queue(o, data, size);
    return true;
}

// fopencookie's write: the text joins the queue, at once when there is room. Without room it
// waits for the writer while waiting is allowed, and is dropped otherwise. It always reports the
// whole text written, so that the stream never turns to an error state and stops printing.
ssize_t queue_printed_text(void* cookie, const char* data, size_t size) {
    Output& o = *static_cast<Output*>(cookie);
    std::unique_lock<std::mutex> lock(g_outputs->mutex);
    while (!o.reader_gone) {
        if (!o.dropping && (pending(o) == 0 || pending(o) + size <= kQueueBytes)) {
            put_in_queue(o, data, size);
            g_outputs->changed.notify_all();
            break;
        }
        if (o.dropping && (pending(o) == 0 || pending(o) + size <= kResumeBytes)) {
            if (resume_after_gap(o, data, size)) g_outputs->changed.notify_all();
            break;
        }
        if (g_never_wait.load() || past_deadline()) {
            drop(o, data, size);
            break;
        }
        wait_for_writers(lock);
    }
    return ssize_t(size);
}

// A stop signal taken, or one on its way to this process.
bool stop_signal_came() {
    if (ot_stop_signal() != 0) return true;
    sigset_t waiting;
    if (sigpending(&waiting) != 0) return false;
    return sigismember(&waiting, SIGINT) == 1 || sigismember(&waiting, SIGTERM) == 1 ||
           sigismember(&waiting, SIGHUP) == 1;
}

// The reader went away. Ctrl-C reaches every program of a pipeline at once, so a reader such as
// tee may be gone a moment before this program has heard its own signal: a stop signal that came
// or is on its way decides, and with one the output is dropped and the run ends by its signal.
// Without one the program ends as any Unix program whose reader left ends: by SIGPIPE (the
// writers block it, so that the decision is theirs), unless it was ignored at start.
void after_reader_went_away() {
    if (g_pipe_ignored || stop_signal_came()) return;
    std::this_thread::sleep_for(kStopGrace);
    if (stop_signal_came()) return;
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_kill(pthread_self(), SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipe_set, nullptr);
    // Still running: SIGPIPE is ignored by now, since a stop signal came meanwhile.
    pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
}

// How much the writer takes next: the whole lines that fit in one piece; a line longer than a
// piece goes in parts of that size. Text that ends no line goes as it is into a terminal; into
// anything else once it has waited kHalfLineWaitNs for the rest of its line, or once the end hands
// over its last text. Output whose reader went away is taken all at once, to be dropped. 0 while
// there is nothing to take yet, with `*due` the time the text that waits goes (0: none waits).
size_t next_piece(const Output& o, int64_t* due) {
    *due = 0;
    if (o.reader_gone) return pending(o);
    size_t n = std::min(pending(o), kPieceBytes);
    if (n == 0) return 0;
    const void* end = memrchr(o.queue.data() + o.head, '\n', n);
    if (end != nullptr) return size_t(static_cast<const char*>(end) - (o.queue.data() + o.head)) + 1;
    if (n == kPieceBytes || o.terminal || g_flushing) return n;
    int64_t goes = o.half_line_since + kHalfLineWaitNs;
    if (now_ns() >= goes) return n;
    *due = goes;
    return 0;
}

// Writes the whole piece, waiting as long as the reader takes. A pipe or a FIFO takes it whole or
// not at all. Into a socket or a terminal the piece waits for room first, so that it goes in whole
// as far as their room goes: a write can still take part of it and wait for the rest, and where
// the end cuts off that wait, half a line is left. A write that fails otherwise (a terminal that
// hung up) loses this piece only. False when the reader went away.
bool write_piece(const Output& o, const char* data, size_t size) {
    for (size_t taken = 0; taken < size;) {
        if (!o.pipe) {
            pollfd room = {o.fd, POLLOUT, 0};
            poll(&room, 1, -1);
        }
        ssize_t n = write(o.fd, data + taken, size - taken);
        if (n > 0) {
            taken += size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Another program sharing the output made it non-blocking: wait for room all the same.
            pollfd room = {o.fd, POLLOUT, 0};
            poll(&room, 1, 100);
        } else if (!(n < 0 && errno == EINTR)) {
            return !(n < 0 && errno == EPIPE);
        }
    }
    return true;
}

void* write_out(void* argument) {
    Output& o = *static_cast<Output*>(argument);
    std::string piece;
    std::unique_lock<std::mutex> lock(g_outputs->mutex);
    for (;;) {
        size_t n = 0;
        for (int64_t due = 0; (n = next_piece(o, &due)) == 0;) {
            if (due == 0) {
                g_outputs->changed.wait(lock);
            } else {
                g_outputs->changed.wait_for(lock, std::chrono::nanoseconds(due - now_ns()));
            }
        }
        if (!o.reader_gone) {
            piece.assign(o.queue, o.head, n);
            lock.unlock();
            bool reader_gone = !write_piece(o, piece.data(), n);
            if (reader_gone) after_reader_went_away();
            lock.lock();
            o.reader_gone = reader_gone;
        }
        o.head += n;
        if (o.reader_gone || o.head == o.queue.size()) {
            o.queue.clear();
            o.head = 0;
        } else if (o.head >= kQueueBytes / 2) {
            o.queue.erase(0, o.head);
            o.head = 0;
        }
        g_outputs->changed.notify_all();
    }
    return nullptr;
}

// Something a write can wait on: a pipe, a FIFO, a socket, a terminal. Files on a disk and
// /dev/null never make a write wait for a reader.
bool can_wait(const struct stat& info) {
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return true;
    return S_ISCHR(info.st_mode) && info.st_rdev != makedev(1, 3);
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

// A stream whose prints go into `o`'s queue, buffered by `mode`.
FILE* open_queue_stream(Output& o, int mode) {
    cookie_io_functions_t functions = {nullptr, queue_printed_text, nullptr, nullptr};
    FILE* stream = fopencookie(&o, "w", functions);
    if (stream != nullptr) setvbuf(stream, nullptr, mode, mode == _IONBF ? 0 : BUFSIZ);
    return stream;
}

// The writer runs with the stop signals blocked, so that they reach the main thread, and SIGPIPE,
// since the SIGPIPE of a write to a reader that left is the writer's to decide on. The terminal's
// job control (SIGTTOU for a background job's output) stays as it is for any program.
bool start_writer(Output& o) {
    sigset_t blocked, before;
    sigemptyset(&blocked);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    bool started = pthread_create(&thread, &attributes, write_out, &o) == 0;
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

// Replaces `*stream` with one into `o`'s queue, once what it buffered has gone out; false when no
// stream could be made (the stream stays as it was).
bool switch_stream_to_queue(Output& o, FILE** stream, int mode) {
    FILE* queued = open_queue_stream(o, mode);
    if (queued == nullptr) return false;
    std::fflush(*stream);
    *stream = queued;
    return true;
}

// Takes over the stream of `fd` with a queue and a writer; false (the stream stays as it was)
// when any part cannot be had.
bool take_over(Output& o, int fd, const struct stat& info, FILE** stream, int mode) {
    o.pipe = S_ISFIFO(info.st_mode);
    o.terminal = isatty(fd) == 1;
    o.fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (o.fd >= 0 && !start_writer(o)) {
        close(o.fd);
        o.fd = -1;
    }
    return o.fd >= 0 && switch_stream_to_queue(o, stream, mode);
}

void flush_at_exit() { ot_output_flush(); }

}  // namespace

void ot_output_keep_standard_descriptors(void) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is this one.
        int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

void ot_output_start(void) {
    if (g_outputs != nullptr) return;
    struct sigaction pipe_action;
    g_pipe_ignored = sigaction(SIGPIPE, nullptr, &pipe_action) == 0 && pipe_action.sa_handler == SIG_IGN;
    struct stat out_info, err_info;
    bool out_open = fstat(STDOUT_FILENO, &out_info) == 0;
    bool err_open = fstat(STDERR_FILENO, &err_info) == 0;
    // Standard error is unbuffered, so standard output into the same file, pipe or terminal is
    // too: its lines then keep their place among those of standard error, as they were printed.
    bool shared = out_open && err_open && same_file(out_info, err_info);
    int out_mode = shared ? _IONBF : isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF;
    bool out_waits = out_open && can_wait(out_info);
    bool err_waits = err_open && can_wait(err_info);
    if (!out_waits && !err_waits) {
        if (shared) {
            std::fflush(stdout);
            setvbuf(stdout, nullptr, _IONBF, 0);
        }
        return;
    }
    g_outputs = new Outputs;
    bool out_taken = out_waits && take_over(g_outputs->out, STDOUT_FILENO, out_info, &stdout, out_mode);
    // Both streams into one terminal or one pipe share one queue, so that their lines keep the
    // order they were printed in.
    if (err_waits && out_taken && shared) {
        switch_stream_to_queue(g_outputs->out, &stderr, _IONBF);
    } else if (err_waits) {
        take_over(g_outputs->err, STDERR_FILENO, err_info, &stderr, _IONBF);
    }
    // Registered before any other exit handler, so it runs after them all and takes their lines.
    std::atexit(flush_at_exit);
}

void ot_output_never_wait(void) { g_never_wait = true; }

void ot_output_end_soon(void) {
    g_end_asked = true;
    g_never_wait = false;
}

void ot_output_flush(void) {
    // A window's program ends within the end's few seconds, however it ends (a refused start too).
    if (g_never_wait.load()) ot_output_end_soon();
    std::fflush(stdout);
    std::fflush(stderr);
    if (g_outputs == nullptr) return;
    std::unique_lock<std::mutex> lock(g_outputs->mutex);
    // Everything printed so far is handed over: a line it ends without finishing is the last.
    g_flushing = true;
    g_outputs->changed.notify_all();
    // Output still being dropped as the run ends: the gap is said once, as far as the reader
    // takes it yet.
    for (Output* o : {&g_outputs->out, &g_outputs->err}) {
        if (o->dropping && !o->reader_gone) {
            say_dropped(*o);
            g_outputs->changed.notify_all();
        }
    }
    while (!written(g_outputs->out) || !written(g_outputs->err)) {
        if (past_deadline()) return;
        wait_for_writers(lock);
    }
}
