#pragma once

// A helper process for tests: started with posix_spawn, its standard output
// (and optionally its standard error) read through pipes; killed and reaped
// when the object goes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace selvano::testing {

struct ChildOptions {
    // Look the program up on PATH (else args[0] is a path).
    bool SearchPath = false;
    // "NAME=value" entries that replace or add to the test's environment.
    std::vector<std::string> Env;
    // Read standard error through its own pipe (else it is inherited).
    bool CaptureErr = false;
};

class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& args, const ChildOptions& options = {}) {
        int out[2], err[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        if (options.CaptureErr && ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (options.CaptureErr) posix_spawn_file_actions_adddup2(&actions, err[1], 2);

        std::vector<std::string> env = options.Env;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            bool replaced = false;
            for (const auto& own : options.Env)
                replaced = replaced || entry.compare(0, own.find('=') + 1, own, 0, own.find('=') + 1) == 0;
            if (!replaced) env.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> all = args;
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);

        const int rc = options.SearchPath
                           ? ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data())
                           : ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (options.CaptureErr) ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + args[0]);
        }
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        ::close(out_);
        if (err_ >= 0) ::close(err_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    void Signal(int sig) { ::kill(pid_, sig); }
    void Kill() { ::kill(pid_, SIGKILL); }

    // The exit status as waitpid reports it.
    int Wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

    // The exit code of a status, or 128 + the signal that ended the process.
    static int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

    // Waits up to timeoutMs for output; false when none came.
    bool WaitForOutput(int timeoutMs) {
        if (!buffer_.empty()) return true;
        pollfd p{out_, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) > 0;
    }

    // The next line of output, or none when none comes within the timeout or
    // the output ended.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // All output until the process closes it.
    std::string ReadAll() {
        std::string text = std::move(buffer_);
        buffer_.clear();
        return Drain(out_, std::move(text));
    }

    // All of standard error until the process closes it (CaptureErr).
    std::string ReadErr() { return err_ >= 0 ? Drain(err_, {}) : std::string(); }

private:
    static std::string Drain(int fd, std::string text) {
        char chunk[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) text.append(chunk, static_cast<std::size_t>(n));
        return text;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string buffer_;
};

}  // namespace selvano::testing
