/*
 * Compares state words exactly with the JobState constants, to tell finished jobs and to choose
 * display text.
 */
#include "archive/job_state.h"

namespace selvano {

bool JobState::IsDone(std::string_view state) {
    return state == Basildi || state == Dosyalandi || state == Gonderildi;
}

std::string JobState::Label(std::string_view state) {
    if (state == Islendi) return "işlendi";
    if (state == Basildi) return "basıldı";
    if (state == Dosyalandi) return "dosyaya kaydedildi";
    if (state == Gonderildi) return "gönderildi";
    // Taslak, Iptal and Silinecek also come back as stored.
    return std::string(state);
}

}  // namespace selvano
