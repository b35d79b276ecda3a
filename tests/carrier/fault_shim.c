// Preloaded into the carrier by the kill tests: SELVANO_SHIM_KILL_AT=N kills
// the process with SIGKILL just before its N-th open, write, fsync, rename,
// unlink, remove, rmdir or mkdir (counted over all threads);
// SELVANO_SHIM_FAIL_CHMOD makes chmod fail with EPERM;
// SELVANO_SHIM_THROW_ON_FSYNC makes the first fsync throw std::bad_alloc, a
// failure of no kind the program knows (built with -fexceptions for that);
// SELVANO_SHIM_ON_OPEN=<path> with SELVANO_SHIM_THEN_RENAME=<from>:<to>
// renames from over to just before the first open of exactly that path.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static long killAt = -1;
static atomic_long calls;
static int failChmod;
static atomic_int throwOnFsync;
static const char* onOpen;
static char renameFrom[4096];
static const char* renameTo;
static atomic_int renamed;

void ShimThrow(void);

__attribute__((constructor)) static void Init(void) {
    const char* at = getenv("SELVANO_SHIM_KILL_AT");
    if (at) killAt = atol(at);
    failChmod = getenv("SELVANO_SHIM_FAIL_CHMOD") != NULL;
    throwOnFsync = getenv("SELVANO_SHIM_THROW_ON_FSYNC") != NULL;
    onOpen = getenv("SELVANO_SHIM_ON_OPEN");
    const char* pair = getenv("SELVANO_SHIM_THEN_RENAME");
    const char* colon = pair ? strchr(pair, ':') : NULL;
    if (colon && (size_t)(colon - pair) < sizeof renameFrom) {
        memcpy(renameFrom, pair, (size_t)(colon - pair));
        renameTo = colon + 1;
    }
}

static void OnOpen(const char* path) {
    if (!onOpen || !renameTo || strcmp(path, onOpen) != 0 || atomic_exchange(&renamed, 1)) return;
    int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    real(renameFrom, renameTo);
}

static void Step(void) {
    if (killAt > 0 && atomic_fetch_add(&calls, 1) + 1 == killAt) raise(SIGKILL);
}

#define REAL(name)                                       \
    static __typeof__(name)* real;                       \
    if (!real) real = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

static mode_t ModeArg(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

// Every open goes through openat; open and open64 are the same call here.
static int OpenAt(int dir, const char* path, int flags, mode_t mode) {
    Step();
    OnOpen(path);
    REAL(openat);
    return real(dir, path, flags, mode);
}

#define MODE_OF(flags, mode)            \
    do {                                \
        va_list ap;                     \
        va_start(ap, flags);            \
        mode = ModeArg(flags, ap);      \
        va_end(ap);                     \
    } while (0)

int open(const char* path, int flags, ...) {
    mode_t mode;
    MODE_OF(flags, mode);
    return OpenAt(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    mode_t mode;
    MODE_OF(flags, mode);
    return OpenAt(AT_FDCWD, path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    mode_t mode;
    MODE_OF(flags, mode);
    return OpenAt(dir, path, flags, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
    Step();
    REAL(write);
    return real(fd, data, size);
}

int fsync(int fd) {
    Step();
    if (atomic_exchange(&throwOnFsync, 0)) ShimThrow();
    REAL(fsync);
    return real(fd);
}

int rename(const char* from, const char* to) {
    Step();
    REAL(rename);
    return real(from, to);
}

int unlink(const char* path) {
    Step();
    REAL(unlink);
    return real(path);
}

int unlinkat(int dir, const char* path, int flags) {
    Step();
    REAL(unlinkat);
    return real(dir, path, flags);
}

int remove(const char* path) {
    Step();
    REAL(remove);
    return real(path);
}

int rmdir(const char* path) {
    Step();
    REAL(rmdir);
    return real(path);
}

int mkdir(const char* path, mode_t mode) {
    Step();
    REAL(mkdir);
    return real(path, mode);
}

int chmod(const char* path, mode_t mode) {
    if (failChmod) {
        errno = EPERM;
        return -1;
    }
    REAL(chmod);
    return real(path, mode);
}
