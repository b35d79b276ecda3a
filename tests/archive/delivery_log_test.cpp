/*
 * Checks the delivery log kept as gonderim.json in a folder: Append adds an entry, Read returns
 * the entries in the order they were added. The tests pin the exact bytes of a first entry, the
 * defaults for absent fields, what becomes of a damaged log, and the text of labels and masked
 * addresses.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "archive/index/delivery_log.h"
#include "tests/archive/job_index_fixture.h"

using namespace selvano;
using namespace selvano::testing;
namespace fs = std::filesystem;

TEST(DeliveryLogFile, AppendWritesTheDocumentInOrder) {
    TempDir dir;
    std::string folder = dir.Path().string();
    EXPECT_TRUE(DeliveryLog::Read(folder).empty());
    // Entry leaves the optional fields unset, and the expected text has no keys for them; the
    // offset of 180 minutes comes out as +03:00.
    DeliveryEntry print = Entry(At(2025, 1, 3, 14, 5, 180), "baski", "6'lı Vesikalık", "tamam");
    EXPECT_EQ(DeliveryLog::Append(folder, print), std::nullopt);
    EXPECT_EQ(ReadFile(dir / "gonderim.json"),
              "{\n  \"schema\": \"selvano.gonderim\",\n  \"schema_version\": 1,\n  \"entries\": [\n"
              "    {\n      \"ts\": \"2025-01-03T14:05:00.0000000+03:00\",\n      \"kind\": \"baski\",\n"
              "      \"detail\": \"6'lı Vesikalık\",\n      \"status\": \"tamam\"\n    }\n  ]\n}");

    DeliveryEntry digital{At(2025, 1, 4, 9, 0, 180), "dijital", "e-posta", "bekliyor", "yuksek",
                          DeliveryLog::MaskEmail("ayse@example.com"), At(2025, 1, 4, 8, 59, 180),
                          At(2025, 2, 4, 9, 0, 180), "d-1"};
    DeliveryLog::Append(folder, digital);
    auto entries = DeliveryLog::Read(folder);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], print);
    EXPECT_EQ(entries[1], digital);
}

TEST(DeliveryLogFile, ReadDefaultsAndDamagedLogs) {
    TempDir dir;
    std::string folder = dir.Path().string();
    // A kind of the wrong type reads as empty and a missing status as tamam; the entry itself is
    // kept.
    PutFile(dir / "gonderim.json", R"({"entries":[{"kind":5,"detail":"d"}]})");
    auto entries = DeliveryLog::Read(folder);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Status, "tamam");
    EXPECT_EQ(entries[0].Kind, "");
    EXPECT_EQ(entries[0].Ts, DeliveryEntry::ZeroTime());

    // One unreadable time is enough to make the whole log read as empty, just like cut-off text or
    // a root or entry list of the wrong type.
    for (const char* bad : {R"({"entries":[{"ts":"dün"}]})", "{", "[]", R"({"entries":{}})"}) {
        PutFile(dir / "gonderim.json", bad);
        EXPECT_TRUE(DeliveryLog::Read(folder).empty()) << bad;
    }
}

TEST(DeliveryLogFile, DamagedLogIsKeptAsideNotOverwritten) {
    TempDir dir;
    std::string folder = dir.Path().string();
    PutFile(dir / "gonderim.json", "{\"entries\": [ {\"kind\": \"baski\"");
    // The returned path names the damaged file moved aside; the new log then holds this entry
    // alone.
    auto kept = DeliveryLog::Append(folder, Entry(TimeStamp::Now(), "dosya", "PDF", "tamam"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(fs::path(*kept).filename().string().rfind("gonderim.json.bozuk-", 0), 0u);
    EXPECT_EQ(ReadFile(*kept), "{\"entries\": [ {\"kind\": \"baski\"");
    EXPECT_EQ(DeliveryLog::Read(folder).size(), 1u);

    // A second damage in the same second gets its own name.
    PutFile(dir / "gonderim.json", "x");
    auto again = DeliveryLog::Append(folder, DeliveryEntry{});
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *kept);
    EXPECT_TRUE(fs::exists(*kept));
}

TEST(DeliveryLogText, KindLabelsAndMaskedAddresses) {
    EXPECT_EQ(DeliveryLog::Kind("tekrar-baski"), "Tekrar baskı");
    EXPECT_EQ(DeliveryLog::Kind("dijital"), "Dijital gönder");
    EXPECT_EQ(DeliveryLog::Kind("merkez"), "Baskı merkezi");
    EXPECT_EQ(DeliveryLog::Kind("faks"), "faks");
    EXPECT_EQ(DeliveryLog::MaskEmail("ayse@example.com"), "a•••@example.com");
    // Ö takes two bytes in UTF-8, so the mask has to keep a whole character, not one byte.
    EXPECT_EQ(DeliveryLog::MaskEmail("Ömer@x.tr"), "Ö•••@x.tr");
    // With no @, or nothing before it, the domain is left out as well.
    EXPECT_EQ(DeliveryLog::MaskEmail("ayse.example.com"), "•••");
    EXPECT_EQ(DeliveryLog::MaskEmail("@example.com"), "•••");
    EXPECT_EQ(DeliveryLog::MaskEmail(""), "•••");
}
