/*
 * Runs a helper program for a test, captures its standard output through a pipe and collects its
 * exit status. Kill() belongs before Wait(), which gives up the pid. Call ReadAll() before Wait()
 * if the output may fill the pipe, since a blocked child never exits.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace selvano::testing {

// A helper process whose standard output comes back through a pipe.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& args) {
        int fds[2];
        // Both ends close on exec; the copy made on descriptor 1 does not inherit the flag and
        // stays open in the child.
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        // No destructor runs after a throwing constructor, so the read end is closed here.
        if (rc != 0) {
            ::close(out_);
            throw std::runtime_error("cannot start " + args[0]);
        }
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        ::close(out_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits up to timeoutMs for output; false when none came.
    bool WaitForOutput(int timeoutMs) {
        pollfd p{out_, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) > 0;
    }

    void Kill() { ::kill(pid_, SIGKILL); }

    // The exit status as waitpid reports it.
    int Wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // Stops the destructor from killing or waiting for a process already collected.
        pid_ = -1;
        return status;
    }

    // Everything written until the child closed its output.
    std::string ReadAll() {
        std::string text;
        char buf[4096];
        // A read of 0 needs every write end closed, including the parent's, which the constructor
        // closed after spawning.
        for (;;) {
            ssize_t r = ::read(out_, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            text.append(buf, static_cast<std::size_t>(r));
        }
        return text;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

}  // namespace selvano::testing
