// selvano-isle: one frame through the whole chain without the desk program.
// Processes the photo for every photo of a print package, writes the master,
// the photos, their compliance files and the recipe into the output folder,
// then lays the package out and writes its sheet as a PDF beside them. A
// photo that may not be printed officially makes the sheet a marked preview
// named "<package>_ONIZLEME.pdf", as the engine names the photo itself.
//
//   selvano-isle <photo> <output folder> [--package ID | --spec ID...]
//                [--workers N] [--json]
//
// Models come from SELVANO_MODELS (or the usual model folder). The exit codes
// are the ExitCode values below; --help lists them.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/errors.h"
#include "core/json/core_json.h"
#include "core/json/json_writer.h"
#include "core/models/model_manifest.h"
#include "core/models/model_store.h"
#include "core/pipeline/processor.h"
#include "core/print/layout_engine.h"
#include "core/print/package_catalog.h"
#include "core/print/paper.h"
#include "core/print/sheet_image.h"
#include "core/print/sheet_renderer.h"
#include "core/specs/spec_file.h"

namespace selvano {

// The specification table built into the program (defined beside SpecDb).
std::optional<std::string_view> SpecsResource(std::string_view name);

namespace {

namespace fs = std::filesystem;

// Unscoped, so the values return from main as plain ints. The help text repeats these numbers by
// hand and must change with them.
enum ExitCode : int {
    Printable = 0,
    Failed = 1,
    BadCommandLine = 2,
    PreviewOnly = 3,
    NoFace = 4,
};

constexpr std::string_view PreviewSuffix = "_ONIZLEME";

// The defaults apply to options that are not given. PackageGiven tells a typed "biyo4" from the
// default one, so that --spec alone does not count as a conflict.
struct CommandLine {
    fs::path Photo;
    fs::path OutDir;
    std::string PackageId = "biyo4";
    bool PackageGiven = false;
    std::vector<std::string> Specs;
    // hardware_concurrency may return 0, which clamps to 2; 16 cores give 4. An explicit --workers
    // is not held to this range and may go up to 64.
    int Workers = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 4);
    bool Json = false;
    bool Help = false;
};

// Folds ASCII letters only and ignores the locale: "BIYO4" becomes "biyo4" even under Turkish
// casing rules. Bytes of multi-byte UTF-8 letters pass through unchanged.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// One decimal with a decimal comma, as the desk program shows numbers.
std::string Dec1(double value) {
    // 12.34 prints as "12.3" and comes back as "12,3".
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", value);
    std::string out = buf;
    std::replace(out.begin(), out.end(), '.', ',');
    return out;
}

// Takes milliseconds: 1534 gives "1,5 sn".
std::string Seconds(double ms) { return Dec1(ms / 1000) + " sn"; }

// Counts bytes, not visible characters, so an id with non-ASCII letters would line up short.
// "biyo4" at width 12 gets seven spaces; an id at or over the width gets none.
std::string Padded(std::string_view id, std::size_t width) {
    std::string out(id);
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out;
}

// A missing resource throws and ends the program through main with exit code 1, while a table that
// reads as no value gives an empty SpecFile.
SpecFile BuiltInSpecs() {
    const auto text = SpecsResource("Selvano.Core.Specs.specs.json");
    if (!text) throw InvalidOperationError("specs.json gömülü değil");
    return CoreJson::Read<SpecFile>(*text).value_or(SpecFile{});
}

// The Turkish name if the preset has one, otherwise its id, so a list line is not left without a
// label.
std::string PresetName(const SpecPreset& preset) {
    if (preset.Names) {
        if (const std::string* tr = preset.Names->Find("tr")) return *tr;
    }
    return preset.Id;
}

// The stream is a parameter because the list goes to stdout as part of the help and to stderr
// after an unknown package id.
void ListPackages(std::ostream& out, const PackageCatalog& catalog) {
    out << "paketler (--package):\n";
    for (const PackageDef& p : catalog.Packages()) {
        out << "  " << Padded(p.Id, 12) << p.Name << " — " << catalog.Summary(p) << "\n";
    }
}

void ListSpecs(std::ostream& out) {
    const SpecFile file = BuiltInSpecs();
    out << "ölçüler (--spec):\n";
    // Either list may be absent from the file and then adds no lines. value_or returns a copy,
    // which the range-for keeps alive for the whole loop.
    for (const SpecPreset& p : file.Presets.value_or(std::vector<SpecPreset>{})) {
        out << "  " << Padded(p.Id, 18) << PresetName(p) << "\n";
    }
    for (const PhotoSpec& s : file.Specs.value_or(std::vector<PhotoSpec>{})) {
        out << "  " << Padded(s.Id, 18) << s.NameTr() << "\n";
    }
}

// The option defaults, the worker range and the exit codes are written out here by hand, so a
// change in CommandLine, Parse or ExitCode needs one here too. The packages and specs at the end
// are read from the built-in tables and follow them.
void Help(std::ostream& out, const PackageCatalog& catalog) {
    out << "selvano-isle: bir kareyi uçtan uca işler: yüz ölçümü, ana kopya, ölçü fotoğrafları,\n"
           "uyum raporları, tarif ve paketin baskı sayfası (PDF).\n"
           "\n"
           "kullanım: selvano-isle <fotoğraf> <çıktı klasörü> [seçenekler]\n"
           "\n"
           "seçenekler:\n"
           "  --package ID   paketin fotoğrafları ve sayfası (varsayılan: biyo4)\n"
           "  --spec ID      yalnız bu ölçünün fotoğrafı, sayfasız (tekrarlanabilir)\n"
           "  --workers N    iş parçacığı sayısı, 1–64 (varsayılan: 2–4)\n"
           "  --json         okunur özet yerine işlemin JSON özeti\n"
           "  -h, --help     bu yardım\n"
           "  (--package=ID biçimi de olur)\n"
           "\n"
           "çıkış kodları:\n"
           "  0  işlendi; fotoğraflar ve sayfa resmî baskıya uygun\n"
           "  1  işlenemedi (dosya yok, okunamadı ya da hata)\n"
           "  2  komut satırı hatası\n"
           "  3  işlendi, ama en az bir fotoğraf resmî baskıya uygun değil: o fotoğraf ve sayfa\n"
           "     \"_ONIZLEME\" adıyla, sayfa ÖNİZLEME işaretiyle yazıldı\n"
           "  4  fotoğrafta yüz bulunamadı\n"
           "\n"
           "Modeller SELVANO_MODELS klasöründen okunur; saç modeli (vitmatte-s) yoksa saç\n"
           "iyileştirmesi kapalı kalır.\n"
           "\n";
    ListPackages(out, catalog);
    out << "\n";
    ListSpecs(out);
}

// Parse ignores the returned code and reports failure with an empty optional; Run turns that into
// the same BadCommandLine.
int Usage(const std::string& problem) {
    std::cerr << "selvano-isle: " << problem << "\n"
              << "kullanım: selvano-isle <fotoğraf> <çıktı klasörü> [--package ID | --spec ID] [--workers N] "
                 "[--json]\n"
              << "ayrıntı: selvano-isle --help\n";
    return BadCommandLine;
}

// Nothing when the command line is wrong (the problem is already printed).
std::optional<CommandLine> Parse(int argc, char** argv) {
    // Options and the two paths may come in any order. A repeated --package or --workers replaces
    // the earlier value, while each --spec adds to the list.
    CommandLine cl;
    std::vector<std::string> plain;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            // Parsing goes on after the help flag, so "--help --foo" still fails on the unknown
            // option.
            cl.Help = true;
            continue;
        }
        if (a == "--json") {
            cl.Json = true;
            continue;
        }
        // A lone "-" counts as a path. A file whose name begins with a dash has to be given as
        // "./-x.jpg", since "--" is not an end-of-options mark here and is refused as unknown.
        if (!a.starts_with("-") || a == "-") {
            plain.push_back(a);
            continue;
        }
        std::optional<std::string> value;
        // Splits at the first '=' only: "--package=biyo4" gives "--package" and "biyo4", and a
        // later '=' stays in the value. The value is copied out before the name is cut short.
        if (const auto eq = a.find('='); eq != std::string::npos) {
            value = a.substr(eq + 1);
            a.resize(eq);
        }
        // Checked before a value is taken, so an unknown option is reported as unknown and not as
        // lacking a value. "--json=1" also ends here, because only the bare "--json" matched
        // above.
        if (a != "--package" && a != "--spec" && a != "--workers") {
            Usage("bilinmeyen seçenek: " + a);
            return std::nullopt;
        }
        if (!value) {
            if (i + 1 >= argc) {
                Usage(a + " bir değer ister");
                return std::nullopt;
            }
            // The next argument is taken whatever it looks like: "--package --json" asks for a
            // package called "--json".
            value = argv[++i];
        }
        if (value->empty()) {
            Usage(a + " boş olamaz");
            return std::nullopt;
        }
        if (a == "--package") {
            cl.PackageId = *value;
            cl.PackageGiven = true;
        } else if (a == "--spec") {
            cl.Specs.push_back(*value);
        } else {
            int n = 0;
            const char* end = value->data() + value->size();
            const auto [ptr, ec] = std::from_chars(value->data(), end, n);
            // The whole text must be a number in range. "4x" stops before the end, "99999999999"
            // overflows int and sets ec, "+4" is refused because from_chars takes no plus sign,
            // and 0 and 65 fall outside the limits.
            if (ec != std::errc{} || ptr != end || n < 1 || n > 64) {
                Usage("--workers 1 ile 64 arasında bir tam sayı ister: " + *value);
                return std::nullopt;
            }
            cl.Workers = n;
        }
    }
    // Comes before the path count and the conflict check, so --help works without any paths.
    if (cl.Help) return cl;
    if (plain.size() != 2) {
        // With three or more paths, the message names the first one too many.
        Usage(plain.size() < 2 ? "fotoğraf ve çıktı klasörü gerekli" : "fazla argüman: " + plain[2]);
        return std::nullopt;
    }
    if (cl.PackageGiven && !cl.Specs.empty()) {
        Usage("--package ile --spec birlikte kullanılmaz");
        return std::nullopt;
    }
    cl.Photo = plain[0];
    cl.OutDir = plain[1];
    return cl;
}

// A file that cannot be opened leaves the stream failed without end-of-file, and that throws. An
// empty file gives an empty vector.
std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (!in.good() && !in.eof()) throw IoError("okunamadı: " + path.string());
    return bytes;
}

// The sheet as written: its file, its layout's warnings, and whether it is a
// preview.
struct SheetOutcome {
    fs::path Pdf;
    std::string Summary;
    std::vector<std::string> Warnings;
    bool Preview = false;
};

// Needs result.Recipe to be set, as it is dereferenced unchecked; Run calls this only for an "ok"
// result that has one. The photos are read back from the folder the processor wrote, keyed by
// spec, and the layout asks for them by the same ids.
SheetOutcome WriteSheet(const PackageCatalog& catalog, const PackageDef& package, const ProcessResult& result,
                        const fs::path& folder) {
    // The sheet takes the photos as they were written, JPEG bytes and all.
    std::map<std::string, SheetImagePtr> photos;
    for (const OutputInfo& out : result.Recipe->Outputs) {
        // If two outputs share a spec, the later one replaces the earlier.
        photos[out.Spec] = SheetImage::FromJpeg(ReadBytes(folder / out.File));
    }
    std::set<std::string> blocked;
    for (const auto& [spec, report] : result.Reports) {
        // One refused spec is enough: with two specs in the package and one of them blocked, the
        // whole sheet becomes a preview.
        if (!report.PrintAllowed) blocked.insert(spec);
    }
    SheetOutcome outcome;
    outcome.Preview = !blocked.empty();
    const SheetLayout layout = catalog.Layout(package);
    outcome.Warnings = layout.Warnings;
    outcome.Summary = package.Name + " · " + catalog.Summary(package);

    const int dpi = 300;
    // Both lambdas capture locals by reference, so cells must not be used after this function
    // returns. photos.at throws if the layout wants a spec that has no output.
    const CellImageFn cells = SheetRenderer::CellImageCacheMulti(
        [&](const std::string& id) { return photos.at(id); },
        [&](const std::string& id) { return catalog.SizeOf(id); }, dpi);
    RenderOptions render;
    render.CutLines = true;
    render.Caption = outcome.Preview ? "ÖNİZLEME — resmî baskıya uygun değil · " + package.Name : package.Name;
    const std::string plainName = package.Id + ".pdf";
    const std::string previewName = package.Id + std::string(PreviewSuffix) + ".pdf";
    // Package "biyo4" gives "biyo4.pdf", or "biyo4_ONIZLEME.pdf" for a preview. The name uses the
    // catalog's id, not the casing typed on the command line.
    outcome.Pdf = folder / (outcome.Preview ? previewName : plainName);
    SheetRenderer::WritePdf(
        outcome.Pdf.string(), layout.Paper,
        // A blocked photo is a "_ONIZLEME" file that carries its mark already,
        // so every copy of it on the sheet shows the mark.
        [&](cairo_t* canvas) { SheetRenderer::Draw(canvas, layout, cells, render); },
        dpi, outcome.Preview ? package.Name + " (ÖNİZLEME)" : package.Name);
    // A sheet of an earlier run under the other name would tell the opposite.
    std::error_code ignored;
    // Runs only after the new sheet is written, so a failed write leaves the old one in place. A
    // missing file is the normal case, and the error code keeps a failed removal from ending the
    // run.
    fs::remove(folder / (outcome.Preview ? plainName : previewName), ignored);
    return outcome;
}

// An unknown verdict is shown as it came instead of being hidden.
std::string VerdictWord(std::string_view overall) {
    if (overall == "pass") return "geçti";
    if (overall == "warn") return "uyarılı";
    if (overall == "fail") return "kaldı";
    return std::string(overall);
}

std::string GateWord(std::string_view gate) {
    if (gate == "green") return "yeşil";
    if (gate == "yellow") return "sarı";
    if (gate == "red") return "kırmızı";
    return std::string(gate);
}

// Also used for runs that failed or found no face: each section checks for its own data and is
// left out when that is absent.
void PrintResult(std::ostream& out, const ProcessResult& result, const fs::path& folder,
                 const std::optional<SheetOutcome>& sheet, double totalMs) {
    const ProcessSummary& s = result.Summary;
    std::string source = s.Input;
    // The format and size are shown only when both width and height are present, for example
    // 4000×3000.
    if (s.SourcePx.size() == 2) {
        source += " (" + s.Format + ", " + std::to_string(s.SourcePx[0]) + "×" + std::to_string(s.SourcePx[1]) + ")";
    }
    if (s.Status == "ok") {
        out << "durum: işlendi · " << source << "\n";
    } else if (s.Status == "no-face") {
        out << "durum: yüz bulunamadı · " << source << "\n";
    } else {
        // Prints the error text, or the raw status if there is none.
        out << "durum: işlenemedi · " << s.Error.value_or(s.Status) << "\n";
    }

    if (result.Analysis && result.Analysis->HasFace()) {
        const FaceAnalysis& a = *result.Analysis;
        // HasFace is already true here, so the count is raised to at least 1 and the line cannot
        // say that 0 faces were found.
        out << "yüz: " << std::max(a.FaceCount, 1) << " algılandı · baş " << static_cast<long>(std::lround(s.HeadPx))
            << " px";
        if (s.Gate) out << " · çözünürlük " << GateWord(*s.Gate);
        out << " · çekim puanı " << Dec1(s.ShotScore);
        if (!s.ShotReasons.empty()) out << " (" << s.ShotReasons << ")";
        out << "\n";
    }
    // The analysis notes: a turn, a sheet, detections that were no face.
    if (result.Analysis) {
        for (const std::string& note : result.Analysis->Notes) out << "  not: " << note << "\n";
    }

    for (const auto& entry : s.Compliance) {
        const std::string& spec = entry.first;
        const auto found = result.Reports.find(spec);
        // The order follows the summary's compliance list; an entry without a full report is
        // skipped.
        if (found == result.Reports.end()) continue;
        const ComplianceReport& r = found->second;
        out << "ölçü " << r.Spec << " — " << r.SpecName << ": uyum " << VerdictWord(r.Overall) << " · resmî baskı "
            << (r.PrintAllowed ? "izinli" : "ENGELLİ (yalnız önizleme)") << "\n";
        // The items that made the verdict: the red ones of a failed report,
        // the yellow ones of a warned one.
        for (const ComplianceItem& item : r.Items) {
            // Under a failed verdict the warned items are left out as well, and the second test
            // keeps a passed report from listing everything it passed.
            if (item.Level != r.Overall || item.Level == "pass") continue;
            out << "  [" << ComplianceReport::Sym(item.Level) << "] " << item.Title << ": " << item.Detail << "\n";
        }
        if (fs::exists(folder / (spec + "_uyum.txt"))) {
            out << "  rapor: " << (folder / (spec + "_uyum.txt")).string() << "\n";
        }
    }
    if (s.Status == "ok") {
        for (const std::string& path : s.Outputs) {
            // The output list is filtered by extension, so anything other than a ".jpg" is not
            // announced as a photo.
            if (fs::path(path).extension() == ".jpg") out << "fotoğraf: " << path << "\n";
        }
    }
    if (sheet) {
        out << "sayfa: " << sheet->Pdf.string() << " (" << sheet->Summary << ")"
            << (sheet->Preview ? " — ÖNİZLEME, resmî baskı için kullanılmaz" : "") << "\n";
        for (const std::string& w : sheet->Warnings) out << "  uyarı: " << w << "\n";
    }
    // The first figure runs from before the processor is built until the sheet is written; the one
    // in brackets is the time the processor reported for itself.
    out << "süre: " << Seconds(totalMs) << " (işleme " << Seconds(s.TotalMs) << ")\n";
}

// Cheap checks come first: the command line, then the package or spec ids, then the photo's
// existence. The processor is built only when all of them pass. Exceptions are left to main.
int Run(int argc, char** argv) {
    const std::optional<CommandLine> parsed = Parse(argc, argv);
    if (!parsed) return BadCommandLine;
    const CommandLine& cl = *parsed;

    auto specs = std::make_shared<const SpecDb>(SpecDb::LoadEmbedded());
    const PackageCatalog catalog = PackageCatalog::Parse(PackageCatalog::DefaultJson(), specs);
    // Waits for the catalog because the help text lists its packages. This also means a built-in
    // table that fails to load stops --help.
    if (cl.Help) {
        Help(std::cout, catalog);
        return Printable;
    }

    // Stays null in a --spec run, and that is what skips the sheet later. Otherwise it points at
    // an element of the package list, which has to stay alive until WriteSheet returns.
    const PackageDef* package = nullptr;
    ProcessOptions options;
    if (cl.Specs.empty()) {
        const auto& packages = catalog.Packages();
        // Both sides are lowered, so "BIYO4" finds "biyo4". Spec ids below are looked up as typed.
        const auto found = std::find_if(packages.begin(), packages.end(),
                                        [&](const PackageDef& p) { return Lower(p.Id) == Lower(cl.PackageId); });
        if (found == packages.end()) {
            std::cerr << "selvano-isle: bilinmeyen paket: " << cl.PackageId << "\n";
            ListPackages(std::cerr, catalog);
            return BadCommandLine;
        }
        package = &*found;
        for (const PackageItemDef& item : package->Items) {
            // Each spec is processed once: items with specs A, B, A give the list A, B. The counts
            // are not lost, since the layout is made from the package itself.
            if (std::find(options.Specs.begin(), options.Specs.end(), item.Spec) == options.Specs.end())
                options.Specs.push_back(item.Spec);
        }
    } else {
        for (const std::string& id : cl.Specs) {
            const PhotoSpec* spec = nullptr;
            if (!specs->TryGet(id, spec)) {
                std::cerr << "selvano-isle: bilinmeyen ölçü: " << id << "\n";
                ListSpecs(std::cerr);
                return BadCommandLine;
            }
            // A repeated --spec is dropped in the same way, keeping the order of first mention.
            if (std::find(options.Specs.begin(), options.Specs.end(), id) == options.Specs.end())
                options.Specs.push_back(id);
        }
    }

    std::error_code ec;
    // The error_code form returns false instead of throwing when the path cannot be examined. A
    // directory is refused here too.
    if (!fs::is_regular_file(cl.Photo, ec)) {
        std::cerr << "selvano-isle: fotoğraf bulunamadı: " << cl.Photo.string() << "\n";
        return Failed;
    }

    const auto start = std::chrono::steady_clock::now();
    Processor processor(ModelStore(ModelStore::DefaultDirectory(), ModelManifest::LoadEmbedded()), cl.Workers);
    options.OutDir = cl.OutDir.string();
    // Hair refinement needs its own model; without the file the run keeps
    // the plain matte instead of failing.
    options.Matte = MatteOptions{};
    // Collected now but printed after the result, and only if processing succeeded.
    std::vector<std::string> notes;
    if (!fs::exists(processor.Pool().Store().PathOf("vitmatte-s"))) {
        options.Matte->HairPlusAuto = false;
        notes.push_back("vitmatte-s modeli yok, saç iyileştirmesi kapalıydı");
    }
    const ProcessResult result = processor.Process(cl.Photo.string(), nullptr, options);
    // WriteSheet and the printed report paths rely on this being the folder Process wrote to, so
    // both calls must be given the same output folder and photo path.
    const fs::path folder = Processor::WorkFolder(cl.OutDir.string(), cl.Photo.string());
    // The recipe is part of the condition because WriteSheet reads its outputs from there.
    const bool done = result.Summary.Status == "ok" && result.Recipe;

    std::optional<SheetOutcome> sheet;
    if (done && package) sheet = WriteSheet(catalog, *package, result, folder);
    const double totalMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    // In JSON mode stdout carries only the JSON document; the sheet path and the notes go to
    // stderr, so the output can be piped into a parser.
    if (cl.Json) {
        JsonWriter w(JsonWriter::Form{.Indented = true, .Text = JsonWriter::Letters::Utf8, .NamedNonFinite = true});
        JsonCodec<ProcessSummary>::Write(w, result.Summary);
        std::cout << w.Text() << "\n";
        if (sheet) std::cerr << "sayfa: " << sheet->Pdf.string() << "\n";
    } else {
        PrintResult(std::cout, result, folder, sheet, totalMs);
    }
    // Notes about the setup, not the result: only for a run that reached them.
    if (done) {
        std::ostream& out = cl.Json ? std::cerr : std::cout;
        for (const std::string& note : notes) out << "not: " << note << "\n";
    }

    // Tested before done, since a run without a face is not done either and would otherwise end as
    // 1 instead of 4.
    if (result.Summary.Status == "no-face") return NoFace;
    if (!done) return Failed;
    // Looks at the reports rather than at the sheet, so a --spec run, which has no sheet, can also
    // end with PreviewOnly.
    const bool blocked = std::any_of(result.Reports.begin(), result.Reports.end(),
                                     [](const auto& entry) { return !entry.second.PrintAllowed; });
    return blocked ? PreviewOnly : Printable;
}

}  // namespace
}  // namespace selvano

// Errors thrown while loading tables, building the processor, processing or writing the sheet end
// here as one line on stderr and exit code 1.
int main(int argc, char** argv) {
    try {
        return selvano::Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "selvano-isle: hata: " << e.what() << "\n";
        return selvano::Failed;
    }
}
