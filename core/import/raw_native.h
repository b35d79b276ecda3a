#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "rawshim/selvano_raw.h"

namespace selvano {

// The desk program's only door to libselvano_raw.so: one thin call per shim
// export, plus the search that finds the library.
//
// Thread-safe. The library is searched for and loaded once, at the first call
// of any operation here, and stays loaded. When it is missing every operation
// except IsLoaded throws PlatformNotSupportedError; callers check
// LibRaw::IsAvailable first.
struct LibRawNative {
    static constexpr const char* FileName = "libselvano_raw.so";

    // True when the library and all exports used here were found.
    static bool IsLoaded();

    static int Abi();
    static const char* LibRawVersion();
    static const char* StrError(int code);
    // Null on failure, with the shim's code in err.
    static slr_handle* OpenUtf8(const std::string& path, int& err);
    // Over a file image in memory, which must outlive the handle's reading
    // (until Unpack returns).
    static slr_handle* OpenBuffer(std::span<const std::uint8_t> data, int& err);
    static void Close(slr_handle* h);
    // The record is zeroed first; the shim's status is ignored.
    static void GetInfo(slr_handle* h, slr_info& info);
    static int Process(slr_handle* h, const slr_process_opts& opts, std::uint8_t*& data, int& width,
                       int& height, int& colors, int& bits);
    static int Thumbs(slr_handle* h, ThumbItem* items, int capacity);
    // The three steps of a decode into the caller's memory (see selvano_raw.h).
    static int Unpack(slr_handle* h);
    static int Develop(slr_handle* h, const slr_process_opts& opts, int& width, int& height, int& colors, int& bits);
    static int CopyImage(slr_handle* h, void* out, std::size_t capacity);
    static int ThumbEx(slr_handle* h, int index, std::uint8_t*& data, int& length);
    // LibRaw's message for a code, or "LibRaw error " and the code.
    static std::string Error(int code);

    // The folders searched before the system's own search, in order:
    // SELVANO_NATIVE when set and not empty, the program's folder, and
    // runtimes/linux-x64/native beside the program.
    static std::vector<std::filesystem::path> CandidateFolders();
    // Loads the first loadable FileName in the folders, else the system
    // search for the bare name. Returns the dlopen handle or null; loadedFrom
    // gets the file that loaded (empty for the system search).
    static void* LoadFirst(const std::vector<std::filesystem::path>& folders,
                           std::filesystem::path* loadedFrom = nullptr);
};

}  // namespace selvano
