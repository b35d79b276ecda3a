/*
 * Rewrites known English error phrases inside a message by running one pass over a fixed table, in
 * table order. Each entry looks for its first occurrence as a plain byte search and wraps it in
 * place, so a message holding several different phrases gets each of them translated, and text
 * with no known phrase comes back unchanged.
 */
#pragma once

#include <string>
#include <string_view>

namespace selvano {

// The common English texts of the system and of SQLite said in Turkish, the
// system's own text kept after it in parentheses: "diskte yer kalmadı (No
// space left on device)". A text said so already is left as it is.
struct SystemText {
    static std::string Turkish(std::string text) {
        struct Pair {
            std::string_view English, Turkish;
        };
        // Order matters where one phrase begins another: "cannot remove all" must stand before
        // "cannot remove", or the shorter entry would split the longer phrase and it would no
        // longer be found.
        static constexpr Pair kTexts[] = {
            {"No space left on device", "diskte yer kalmadı"},
            {"database or disk is full", "veritabanı ya da disk dolu"},
            {"Disk quota exceeded", "disk kotası doldu"},
            {"File name too long", "dosya adı çok uzun"},
            {"Permission denied", "izin yok"},
            {"Operation not permitted", "işleme izin yok"},
            {"No such file or directory", "dosya ya da klasör yok"},
            {"Read-only file system", "disk salt okunur"},
            {"Input/output error", "giriş/çıkış hatası"},
            {"Too many levels of symbolic links", "bağlantı döngüsü"},
            {"database is locked", "veritabanı kilitli"},
            {"Not a directory", "klasör değil"},
            {"Is a directory", "dosya değil, klasör"},
            {"File exists", "zaten var"},
            {"Directory not empty", "klasör boş değil"},
            {"Device or resource busy", "aygıt meşgul"},
            {"Connection refused", "bağlantı reddedildi"},
            {"Too many open files", "açık dosya sınırı doldu"},
            {"filesystem error: cannot create directories", "klasör oluşturulamadı"},
            {"filesystem error: cannot copy file", "dosya kopyalanamadı"},
            {"filesystem error: cannot remove all", "klasör silinemedi"},
            {"filesystem error: cannot remove", "silinemedi"},
            {"filesystem error: cannot rename", "yeniden adlandırılamadı"},
        };
        for (const Pair& p : kTexts) {
            const std::size_t at = text.find(p.English);
            if (at == std::string::npos) continue;
            const std::string said = std::string(p.Turkish) + " (";
            // The size test keeps the unsigned subtraction from wrapping. This check also protects
            // the longer phrase: after "klasör silinemedi (filesystem error: cannot remove all)",
            // the "cannot remove" entry finds "silinemedi (" just before its match and skips it.
            if (at >= said.size() && std::string_view(text).substr(at - said.size(), said.size()) == said) continue;
            text.replace(at, p.English.size(), said + std::string(p.English) + ")");
        }
        return text;
    }
};

}  // namespace selvano
