/*
 * Turns the package JSON into PackageDef values and back, and works out sizes, layouts and
 * summaries for them. Load picks the bytes, Parse reads them and drops packages whose photo the
 * SpecDb does not know, and ToJson and Save write a list out again. The catalogue shares ownership
 * of that SpecDb, because the size, layout, biometric and summary questions look up item ids in it
 * later. Paper ids are not checked while parsing, so an unknown one first fails in PaperObj.
 */
#include "core/print/package_catalog.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/base/errors.h"
#include "core/json/json_value.h"
#include "core/json/json_writer.h"
#include "core/print/layout_engine.h"
#include "core/print/number_text.h"
#include "core/print/spec_photo_size.h"
#include "core/base/regular_file.h"

namespace selvano {

std::optional<std::string_view> PrintResource(std::string_view resource);

namespace {

using Kind = JsonValue::Kind;

std::string Where(const JsonValue& v) { return "paketler.json " + v.Where(); }

// Scans to the end instead of stopping at the first match, so of several members with the same key
// the last one wins. The result points into obj and is null when the key is absent.
const JsonValue* Find(const JsonValue& obj, std::string_view key) {
    const JsonValue* found = nullptr;
    for (const auto& [name, value] : obj.Members)
        if (name == key) found = &value;
    return found;
}

// Only an absent key fails here. A JSON null passes and is then refused by the kind check of
// ArrayOf, TextOf or Int32Of.
const JsonValue& Required(const JsonValue& obj, std::string_view key) {
    const JsonValue* v = Find(obj, key);
    if (!v) throw KeyNotFoundError(Where(obj) + ": \"" + std::string(key) + "\" eksik");
    return *v;
}

void ExpectObject(const JsonValue& v) {
    if (v.Type != Kind::Object) throw InvalidOperationError(Where(v) + ": nesne bekleniyordu");
}

const std::vector<JsonValue>& ArrayOf(const JsonValue& v, std::string_view key) {
    if (v.Type != Kind::Array)
        throw InvalidOperationError(Where(v) + ": \"" + std::string(key) + "\" dizi değil");
    return v.Items;
}

std::string TextOf(const JsonValue& v, std::string_view key) {
    if (v.Type != Kind::String)
        throw InvalidOperationError(Where(v) + ": \"" + std::string(key) + "\" metin değil");
    return v.Text;
}

std::int32_t Int32Of(const JsonValue& v, std::string_view key) {
    if (v.Type != Kind::Number)
        throw InvalidOperationError(Where(v) + ": \"" + std::string(key) + "\" sayı değil");
    std::int32_t n = 0;
    const char* end = v.Text.data() + v.Text.size();
    const auto r = std::from_chars(v.Text.data(), end, n);
    // The whole text must be consumed: "2.0" stops at the point and is refused, and 3000000000 is
    // refused for overflowing. Zero and negative counts pass.
    if (r.ec != std::errc() || r.ptr != end)
        throw JsonFormatError(Where(v) + ": \"" + std::string(key) + "\" 32 bitlik tam sayı değil: " + v.Text);
    return n;
}

double DoubleOf(const JsonValue& v) {
    double d = 0;
    std::from_chars(v.Text.data(), v.Text.data() + v.Text.size(), d);
    return d;
}

// Missing required keys throw, but optional ones are treated more gently: a "rotate" other than
// "duz" or "90", or a "gap_mm" that is not a number, keeps the default of PackageDef. "desc" may
// be missing or null, yet any other non-string value throws. An empty "items" array is accepted
// here.
PackageDef ReadPackage(const JsonValue& p) {
    ExpectObject(p);
    PackageDef d;
    for (const JsonValue& item : ArrayOf(Required(p, "items"), "items")) {
        ExpectObject(item);
        d.Items.push_back({TextOf(Required(item, "spec"), "spec"), Int32Of(Required(item, "count"), "count")});
    }
    d.Id = TextOf(Required(p, "id"), "id");
    d.Name = TextOf(Required(p, "name"), "name");
    if (const JsonValue* desc = Find(p, "desc"); desc && desc->Type != Kind::Null) d.Desc = TextOf(*desc, "desc");
    d.Paper = TextOf(Required(p, "paper"), "paper");
    if (const JsonValue* r = Find(p, "rotate"); r && r->Type == Kind::String && (r->Text == "duz" || r->Text == "90"))
        d.Rotate = r->Text;
    if (const JsonValue* g = Find(p, "gap_mm"); g && g->Type == Kind::Number) d.GapMm = DoubleOf(*g);
    return d;
}

// The inch papers are spelled out because their label needs a space before the unit. Other ids
// only get their x replaced, so "10x15" gives "10×15" and "a4" stays as it is.
std::string PaperLabel(const Paper& paper) {
    if (paper.Id == "4x6in") return "4×6 in";
    if (paper.Id == "5x7in") return "5×7 in";
    std::string out;
    for (const char c : paper.Id) {
        if (c == 'x')
            out += "×";
        else
            out += c;
    }
    return out;
}

}  // namespace

const Paper& PackageDef::PaperObj() const { return Presets::PaperById(Paper); }

LayoutOptions PackageDef::LayoutOptions() const {
    // Qualified because inside this method the plain name means the method itself, not the struct.
    selvano::LayoutOptions o;
    o.GapMm = GapMm > 0 ? GapMm : 0;
    o.MarginMm = 0;
    // "auto" allows turning without forcing it, "90" sets both flags and "duz" sets neither.
    o.AllowRotate = Rotate != "duz";
    o.AllowZeroGapFallback = true;
    o.ForceRotate = Rotate == "90";
    return o;
}

std::string PackageDef::RotateLabel(std::string_view rotate) {
    if (rotate == "duz") return "Düz (döndürme)";
    if (rotate == "90") return "90° döndür";
    return "Otomatik (sığana göre)";
}

std::string_view PackageCatalog::DefaultJson() {
    const std::optional<std::string_view> doc = PrintResource("Selvano.Core.Print.packages.json");
    if (!doc) throw InvalidOperationError("packages.json gömülü değil");
    return *doc;
}

PackageCatalog PackageCatalog::Load(const std::string& settingsDir, std::shared_ptr<const SpecDb> db,
                                    const LogFn& log) {
    const std::filesystem::path file = std::filesystem::path(settingsDir) / FileName;
    std::error_code ec;
    // The overload with an error code is used so that the check itself does not throw on a
    // filesystem error.
    if (!std::filesystem::exists(file, ec)) return Parse(DefaultJson(), std::move(db), log);
    return Parse(*RegularFile::Read(file.string(), false), std::move(db), log);
}

// db must not be null, since it is dereferenced for each item. One unknown photo drops just its
// package, while a malformed package makes the whole call throw.
PackageCatalog PackageCatalog::Parse(std::string_view bytes, std::shared_ptr<const SpecDb> db, const LogFn& log) {
    JsonValue root;
    // Only the syntax step is wrapped. A JsonFormatError thrown later by Int32Of for a bad count
    // keeps its own type.
    try {
        root = JsonValue::Parse(bytes);
    } catch (const JsonFormatError& e) {
        throw InvalidDataError(e.what());
    }
    ExpectObject(root);
    std::vector<PackageDef> kept;
    for (const JsonValue& p : ArrayOf(Required(root, "packages"), "packages")) {
        PackageDef d = ReadPackage(p);
        // Starts true, so a package without items is kept.
        bool known = true;
        for (const PackageItemDef& item : d.Items) {
            const PhotoSpec* spec = nullptr;
            if (!db->TryGet(item.Spec, spec)) known = false;
        }
        // d is moved from only in the first branch, so its Id is still intact for the log line.
        if (known)
            kept.push_back(std::move(d));
        else if (log)
            log("paket " + d.Id + ": bilinmeyen ölçü, atlandı");
    }
    return PackageCatalog(std::move(kept), std::move(db));
}

// Writes each key even when it holds its default, so reading the text back does not depend on the
// defaults of PackageDef. "version" and "note" are only written; Parse takes nothing but
// "packages" from the root.
std::string PackageCatalog::ToJson(const std::vector<PackageDef>& packages) {
    JsonWriter w(JsonWriter::Archive());
    w.BeginObject();
    w.Key("version").Int(1);
    w.Key("note").String(SavedNote);
    w.Key("packages").BeginArray();
    for (const PackageDef& p : packages) {
        w.BeginObject();
        w.Key("id").String(p.Id);
        w.Key("name").String(p.Name);
        w.Key("desc").String(p.Desc);
        w.Key("paper").String(p.Paper);
        w.Key("rotate").String(p.Rotate);
        w.Key("gap_mm").Double(p.GapMm);
        w.Key("items").BeginArray();
        for (const PackageItemDef& item : p.Items) {
            w.BeginObject();
            w.Key("spec").String(item.Spec);
            w.Key("count").Int(item.Count);
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return w.Take();
}

void PackageCatalog::Save(const std::string& settingsDir, const std::vector<PackageDef>& packages,
                          const WriteFn& write) {
    write((std::filesystem::path(settingsDir) / FileName).string(), ToJson(packages));
}

PhotoSize PackageCatalog::SizeOf(std::string_view spec) const {
    PhotoSize size = SpecPhotoSize::From(db_->Get(spec));
    // Replaces whatever id the conversion gave, so the groups built by Layout carry the id used in
    // the package.
    size.Id = std::string(spec);
    return size;
}

// Makes one group per item in package order, so a photo named twice yields two groups. An unknown
// photo id throws while the groups are built, before the paper is looked up.
SheetLayout PackageCatalog::Layout(const PackageDef& package) const {
    std::vector<Group> groups;
    for (const PackageItemDef& item : package.Items) groups.push_back({SizeOf(item.Spec), item.Count});
    return LayoutEngine::Compute(package.PaperObj(), groups, package.LayoutOptions());
}

bool PackageCatalog::IsBiometric(const PackageDef& package) const {
    for (const PackageItemDef& item : package.Items)
        if (db_->Get(item.Spec).Biometric) return true;
    return false;
}

// Two items read like "10×15 kâğıt · 4 adet 50×60 + 2 adet 35×45". An unknown paper or photo id
// throws.
std::string PackageCatalog::Summary(const PackageDef& package) const {
    std::string out = PaperLabel(package.PaperObj()) + " kâğıt · ";
    for (std::size_t i = 0; i < package.Items.size(); ++i) {
        const PackageItemDef& item = package.Items[i];
        const PhotoSpec& spec = db_->Get(item.Spec);
        if (i) out += " + ";
        out += std::to_string(item.Count) + " adet " + NumberText::Mm(spec.Size.W) + "×" + NumberText::Mm(spec.Size.H);
    }
    return out;
}

}  // namespace selvano
