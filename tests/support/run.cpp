/*
 * Runs programs as child processes and collects what they leave behind. Input and output go
 * through files in a scratch directory instead of pipes, so a child cannot block on a full pipe
 * while the parent merely polls for its end. Everything that allocates, such as arguments,
 * environment and paths, is prepared before the fork. The shell helper and the tool probes are
 * built on the same run function, and temporary directories are listed in one global that is
 * emptied from disk at process exit.
 */
#include "run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace pixtest {
namespace {

std::vector<std::string> g_dirs;

// Defined after g_dirs and therefore destroyed before it, so the list is still alive here. The
// error_code overload keeps a failed removal from throwing out of a destructor.
struct Cleanup {
    ~Cleanup()
    {
        std::error_code ec;
        for (auto& d : g_dirs)
            fs::remove_all(d, ec);
    }
} g_cleanup;

// mkstemp replaces the X's in place and creates the file; only the name is kept, and the file is
// reopened by path later.
std::string make_temp(const std::string& dir, const char* stem)
{
    std::string path = dir + "/" + stem + "XXXXXX";
    int fd = mkstemp(path.data());
    if (fd >= 0)
        close(fd);
    return path;
}

}  // namespace

std::string bin(std::string_view program)
{
    return std::string(PIX_BIN_DIR) + "/" + std::string(program);
}

std::string tmpdir()
{
    std::string base = fs::temp_directory_path().string() + "/pixtestXXXXXX";
    if (mkdtemp(base.data()) == nullptr)
        std::abort();
    g_dirs.push_back(base);
    return base;
}

// A file that cannot be opened gives the same empty string as an empty one.
std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string& path, std::string_view data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

ChildEnv::ChildEnv(const std::vector<std::string>& changes)
{
    for (char** e = environ; *e != nullptr; ++e)
        vars_.emplace_back(*e);
    for (const std::string& c : changes) {
        const std::string name = c.substr(0, c.find('='));
        // Any old value goes first, whether the change sets or unsets the name, so the last change
        // to a name wins. The '=' test keeps PATH from matching PATHEXT=...
        std::erase_if(vars_, [&](const std::string& v) {
            return v.size() > name.size() && v.compare(0, name.size(), name) == 0 &&
                   v[name.size()] == '=';
        });
        if (c.find('=') != std::string::npos)
            vars_.push_back(c);
    }
    // Pointers are taken only once vars_ is complete, because a growing vector moves its strings.
    for (std::string& v : vars_)
        ptrs_.push_back(v.data());
    ptrs_.push_back(nullptr);
}

RunResult run(const std::string& path, const std::vector<std::string>& args,
              const RunOptions& opt, const std::string& argv0)
{
    static std::string scratch = tmpdir();
    std::string in_path = "/dev/null";
    // Empty input with input_null false gives the child an empty regular file instead of
    // /dev/null.
    if (!opt.input.empty() || !opt.input_null) {
        in_path = make_temp(scratch, "in");
        write_file(in_path, opt.input);
    }
    std::string out_path =
        opt.stdout_path.empty() ? make_temp(scratch, "out") : opt.stdout_path;
    std::string err_path = make_temp(scratch, "err");

    std::vector<char*> argv;
    std::string a0 = argv0.empty() ? path : argv0;
    argv.push_back(a0.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    ChildEnv env(opt.env);
    RunResult r;
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(in_path.c_str(), O_RDONLY);
        // O_CREAT is for a caller's stdout_path, which may not exist yet; the stderr file was
        // already made by make_temp.
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_TRUNC);
        // _exit skips static destructors; a plain exit here would run Cleanup in the child and
        // delete the parent's directories.
        if (in < 0 || out < 0 || err < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Done after the opens, so a relative stdout_path is taken from the parent's directory,
        // but a relative program path from the new one.
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0)
            _exit(126);
        execve(path.c_str(), argv.data(), env.envp());
        _exit(127);
    }
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::seconds(opt.timeout_seconds);
    for (;;) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Blocks until the killed child is reaped, so no zombie stays and its output files are
            // final.
            waitpid(pid, &status, 0);
            r.status = -1;
            r.out = read_file(out_path);
            r.err = read_file(err_path);
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A child killed by SIGSEGV (11) gives 139, as a shell would report it.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (opt.stdout_path.empty())
        r.out = read_file(out_path);
    r.err = read_file(err_path);
    unlink(err_path.c_str());
    if (opt.stdout_path.empty())
        unlink(out_path.c_str());
    if (in_path != "/dev/null")
        unlink(in_path.c_str());
    return r;
}

int sh(const std::string& command, std::string* out, std::string_view input)
{
    RunOptions opt;
    opt.input = input;
    RunResult r = run("/bin/sh", {"-c", command}, opt);
    if (out != nullptr)
        *out = r.out;
    return r.status;
}

bool have_tool(const std::string& name)
{
    // The name is pasted into the command unquoted, so it has to be a plain word.
    return sh("command -v " + name + " >/dev/null 2>&1") == 0;
}

bool have_pillow()
{
    return sh("/usr/bin/python3 -c 'import PIL.Image' >/dev/null 2>&1") == 0;
}

bool have_imagemagick()
{
    // The status is that of grep, the pipeline's last command, so another program called convert
    // does not count.
    return sh("/usr/bin/convert -version 2>/dev/null | grep -q ImageMagick") == 0;
}

// Zero bytes and values above 127 are kept, which a string literal makes awkward.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

}  // namespace pixtest
