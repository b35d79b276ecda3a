#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/print/paper.h"
#include "core/print/photo_size.h"
#include "core/print/sheet_layout.h"
#include "core/specs/spec_db.h"

namespace selvano {

struct PackageItemDef {
    std::string Spec;  // a specification or preset id
    std::int32_t Count = 0;

    bool operator==(const PackageItemDef&) const = default;
};

// One print package: a paper with fixed copies of one or more photos.
struct PackageDef {
    std::string Id;
    std::string Name;
    std::string Desc;
    std::string Paper;  // a built-in paper id; checked only when used
    std::vector<PackageItemDef> Items;
    std::string Rotate = "auto";  // "auto", "duz" or "90"
    double GapMm = 2;

    bool operator==(const PackageDef&) const = default;

    // Presets::PaperById(Paper); ArgumentError for an unknown id.
    const selvano::Paper& PaperObj() const;
    // Gap at least 0, no margin, rotation unless "duz", forced with "90".
    selvano::LayoutOptions LayoutOptions() const;

    // The settings window's words for a Rotate value.
    static std::string RotateLabel(std::string_view rotate);
};

// The studio's print packages. Never changed once built: any thread may read
// it; replacing it means building a new one.
class PackageCatalog {
public:
    using LogFn = std::function<void(const std::string& line)>;
    // Writes a whole file crash-safe (the caller passes AtomicFile's).
    using WriteFn = std::function<void(const std::string& path, std::string_view bytes)>;

    static constexpr std::string_view FileName = "paketler.json";
    // The fixed note of a saved studio file.
    static constexpr std::string_view SavedNote =
        "Stüdyonun paket ayarları (Ayarlar › Paketler). Silinirse gömülü varsayılan kullanılır.";

    // The studio's paketler.json in settingsDir when it exists (no fallback
    // when it is broken), else the built-in packages. IoError when the file
    // cannot be read; the failures of Parse otherwise.
    static PackageCatalog Load(const std::string& settingsDir, std::shared_ptr<const SpecDb> db,
                               const LogFn& log = {});
    // The built-in document.
    static std::string_view DefaultJson();
    // Packages naming an unknown photo are dropped with the log line
    // "paket <id>: bilinmeyen ölçü, atlandı". InvalidDataError for text that
    // is not JSON, KeyNotFoundError for a missing required key,
    // InvalidOperationError for a value of the wrong kind, JsonFormatError
    // for a count that is not a 32-bit whole number.
    static PackageCatalog Parse(std::string_view bytes, std::shared_ptr<const SpecDb> db, const LogFn& log = {});
    // The document Save writes, keys in a fixed order, two-space indent.
    static std::string ToJson(const std::vector<PackageDef>& packages);
    // Writes exactly these packages to paketler.json in settingsDir; does not
    // touch any loaded catalogue. The writer's failure passes through.
    static void Save(const std::string& settingsDir, const std::vector<PackageDef>& packages, const WriteFn& write);

    const std::vector<PackageDef>& Packages() const { return packages_; }
    const SpecDb& Db() const { return *db_; }

    // The photo's size under the id the package uses (a preset keeps its own
    // id); KeyNotFoundError for an unknown id.
    PhotoSize SizeOf(std::string_view spec) const;
    SheetLayout Layout(const PackageDef& package) const;
    bool IsBiometric(const PackageDef& package) const;
    // "10×15 kâğıt · 4 adet 50×60"
    std::string Summary(const PackageDef& package) const;

private:
    PackageCatalog(std::vector<PackageDef> packages, std::shared_ptr<const SpecDb> db)
        : packages_(std::move(packages)), db_(std::move(db)) {}

    std::vector<PackageDef> packages_;
    std::shared_ptr<const SpecDb> db_;
};

}  // namespace selvano
