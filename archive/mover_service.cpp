/*
 * Installs, removes and queries a systemd user unit for the carrier by writing its file and
 * running systemctl. Plan builds the path, text and command lists; Install and Uninstall carry
 * them out through Run. Both finish with Status, so what they report is systemd's own answer and
 * not what the commands were meant to achieve. Run starts a program in a process group of its own,
 * gathers its output under a deadline and kills the tree when time runs out.
 */
#include "archive/mover_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <system_error>

#include "archive/atomic_file.h"
#include "archive/mount_table.h"
#include "archive/selvano_paths.h"
#include "core/base/errors.h"
#include "core/base/text.h"

// Run passes this environment on unchanged; systemctl --user needs it to find the user's service
// manager.
extern char** environ;

namespace selvano {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// For log text only: parts holding blanks are not quoted, so the command cannot be split out of it
// again.
std::string Joined(const std::vector<std::string>& command) {
    std::string text;
    for (const std::string& part : command) text += (text.empty() ? "" : " ") + part;
    return text;
}

// systemd reads "%" as a specifier and "$" as a variable in ExecStart, and
// backslashes and quotes inside a quoted word: a path holding any of them
// stays the same path only escaped.
std::string UnitEscaped(const std::string& path, bool quoted) {
    // For example /opt/a%b$c becomes /opt/a%%b$$c when quoted and /opt/a%%b$c when not.
    std::string out;
    for (char c : path) {
        if (c == '%') out += "%%";
        else if (quoted && c == '$') out += "$$";
        else if (quoted && (c == '\\' || c == '"')) out += std::string("\\") + c;
        else out += c;
    }
    return out;
}

// Every process below root, from the parent links in /proc.
std::vector<pid_t> Descendants(pid_t root) {
    // Maps each parent to its children in one sweep of /proc, then walks down from root with a
    // stack. Root itself is not in the result.
    std::multimap<pid_t, pid_t> children;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(proc)) {
            // Entries that are not processes, such as "self", give 0 and are skipped.
            const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid <= 0) continue;
            std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
            std::string line;
            // A process may end between the listing and this read; it is left out.
            if (!std::getline(stat, line)) continue;
            // The command name may hold blanks and parentheses: the fields
            // start after the last ')'.
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            char state = 0;
            int ppid = 0;
            // From "42 (a) b) S 7 ..." this reads S and 7, which files 42 as a child of 7.
            if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2) children.emplace(ppid, pid);
        }
        ::closedir(proc);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t parent = todo.back();
        todo.pop_back();
        const auto [from, to] = children.equal_range(parent);
        for (auto it = from; it != to; ++it) {
            found.push_back(it->second);
            todo.push_back(it->second);
        }
    }
    return found;
}

// Root must lead its own process group, as Run arranges. The group signals reach orphans that
// stayed in the group, and the parent links reach descendants that moved to another one.
void KillTree(pid_t root) {
    // Stop first so no one forks while the tree is read, then kill.
    ::kill(-root, SIGSTOP);
    // Must come before the first SIGKILL: when a parent dies its children are handed to another
    // process, and the links down from root are gone.
    const std::vector<pid_t> below = Descendants(root);
    ::kill(-root, SIGKILL);
    ::kill(root, SIGKILL);
    for (pid_t pid : below) ::kill(pid, SIGKILL);
}

// A carrier inside a mount that lives only as long as the desk program (an
// AppImage's FUSE mount in the temporary folder) would vanish with it.
bool OnTemporaryMount(const std::string& path) {
    if (const char* appDir = std::getenv("APPDIR"); appDir && *appDir == '/' && MountHolds(appDir, path)) return true;
    std::vector<MountEntry> mounts;
    try {
        mounts = MountTable::Read();
    } catch (const IoError&) {
        // Without a mount table the answer is no, so an installation is not held up by it.
        return false;
    }
    // The longest mount point holding the path is the one the file lies on: "/" gives way to
    // "/tmp/x" for "/tmp/x/bin". On equal length the later entry wins, since a later mount covers
    // an earlier one at the same place.
    const MountEntry* holder = nullptr;
    for (const MountEntry& m : mounts)
        if (MountHolds(m.MountPoint, path) && (!holder || m.MountPoint.size() >= holder->MountPoint.size()))
            holder = &m;
    // Both conditions must hold: a FUSE mount outside the temporary folders is accepted, and so is
    // a plain folder below /tmp that is not on FUSE.
    if (!holder || !holder->FsType.starts_with("fuse")) return false;
    std::string temp = "/tmp";
    if (const char* t = std::getenv("TMPDIR"); t && *t == '/') temp = t;
    return MountHolds("/tmp", holder->MountPoint) || MountHolds(temp, holder->MountPoint);
}

ServiceStatus NotInstalled(std::string detail) { return {false, false, "", std::move(detail)}; }

}  // namespace

ServicePlan MoverService::Plan(const std::string& carrier, const std::optional<std::string>& home) {
    ServicePlan plan;
    plan.Kind = "Linux systemd --user birimi";
    plan.FilePath = (fs::path(SelvanoPaths::ConfigHome(home)) / "systemd" / "user" / UnitName).string();
    // ExecStart is split into words, so its path is quoted to keep blanks; WorkingDirectory takes
    // the rest of the line as it is, so quotes are left out there. Restart=on-failure leaves a
    // carrier that exits cleanly stopped.
    plan.FileContent = std::string("[Unit]\n") + "Description=Selvano taşıyıcı (yerel tampon → arşiv kökü)\n" + "\n" +
                       "[Service]\n" + "ExecStart=\"" + UnitEscaped(carrier, true) + "\"\n" +
                       "WorkingDirectory=" + UnitEscaped(fs::path(carrier).parent_path().string(), false) + "\n" +
                       "Restart=on-failure\n" + "RestartSec=30\n" + "\n" + "[Install]\n" + "WantedBy=default.target";
    // The reload comes first so that systemd knows the newly written unit when it is enabled and
    // started.
    plan.InstallCommands = {{"systemctl", "--user", "daemon-reload"},
                            {"systemctl", "--user", "enable", "--now", UnitName}};
    plan.UninstallCommands = {{"systemctl", "--user", "disable", "--now", UnitName}};
    return plan;
}

// Loops until both pipes have ended and the exit status is known, since either may come first: a
// program can close its output and run on, or exit while a child still holds the pipes.
std::pair<std::string, int> MoverService::Run(const std::string& program, const std::vector<std::string>& args,
                                              int limitMs) {
    int out[2], err[2];
    // Close-on-exec keeps these descriptors out of started programs, where only the dup2 copies
    // survive. A write end left open elsewhere would hold back the end of file that the loop waits
    // for.
    if (::pipe2(out, O_CLOEXEC) != 0) return {std::strerror(errno), -2};
    if (::pipe2(err, O_CLOEXEC) != 0) {
        // Saved because the close calls may overwrite errno.
        const int e = errno;
        ::close(out[0]);
        ::close(out[1]);
        return {std::strerror(e), -2};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that reads its input gets an end of file at once instead of waiting until the
    // deadline.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so the whole tree can be killed at once.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<std::string> owned;
    owned.push_back(program);
    owned.insert(owned.end(), args.begin(), args.end());
    // The pointers are taken only when owned is complete, because a growing vector moves its
    // strings and would leave them dangling.
    std::vector<char*> argv;
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The error comes as the return value, not in errno. The parent's write ends are closed right
    // after, in both outcomes, or the pipes would never report their end.
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return {std::strerror(rc), -2};
    }

    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    std::string text[2];
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    std::optional<int> status;
    bool late = false;
    while (open > 0 || !status) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            late = true;
            break;
        }
        // Reaps the program once at most; the stored status prevents a second waitpid on a process
        // id that is no longer ours.
        if (!status) {
            int s = 0;
            if (::waitpid(pid, &s, WNOHANG) == pid) status = s;
        }
        if (open == 0) {
            // Both pipes have ended but the program still runs: sleep up to 10 ms and ask again.
            if (!status) ::poll(nullptr, 0, static_cast<int>(std::min<long long>(left, 10)));
            continue;
        }
        // An exit does not wake poll, so the wait is cut into slices of 10 ms until the status is
        // known. After that only the pipes matter and it may last the whole remaining time.
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, status ? left : 10)));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                text[i].append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, and the cleanup after the loop will not close
                // this one twice.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    if (late) {
        // A descendant holding the pipes open keeps the call waiting: it is
        // killed with the rest, and an exited program keeps its answer.
        if (!status) KillTree(pid);
        else ::kill(-pid, SIGKILL);
        // After the kill a blocking wait collects the program so no zombie stays behind. Output
        // gathered so far is dropped.
        if (!status) {
            int s = 0;
            while (::waitpid(pid, &s, 0) < 0 && errno == EINTR) {
            }
            return {"zaman aşımı", -1};
        }
    }
    const int s = *status;
    // Death by a signal is reported the way shells do it: SIGKILL, 9, gives 137. Neither form is
    // negative, so -1 and -2 stay reserved for timeouts and failed starts.
    const int code = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
    return {text[0] + text[1], code};
}

ServiceStatus MoverService::Install(const std::string& carrier) {
    std::error_code ec;
    if (carrier.empty() || !fs::exists(carrier, ec)) return NotInstalled("taşıyıcı bulunamadı: " + carrier);
    // The unit must name the program by an absolute path that outlives the
    // desk program.
    const std::string absolute = fs::absolute(carrier).lexically_normal().string();
    // The target of symbolic links is tested too, as a link in a lasting folder may lead into the
    // temporary mount. When it cannot be resolved, only the path as given is tested.
    const fs::path real = fs::weakly_canonical(absolute, ec);
    if (OnTemporaryMount(absolute) || (!ec && OnTemporaryMount(real.string())))
        return NotInstalled("taşıyıcı geçici bir konumda, uygulama kapanınca kaybolur: " + absolute);

    // A line break in ExecStart would start a new unit line; no escape exists.
    for (unsigned char c : absolute)
        if (c < 0x20 || c == 0x7F)
            return NotInstalled("taşıyıcının yolunda denetim karakteri var, hizmet kurulamaz");

    // The refusals are all above this line, so a refused carrier leaves an existing unit
    // untouched.
    const ServicePlan plan = Plan(absolute);
    fs::create_directories(fs::path(plan.FilePath).parent_path());
    AtomicFile::WriteAllBytes(plan.FilePath, std::span(reinterpret_cast<const std::uint8_t*>(plan.FileContent.data()),
                                                       plan.FileContent.size()));
    std::string log;
    bool ok = true;
    // Stops at the first failure, since enabling makes no sense after a failed reload. The log
    // then reads like "systemctl --user daemon-reload → 1; " followed by the command's output.
    for (const auto& command : plan.InstallCommands) {
        const auto [output, code] =
            Run(command.front(), std::vector<std::string>(command.begin() + 1, command.end()), LimitMs);
        log += Joined(command) + " → " + std::to_string(code) + "; ";
        if (code != 0) {
            log += std::string(Text::Trim(output)) + " ";
            ok = false;
            break;
        }
    }
    ServiceStatus status = Status();
    // Only the detail is replaced: a unit enabled earlier still shows as installed next to the
    // error.
    if (!ok) status.Detail = "kurulum hatası: " + std::string(Text::Trim(log));
    return status;
}

ServiceStatus MoverService::Uninstall() {
    // The carrier name has no effect here: the file path and the uninstall commands, all that is
    // used of the plan, do not depend on it.
    const ServicePlan plan = Plan("selvano-tasiyici");
    // Exit codes are ignored, so a unit that was never enabled does not keep its file from being
    // removed.
    for (const auto& command : plan.UninstallCommands)
        Run(command.front(), std::vector<std::string>(command.begin() + 1, command.end()), LimitMs);
    std::error_code ec;
    // Removed after the disable command, which needs the unit to be known in order to stop it; the
    // reload below makes systemd forget it. A file already missing is no error.
    fs::remove(plan.FilePath, ec);
    Run("systemctl", {"--user", "daemon-reload"}, LimitMs);
    return Status();
}

ServiceStatus MoverService::Status() {
    const auto [active, a] = Run("systemctl", {"--user", "is-active", UnitName}, LimitMs);
    const auto [enabled, e] = Run("systemctl", {"--user", "is-enabled", UnitName}, LimitMs);
    (void)enabled;
    // Exit code 0 means yes for both questions, and one yes is enough to go on: a unit enabled but
    // stopped gives Installed without Running. A systemctl that cannot be started gives -2 twice
    // and ends here as well.
    if (e != 0 && a != 0) return NotInstalled("kurulu değil — uygulama açıkken başlatılır");
    return {e == 0, a == 0, "systemd --user", std::string(Text::Trim(active))};
}

}  // namespace selvano
