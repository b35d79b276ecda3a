#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace selvano {

// The one process log.
//
// Thread-safe: any thread may write; one lock keeps lines whole. Each line is
// "[" + elapsed milliseconds right-aligned in 7 + " ms] " + text + "\n",
// written straight to the file. Without an open file Write formats its line
// and drops it. The clock starts at the first use (normally Open).
struct Log {
    // Creates the folder and the file (truncating an old one). None keeps
    // the log off. Throws IoError when the file cannot be opened.
    static void Open(const std::optional<std::string>& path);
    // Never throws; a line the disk refuses is dropped.
    static void Write(std::string_view text);

    // For a fatal signal's handler, which may only make system calls: the
    // file's descriptor (-1 when none) and the line's elapsed milliseconds.
    static int Descriptor() noexcept;
    static std::int64_t ElapsedMs() noexcept;
    // The line for a given elapsed time, without its line end.
    static std::string Line(std::int64_t elapsedMs, std::string_view text);
};

}  // namespace selvano
