// feed: a stream that one thread pushes bytes into and a worker thread
// reads as a std::FILE*, so that the MAG reader, which pulls its bytes
// from a stream, decodes a picture while the bytes arrive.
//
// feed_push hands the worker the new bytes and returns once the worker
// has taken all of them and waits for more (or has finished): every row
// those bytes complete has then gone through the reader's hooks, and the
// worker touches nothing until the next push.  The worker starts with
// the second push (the first one's bytes wait for it), so a file that
// comes in one piece costs no thread: feed_close ends the stream (a read
// past the end then gets end of file) and joins the worker, or runs the
// work on the caller's thread when none started.  Every byte stays in
// memory until the feed is freed, so the reader may seek back as it does
// on a file.
#pragma once

#include <glib.h>
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace pixbuf {

struct Feed {
    // What the worker runs: it reads everything it needs from in.
    void (*work)(void* user, std::FILE* in) = nullptr;
    void* user = nullptr;

    // The feed's own.
    // POSIX's own, which ThreadSanitizer sees (GLib's are bare futexes).
    pthread_mutex_t lock;
    pthread_cond_t changed;
    std::uint8_t* data = nullptr;  // len bytes so far, room for cap
    std::size_t len = 0, cap = 0;
    std::size_t pos = 0;  // the worker's read position
    bool closed = false;  // no more bytes will come
    bool hungry = false;  // the worker waits for bytes past the end
    bool done = false;    // work has returned
    int pushes = 0;       // pieces pushed
    std::FILE* in = nullptr;
    GThread* worker = nullptr;

    Feed();
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;
    ~Feed();
};

// Opens the stream the work will read.  false when it cannot be had.
[[nodiscard]] bool feed_open(Feed& f);

// Appends bytes and waits as above.  false when the bytes could not be
// kept or the worker not started (no memory); the work then reads end
// of file.
[[nodiscard]] bool feed_push(Feed& f, std::span<const std::uint8_t> bytes);

// Whether the worker has finished (it may before the stream ends).
bool feed_done(Feed& f);

// Ends the stream and sees the work finished.
void feed_close(Feed& f);

}  // namespace pixbuf
