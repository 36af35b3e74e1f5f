#include "feed.hpp"

#include <algorithm>
#include <cstring>
#include <cstdint>

namespace pixbuf {
namespace {

// The cookie stream's read: what is there, or waits until more comes or
// the stream ends (then 0, end of file).
ssize_t feed_read(void* cookie, char* buf, size_t size)
{
    auto& f = *static_cast<Feed*>(cookie);
    pthread_mutex_lock(&f.lock);
    while (f.pos >= f.len && !f.closed) {
        f.hungry = true;
        pthread_cond_broadcast(&f.changed);
        pthread_cond_wait(&f.changed, &f.lock);
    }
    f.hungry = false;
    std::size_t n = 0;
    if (f.pos < f.len) {
        n = std::min(size, f.len - f.pos);
        std::memcpy(buf, f.data + f.pos, n);
        f.pos += n;
    }
    pthread_mutex_unlock(&f.lock);
    return static_cast<ssize_t>(n);
}

// Anywhere from the start or from here; a place past the bytes so far is
// reached when they come.  From the end only once the stream is closed.
int feed_seek(void* cookie, off64_t* offset, int whence)
{
    auto& f = *static_cast<Feed*>(cookie);
    pthread_mutex_lock(&f.lock);
    off64_t to = -1;
    if (whence == SEEK_SET)
        to = *offset;
    else if (whence == SEEK_CUR)
        to = static_cast<off64_t>(f.pos) + *offset;
    else if (whence == SEEK_END && f.closed)
        to = static_cast<off64_t>(f.len) + *offset;
    const bool ok = to >= 0;
    if (ok) {
        f.pos = static_cast<std::size_t>(to);
        *offset = to;
    }
    pthread_mutex_unlock(&f.lock);
    return ok ? 0 : -1;
}

int feed_noclose(void*) { return 0; }

// Room for more bytes, doubling so that pushes of any size cost linear time.
bool grow(Feed& f, std::size_t more)
{
    if (more > SIZE_MAX / 2 - f.len)
        return false;
    if (f.len + more <= f.cap)
        return true;
    const std::size_t cap = std::max({f.len + more, f.cap * 2, std::size_t{4096}});
    auto* p = static_cast<std::uint8_t*>(g_try_realloc(f.data, cap));
    if (p == nullptr)
        return false;
    f.data = p;
    f.cap = cap;
    return true;
}

gpointer run_worker(gpointer data)
{
    auto& f = *static_cast<Feed*>(data);
    f.work(f.user, f.in);
    pthread_mutex_lock(&f.lock);
    f.done = true;
    pthread_cond_broadcast(&f.changed);
    pthread_mutex_unlock(&f.lock);
    return nullptr;
}

// Ends the stream and waits for the worker.
void end_worker(Feed& f)
{
    pthread_mutex_lock(&f.lock);
    f.closed = true;
    pthread_cond_broadcast(&f.changed);
    pthread_mutex_unlock(&f.lock);
    g_thread_join(f.worker);
    f.worker = nullptr;
}

}  // namespace

Feed::Feed()
{
    pthread_mutex_init(&lock, nullptr);
    pthread_cond_init(&changed, nullptr);
}

Feed::~Feed()
{
    if (worker != nullptr)
        end_worker(*this);
    if (in != nullptr)
        std::fclose(in);
    g_free(data);
    pthread_cond_destroy(&changed);
    pthread_mutex_destroy(&lock);
}

bool feed_open(Feed& f)
{
    f.in = fopencookie(&f, "rb", {feed_read, nullptr, feed_seek, feed_noclose});
    return f.in != nullptr;
}

bool feed_push(Feed& f, std::span<const std::uint8_t> bytes)
{
    pthread_mutex_lock(&f.lock);
    bool kept = true;
    if (!f.done && !f.closed && !bytes.empty()) {
        ++f.pushes;
        kept = grow(f, bytes.size());
        if (kept) {
            std::memcpy(f.data + f.len, bytes.data(), bytes.size());
            f.len += bytes.size();
        } else {
            f.closed = true;
        }
        // The worker starts with the second piece: a file that comes in
        // one piece decodes in feed_close without a thread.
        if (f.worker == nullptr && f.pushes >= 2) {
            f.worker = g_thread_try_new("mag-decode", run_worker, &f, nullptr);
            if (f.worker == nullptr) {
                pthread_mutex_unlock(&f.lock);
                return false;
            }
        }
        pthread_cond_broadcast(&f.changed);
        while (f.worker != nullptr && !f.done && !(f.hungry && f.pos >= f.len))
            pthread_cond_wait(&f.changed, &f.lock);
    }
    pthread_mutex_unlock(&f.lock);
    return kept;
}

bool feed_done(Feed& f)
{
    pthread_mutex_lock(&f.lock);
    const bool done = f.done;
    pthread_mutex_unlock(&f.lock);
    return done;
}

void feed_close(Feed& f)
{
    if (f.worker != nullptr) {
        end_worker(f);
        return;
    }
    if (f.done || f.in == nullptr)
        return;
    pthread_mutex_lock(&f.lock);
    f.closed = true;
    pthread_mutex_unlock(&f.lock);
    run_worker(&f);
}

}  // namespace pixbuf
