#include "batch.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "diag.hpp"
#include "numparse.hpp"
#include "siginstall.hpp"

namespace pix {
namespace {

using Clock = std::chrono::steady_clock;

// A -j beyond this is no count anyone meant.
constexpr std::uint64_t kMaxThreads = 1024;

// The progress line is drawn again at most this often.
constexpr auto kRedraw = std::chrono::milliseconds(100);

// A picture's messages and traces as they came, for their turn.
struct Said {
    struct Entry {
        bool message;
        std::string text;
    };
    std::vector<Entry> entries;

    static void add(void* user, bool message, std::string_view text)
    {
        auto& e = static_cast<Said*>(user)->entries;
        // The row counters come a row at a time: one entry holds a run.
        if (!message && !e.empty() && !e.back().message)
            e.back().text += text;
        else
            e.push_back({message, std::string(text)});
    }
    Reporter reporter()
    {
        return {this, [](void* u, std::string_view t) { add(u, true, t); },
                [](void* u, std::string_view t) { add(u, false, t); }};
    }
    void replay(const Reporter& rep) const
    {
        for (const Entry& e : entries)
            e.message ? report(rep, e.text) : tell(rep, e.text);
    }
};

struct Slot {
    Said said;
    bool started = false;
    bool ok = false;
};

// What the workers share with the collecting thread.  Each worker takes
// the next picture from `next` and fills its slot alone; `done` tells the
// collector, under the lock, which slots are whole.
struct Run {
    const Batch* batch = nullptr;
    std::span<const char* const> names;
    std::vector<int> first_of;  // the earlier input of the same stem, else -1
    std::vector<Slot> slots;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopping{false};  // the stop flag, as the collector saw it
    std::mutex lock;
    std::condition_variable turned;
    std::vector<char> done;
};

std::string_view trimmed_folder(std::string_view folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    return folder;
}

std::string stem_of(std::string_view name)
{
    std::string base(name);
    std::string whole = skipdir(base.c_str());
    std::string stem = stemname(base.data());
    // A name of a dot and an extension only (".mag") is all stem.
    return stem.empty() ? whole : stem;
}

// A file of its own in the folder, created new, with the mode a created
// output gets.
int create_temp(const Run& r, std::size_t i, std::string& path)
{
    const std::string folder(trimmed_folder(r.batch->folder));
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = folder + "/.part-" + std::to_string(getpid()) + "-" + std::to_string(i) + "-" +
               std::to_string(attempt);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// One picture into its slot: the conversion into a temporary, renamed
// to the output when whole, removed otherwise.
void convert_one(const Run& r, std::size_t i, Slot& slot)
{
    const Batch& b = *r.batch;
    const Reporter rep = slot.said.reporter();
    const char* name = r.names[i];
    const std::string output = batch_output(b.folder, name, b.ext);
    if (r.first_of[i] >= 0) {
        report(rep, batch_message({BatchErr::same_name, name, output,
                                   r.names[static_cast<std::size_t>(r.first_of[i])], 0}));
        return;
    }
    std::string temp;
    const int fd = create_temp(r, i, temp);
    std::FILE* out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (out == nullptr) {
        if (fd >= 0) {
            close(fd);
            unlink(temp.c_str());
        }
        report(rep, batch_message({BatchErr::create, output, {}, {}, 0}));
        report(rep, batch_message({BatchErr::failed, name, {}, {}, 0}));
        return;
    }
    slot.ok = b.work.convert(b.work.user, name, out, output, rep);
    if (slot.ok && std::rename(temp.c_str(), output.c_str()) != 0) {
        report(rep, batch_message({BatchErr::rename, output, {}, {}, 0}));
        slot.ok = false;
    }
    if (!slot.ok) {
        unlink(temp.c_str());
        report(rep, batch_message({BatchErr::failed, name, {}, {}, 0}));
    }
}

void work(Run& r)
{
    for (std::size_t i; (i = r.next.fetch_add(1)) < r.names.size();) {
        Slot& slot = r.slots[i];
        slot.started = !r.stopping.load();
        if (slot.started)
            convert_one(r, i, slot);
        const std::lock_guard<std::mutex> hold(r.lock);
        r.done[i] = 1;
        r.turned.notify_all();
    }
}

void* worker(void* run)
{
    work(*static_cast<Run*>(run));
    return nullptr;
}

// The progress line of the collecting thread.
struct Progress {
    const BatchProgress& out;
    Clock::time_point start = Clock::now();
    Clock::time_point drawn{};
    std::size_t shown = 0;  // characters on the line now

    void write(const std::string& text) const { out.write(out.user, text); }
    void clear()
    {
        if (shown > 0) {
            std::string blank(shown + 2, ' ');
            blank.front() = blank.back() = '\r';
            write(blank);
        }
        shown = 0;
    }
    void draw(std::size_t done, std::size_t total, std::string_view name)
    {
        const Clock::time_point now = Clock::now();
        if (out.write == nullptr || (shown > 0 && done < total && now - drawn < kRedraw))
            return;
        const double seconds = std::chrono::duration<double>(now - start).count();
        std::string line = textf("%zu/%zu %.1f/s ", done, total,
                                 seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
        line += name;
        const std::size_t room = static_cast<std::size_t>(std::max(out.columns - 1, 1));
        if (line.size() > room) {
            line.resize(room);
            // Not through a character of several bytes.
            while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80)
                line.pop_back();
            if (!line.empty() && static_cast<unsigned char>(line.back()) >= 0xC0)
                line.pop_back();
        }
        const std::size_t wide = std::max(line.size(), shown);
        line.insert(0, 1, '\r');
        line.resize(wide + 1, ' ');  // over what is left of a longer line
        write(line);
        shown = wide;
        drawn = now;
    }
};

// Each slot's messages as soon as it and those before it are whole.
void collect(Run& r, BatchCount& count)
{
    Progress progress{r.batch->progress};
    for (std::size_t i = 0; i < r.names.size(); ++i) {
        {
            std::unique_lock<std::mutex> hold(r.lock);
            // Every picture done wakes the collector: it passes the stop
            // flag on, which only its thread may read (the workers take
            // no signals).
            r.turned.wait(hold, [&] {
                if (r.batch->stop != nullptr && *r.batch->stop != 0)
                    r.stopping = true;
                return r.done[i] != 0;
            });
        }
        Slot& slot = r.slots[i];
        if (!slot.started) {
            ++count.stopped;
            continue;
        }
        if (!slot.said.entries.empty()) {
            progress.clear();
            slot.said.replay(r.batch->rep);
        }
        slot.said = {};
        ++(slot.ok ? count.converted : count.failed);
        progress.draw(i + 1, r.names.size(), r.names[i]);
    }
    progress.clear();
}

// The stems met, each with its first input.
std::vector<int> first_inputs(std::span<const char* const> names)
{
    std::map<std::string, int> seen;
    std::vector<int> first(names.size(), -1);
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto [at, fresh] = seen.emplace(stem_of(names[i]), static_cast<int>(i));
        if (!fresh)
            first[i] = at->second;
    }
    return first;
}

// 0 when the folder takes new files, else errno.
int folder_state(std::string_view folder)
{
    const std::string path(folder);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    if (access(path.c_str(), W_OK | X_OK) != 0)
        return errno;
    return 0;
}

bool all_digits(std::string_view s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

void write_file(void* user, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), static_cast<std::FILE*>(user));
}

}  // namespace

std::string batch_message(const BatchError& e)
{
    switch (e.code) {
    case BatchErr::none: break;
    case BatchErr::folder:
        return textf("``%s'' folder error: %s!", e.name.c_str(), std::strerror(e.err));
    case BatchErr::same_name:
        return textf("``%s'' skipped: ``%s'' comes from ``%s''!", e.name.c_str(),
                     e.output.c_str(), e.first.c_str());
    case BatchErr::create: return open_message(e.name);
    case BatchErr::rename: return textf("``%s'' write error!", e.name.c_str());
    case BatchErr::failed: return textf("``%s'' not converted!", e.name.c_str());
    }
    return {};
}

std::string batch_output(std::string_view folder, std::string_view name, std::string_view ext)
{
    std::string path(trimmed_folder(folder));
    if (path != "/")
        path += '/';
    return path + stem_of(name) + std::string(ext);
}

BatchError batch_run(const Batch& b, std::span<const char* const> names, BatchCount& count)
{
    count = {};
    if (const int err = folder_state(b.folder))
        return {BatchErr::folder, std::string(b.folder), {}, {}, err};
    auto r = std::make_unique<Run>();
    r->batch = &b;
    r->names = names;
    r->first_of = first_inputs(names);
    r->slots.resize(names.size());
    r->done.assign(names.size(), 0);

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t want = std::min<std::size_t>(
        b.threads > 0 ? static_cast<std::size_t>(b.threads) : cores, names.size());
    // The stop signals go to the calling thread, whose handler sets the
    // flag that the collector reads: the workers start with them blocked.
    sigset_t stops, old;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, sig);
    pthread_sigmask(SIG_BLOCK, &stops, &old);
    std::vector<pthread_t> pool;
    for (std::size_t t = 0; t < want; ++t) {
        pthread_t id;
        if (pthread_create(&id, nullptr, worker, r.get()) != 0)
            break;
        pool.push_back(id);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pool.empty())
        work(*r);  // no thread to be had: one picture at a time, here
    collect(*r, count);
    for (pthread_t id : pool)
        pthread_join(id, nullptr);
    return {};
}

int batch_jobs(std::string_view rest, const char* next, bool& took_next)
{
    took_next = rest.empty() && next != nullptr && all_digits(next);
    const std::string_view digits = took_next ? next : rest;
    const Number n = numparse(digits, NumBase::decimal);
    return all_digits(digits) && n.mag <= kMaxThreads ? static_cast<int>(n.mag) : 0;
}

std::string batch_summary(const BatchCount& count, std::string_view progname)
{
    std::string line = textf("%.*s: %d converted, %d failed", static_cast<int>(progname.size()),
                             progname.data(), count.converted, count.failed);
    if (count.stopped > 0)
        line += textf(", %d not started", count.stopped);
    return line + "\n";
}

void batch_catch_stops(void (*handler)(int))
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sig_install(sig, handler, SA_RESTART);
}

void batch_stop(volatile std::sig_atomic_t& flag, int sig)
{
    if (flag != 0) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    flag = sig;
}

void batch_end_by(int sig)
{
    if (sig == 0)
        return;
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

BatchProgress batch_progress_to(std::FILE* f)
{
    BatchProgress p;
    if (f == nullptr || isatty(fileno(f)) == 0)
        return p;
    p.user = f;
    p.write = write_file;
    struct winsize ws {};
    if (ioctl(fileno(f), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        p.columns = ws.ws_col;
    return p;
}

}  // namespace pix
