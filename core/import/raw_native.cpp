/*
 * Finds and loads the shim library, binds its exports into one table of function pointers and
 * forwards calls through that table. Native builds the table on first use and keeps it; Require
 * hands it out only when it is complete and throws otherwise. IsLoaded asks Native directly, so it
 * can answer false without throwing. Wrappers with output parameters clear them before the call,
 * so a shim call that fails early leaves zeros or null behind.
 */
#include "core/import/raw_native.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "core/base/errors.h"

namespace selvano {

namespace {

namespace fs = std::filesystem;

// The exports the desk program binds: all but slr_thumb.
struct Exports {
    // decltype takes just the type from the shim's header, so the pointers follow its signatures
    // without this program linking against the library.
    decltype(&slr_abi) Abi = nullptr;
    decltype(&slr_libraw_version) Version = nullptr;
    decltype(&slr_strerror) StrError = nullptr;
    decltype(&slr_open_utf8) OpenUtf8 = nullptr;
    decltype(&slr_open_buffer) OpenBuffer = nullptr;
    decltype(&slr_close) Close = nullptr;
    decltype(&slr_info_get) InfoGet = nullptr;
    decltype(&slr_process) Process = nullptr;
    decltype(&slr_thumbs) Thumbs = nullptr;
    decltype(&slr_thumb_ex) ThumbEx = nullptr;
    decltype(&slr_unpack) Unpack = nullptr;
    decltype(&slr_develop) Develop = nullptr;
    decltype(&slr_copy_image) CopyImage = nullptr;
    bool Complete = false;
};

template <typename F>
bool Bind(void* lib, const char* name, F& fn) {
    fn = reinterpret_cast<F>(dlsym(lib, name));
    return fn != nullptr;
}

// The static initialiser runs once, and threads that arrive meanwhile wait for it. The search ends
// at the first file that loads: if that one lacks an export, Complete stays false and no further
// folder is tried.
const Exports& Native() {
    static const Exports exports = [] {
        Exports e;
        void* lib = LibRawNative::LoadFirst(LibRawNative::CandidateFolders());
        if (lib == nullptr) return e;
        bool ok = Bind(lib, "slr_abi", e.Abi);
        // Bind stands left of && so that it still runs after an earlier export was missing.
        ok = Bind(lib, "slr_libraw_version", e.Version) && ok;
        ok = Bind(lib, "slr_strerror", e.StrError) && ok;
        ok = Bind(lib, "slr_open_utf8", e.OpenUtf8) && ok;
        ok = Bind(lib, "slr_close", e.Close) && ok;
        ok = Bind(lib, "slr_info_get", e.InfoGet) && ok;
        ok = Bind(lib, "slr_process", e.Process) && ok;
        ok = Bind(lib, "slr_thumbs", e.Thumbs) && ok;
        ok = Bind(lib, "slr_thumb_ex", e.ThumbEx) && ok;
        ok = Bind(lib, "slr_open_buffer", e.OpenBuffer) && ok;
        ok = Bind(lib, "slr_unpack", e.Unpack) && ok;
        ok = Bind(lib, "slr_develop", e.Develop) && ok;
        ok = Bind(lib, "slr_copy_image", e.CopyImage) && ok;
        e.Complete = ok;
        return e;  // the library stays loaded for the life of the process
    }();
    return exports;
}

const Exports& Require() {
    const Exports& e = Native();
    if (!e.Complete) throw PlatformNotSupportedError("RAW desteği yok: selvano_raw/libraw yerel kütüphanesi bulunamadı");
    return e;
}

fs::path ProgramFolder() {
    std::error_code ec;
    // On Linux this link names the running executable. An error gives an empty path, which
    // CandidateFolders leaves out; joined with the runtimes folders it would become relative to
    // the working directory.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

}  // namespace

std::vector<fs::path> LibRawNative::CandidateFolders() {
    std::vector<fs::path> folders;
    if (const char* env = std::getenv("SELVANO_NATIVE"); env != nullptr && *env != '\0') folders.emplace_back(env);
    if (const fs::path program = ProgramFolder(); !program.empty()) {
        folders.push_back(program);
        folders.push_back(program / "runtimes" / "linux-x64" / "native");
    }
    return folders;
}

void* LibRawNative::LoadFirst(const std::vector<fs::path>& folders, fs::path* loadedFrom) {
    // Cleared up front, so it is empty both after a system search and after a failure; the
    // returned handle tells the two apart.
    if (loadedFrom != nullptr) loadedFrom->clear();
    for (const fs::path& folder : folders) {
        const fs::path file = folder / FileName;
        std::error_code ec;
        // The error_code overload reports a missing or unreadable path as false instead of
        // throwing, and the search goes on.
        if (!fs::is_regular_file(file, ec)) continue;
        // A file that does not load (wrong processor, LibRaw missing beside
        // it) is passed over; its error text is dropped.
        if (void* lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            if (loadedFrom != nullptr) *loadedFrom = file;
            return lib;
        }
        dlerror();
    }
    // A name without a slash makes dlopen use the system's own library search.
    void* lib = dlopen(FileName, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) dlerror();
    return lib;
}

bool LibRawNative::IsLoaded() { return Native().Complete; }

int LibRawNative::Abi() { return Require().Abi(); }

const char* LibRawNative::LibRawVersion() { return Require().Version(); }

const char* LibRawNative::StrError(int code) { return Require().StrError(code); }

slr_handle* LibRawNative::OpenUtf8(const std::string& path, int& err) {
    err = 0;
    return Require().OpenUtf8(path.c_str(), &err);
}

slr_handle* LibRawNative::OpenBuffer(std::span<const std::uint8_t> data, int& err) {
    err = 0;
    return Require().OpenBuffer(data.data(), data.size(), &err);
}

int LibRawNative::Unpack(slr_handle* h) { return Require().Unpack(h); }

int LibRawNative::Develop(slr_handle* h, const slr_process_opts& opts, int& width, int& height, int& colors,
                          int& bits) {
    width = height = colors = bits = 0;
    return Require().Develop(h, &opts, &width, &height, &colors, &bits);
}

int LibRawNative::CopyImage(slr_handle* h, void* out, std::size_t capacity) {
    return Require().CopyImage(h, out, capacity);
}

// RawHandle's destructor calls this and must not throw. Require cannot fail there: a handle exists
// only because an open call already passed it, and the table does not change afterwards.
void LibRawNative::Close(slr_handle* h) { Require().Close(h); }

void LibRawNative::GetInfo(slr_handle* h, slr_info& info) {
    // After a failed call LibRaw::ToInfo thus reads empty names, zero sizes and no capture time.
    std::memset(&info, 0, sizeof info);
    (void)Require().InfoGet(h, &info);
}

int LibRawNative::Process(slr_handle* h, const slr_process_opts& opts, std::uint8_t*& data, int& width,
                          int& height, int& colors, int& bits) {
    data = nullptr;
    width = height = colors = bits = 0;
    return Require().Process(h, &opts, &data, &width, &height, &colors, &bits);
}

int LibRawNative::Thumbs(slr_handle* h, ThumbItem* items, int capacity) {
    return Require().Thumbs(h, items, capacity);
}

int LibRawNative::ThumbEx(slr_handle* h, int index, std::uint8_t*& data, int& length) {
    // LargestJpeg tests these two as well as the status before it copies anything.
    data = nullptr;
    length = 0;
    return Require().ThumbEx(h, index, &data, &length);
}

// The text comes from the shim too, so without the library this throws PlatformNotSupportedError
// instead of returning a message.
std::string LibRawNative::Error(int code) {
    const char* text = StrError(code);
    if (text == nullptr) return "LibRaw error " + std::to_string(code);
    return text;
}

}  // namespace selvano
