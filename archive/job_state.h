#pragma once

#include <string>
#include <string_view>

namespace selvano {

// The job state words as they stand in job records and the job index.
struct JobState {
    static constexpr std::string_view Taslak = "taslak";
    static constexpr std::string_view Islendi = "islendi";
    static constexpr std::string_view Basildi = "basildi";
    static constexpr std::string_view Dosyalandi = "dosyalandi";
    static constexpr std::string_view Gonderildi = "gonderildi";
    static constexpr std::string_view Iptal = "iptal";
    static constexpr std::string_view Silinecek = "silinecek";

    // Printed, saved as a file or sent; exact, case-sensitive comparison.
    static bool IsDone(std::string_view state);

    // The display text; unknown words come back unchanged.
    static std::string Label(std::string_view state);
};

}  // namespace selvano
