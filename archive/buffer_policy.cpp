/*
 * Maps a buffer policy to its settings word and its Turkish screen texts, and maps the word back.
 * Key and Parse undo each other for the three enumerators. In each switch the Keep text sits in
 * the default branch, so a value outside the enumeration reads as Keep.
 */
#include "archive/buffer_policy.h"

#include <cmath>

namespace selvano {

std::string BufferPolicyNames::Key(BufferPolicy policy) {
    switch (policy) {
        case BufferPolicy::DeleteAfterVerify: return "kopyalaninca-sil";
        case BufferPolicy::Fifo: return "fifo";
        default: return "ikiz";
    }
}

BufferPolicy BufferPolicyNames::Parse(const std::optional<std::string>& word) {
    // An empty optional never equals a literal, so a missing word needs no test of its own and
    // falls through to Keep.
    if (word == "kopyalaninca-sil") return BufferPolicy::DeleteAfterVerify;
    if (word == "fifo") return BufferPolicy::Fifo;
    return BufferPolicy::Keep;
}

std::string BufferPolicyNames::Label(BufferPolicy policy, std::int64_t quotaBytes) {
    switch (policy) {
        case BufferPolicy::DeleteAfterVerify: return "Kopyalanınca sil";
        // 250000000000 bytes show as 250 GB and 1500000000 as 2 GB.
        case BufferPolicy::Fifo: {
            // Halves round away from zero.
            const long long gb = std::llround(static_cast<double>(quotaBytes) / 1e9);
            return "FIFO tampon — dolunca en eskiyi sil (" + std::to_string(gb) + " GB)";
        }
        default: return "İkiz (tam kopya)";
    }
}

std::string BufferPolicyNames::Description(BufferPolicy policy) {
    switch (policy) {
        case BufferPolicy::DeleteAfterVerify:
            return "Arşive kopyalanıp doğrulanan iş bu bilgisayardan silinir.";
        case BufferPolicy::Fifo: return "Yer dolunca yalnız arşivde doğrulanmış en eski işler silinir.";
        default: return "Arşivinizin tek yumurta ikizi bu bilgisayarda durur.";
    }
}

}  // namespace selvano
