/*
 * Runs a table of messages through one translation call and compares the complete results. The
 * cases fix the shape: the Turkish phrase comes first, the English original follows in
 * parentheses, and the paths around it stay as they were. A text without a known phrase comes back
 * unchanged.
 */
#include "core/base/system_text.h"

#include <gtest/gtest.h>

namespace selvano {
namespace {

// The system's and the C++ library's English texts that reach the operator
// are said in Turkish first; saying a text twice changes nothing.
TEST(SystemText, SaysTheSystemsTextsInTurkish) {
    struct Case {
        const char* In;
        const char* Out;
    };
    const Case cases[] = {
        {"dosya okunamadı: /h/ayarlar.json: Is a directory",
         "dosya okunamadı: /h/ayarlar.json: dosya değil, klasör (Is a directory)"},
        {"filesystem error: cannot create directories: Permission denied [/t/2026]",
         "klasör oluşturulamadı (filesystem error: cannot create directories): izin yok (Permission denied) [/t/2026]"},
        {"filesystem error: cannot remove all: Directory not empty [/t]",
         "klasör silinemedi (filesystem error: cannot remove all): klasör boş değil (Directory not empty) [/t]"},
        {"filesystem error: cannot remove: Device or resource busy [/m]",
         "silinemedi (filesystem error: cannot remove): aygıt meşgul (Device or resource busy) [/m]"},
        {"yazılamadı: /c/ana_kopya.png: No space left on device",
         "yazılamadı: /c/ana_kopya.png: diskte yer kalmadı (No space left on device)"},
        {"zaten Türkçe", "zaten Türkçe"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SystemText::Turkish(c.In), c.Out);
        // The first result still contains the English phrase, so a plain search and replace would
        // wrap it again, as in izin yok (izin yok (Permission denied)).
        EXPECT_EQ(SystemText::Turkish(SystemText::Turkish(c.In)), c.Out);
    }
}

}  // namespace
}  // namespace selvano
