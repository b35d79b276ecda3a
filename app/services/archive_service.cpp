/*
 * Works on jobs already in the archive: makes their thumbnails, gathers their records, opens their
 * folders, and produces reprints and delivery pictures. Detail is the common starting point, since
 * Prepare and PrepareDigital take the folder, tarif and recipe from it. Reprint runs Prepare,
 * renders a PDF in a work folder, copies it to baski, prints or saves it, and then records the
 * outcome. Whatever has to be composed again comes from ana.png together with the geometry in
 * ana.tarif.json. Pictures and sheets kept in the job folder are written through AtomicFile, after
 * the job number has passed SafeJobNo.
 */
#include "app/services/archive_service.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/services/fmt.h"
#include "app/services/log.h"
#include "archive/atomic_file.h"
#include "archive/file_bytes.h"
#include "archive/job_number.h"
#include "core/base/errors.h"
#include "core/compose/composer.h"
#include "core/compose/compliance_report.h"
#include "core/import/importer.h"
#include "core/json/core_json.h"
#include "core/master/master_image.h"
#include "core/print/cups_backend.h"
#include "core/print/cubic_resampler.h"
#include "core/print/paper.h"
#include "core/print/sheet_image.h"

// posix_spawnp takes the child's environment as an argument; passing environ hands the opener this
// process's own variables, among them the display settings it needs.
extern char** environ;

namespace selvano {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kBlocked = "Bu işte resmî baskı engelliydi (çözünürlük yetersiz).";

// The error_code overload turns a failed lookup, such as a denied folder, into false instead of an
// exception.
bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Gives none for a file that fails with an Error, so callers can fall back to another source. The
// orientation the loader reports is not passed on.
std::optional<Bitmap> TryDecode(const fs::path& file) {
    try {
        int orientation = 1;
        return Importer::LoadBitmap(file.string(), orientation);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The photo's compliance report from cikti/<spec>_uyum.json; none when
// there is none. An unreadable report counts as none.
std::optional<ComplianceReport> ReadReport(const fs::path& cikti, const std::string& spec) {
    try {
        const auto text = ReadFileBytes((cikti / (spec + "_uyum.json")).string());
        if (!text) return std::nullopt;
        return CoreJson::Read<ComplianceReport>(*text);
    } catch (const std::exception&) {
        // Prepare then decides by the files alone: a preview on file blocks the photo, and without
        // one the plain JPEG is accepted.
        return std::nullopt;
    }
}

// A size that cannot be read becomes 0, so a DigitalFile with 0 bytes may also mean that the
// lookup failed.
std::int64_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

// Ensures that the name adds exactly one level below its parent: separators and the two dot names
// would lead elsewhere, an empty name would add no level, and a NUL would cut the path short in
// system calls.
void CheckPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw ArgumentError("geçersiz klasör adı: " + name);
}

}  // namespace

bool ArchiveService::SafeJobNo(const std::string& jobNo) { return JobNumber::IsCanonical(jobNo); }

// Expects four bytes per pixel with alpha last. The three colour channels are treated alike, so
// their order is kept and the result carries the same colour type.
Bitmap ArchiveService::OnWhite(Bitmap bitmap) {
    Bitmap out(bitmap.Width, bitmap.Height, bitmap.Color, AlphaType::Opaque);
    const bool premul = bitmap.Alpha == AlphaType::Premul;
    for (int y = 0; y < bitmap.Height; ++y) {
        const std::uint8_t* s = bitmap.Row(y);
        std::uint8_t* d = out.Row(y);
        for (int x = 0; x < bitmap.Width; ++x, s += 4, d += 4) {
            const int a = bitmap.Alpha == AlphaType::Opaque ? 255 : s[3];
            for (int c = 0; c < 3; ++c) {
                // Premultiplied colour only needs the white share added: 100 at alpha 128 gives
                // 100 + 127 = 227. Straight colour is weighted first, with 127 added for rounding:
                // 200 at alpha 128 gives (25600 + 32385 + 127) / 255 = 227.
                const int v = premul ? s[c] + (255 - a) : (s[c] * a + 255 * (255 - a) + 127) / 255;
                // A premultiplied channel larger than its alpha would pass 255 and wrap in the
                // cast: 200 at alpha 100 gives 355, which becomes 255.
                d[c] = static_cast<std::uint8_t>(std::min(v, 255));
            }
            d[3] = 255;
        }
    }
    return out;
}

// Tries the cached picture first, then the first JPEG in cikti, then the master. The number is
// checked before anything else because it becomes the cache file's name.
std::optional<Bitmap> ArchiveService::Thumbnail(const JobRow& row) const {
    if (!SafeJobNo(row.JobNo)) {
        Log::Write("küçük resim: geçersiz iş numarası atlandı: " + row.JobNo);
        return std::nullopt;
    }
    const fs::path cacheDir = fs::path(s_.SettingsDir) / "kucuk";
    const fs::path cache = cacheDir / (row.JobNo + ".jpg");
    try {
        std::error_code ec;
        const auto written = fs::last_write_time(cache, ec);
        // The cache counts as current up to five seconds before the row's update time: one written
        // at 12:00:00 serves a row updated at 12:00:05, but not one updated at 12:00:06.
        if (!ec && std::chrono::file_clock::to_sys(written) >= row.Updated.Utc - std::chrono::seconds(5)) {
            // A current cache file that does not decode falls through and is built again.
            if (auto cached = TryDecode(cache)) return cached;
        }
        const std::optional<std::string> folder = A()->FolderPath(row);
        // Without a job folder there is nothing to rebuild from, so even an outdated cached
        // picture is returned.
        if (!folder) return Exists(cache) ? TryDecode(cache) : std::nullopt;

        std::optional<fs::path> source;
        std::vector<fs::path> jpegs;
        const fs::path cikti = fs::path(*folder) / "cikti";
        if (fs::is_directory(cikti, ec)) {
            for (const auto& entry : fs::directory_iterator(cikti)) {
                const std::string name = entry.path().filename().string();
                if (name.size() > 4 && name.ends_with(".jpg") && entry.is_regular_file(ec)) jpegs.push_back(entry.path());
            }
        }
        // Directory order is unspecified, so sorting makes the choice repeatable. It also puts a
        // photo before its own preview, because '.' sorts before '_': x.jpg comes ahead of
        // x_ONIZLEME.jpg.
        std::sort(jpegs.begin(), jpegs.end());
        if (!jpegs.empty())
            source = jpegs.front();
        else if (Exists(fs::path(*folder) / "ana.png"))
            source = fs::path(*folder) / "ana.png";
        if (!source) return std::nullopt;

        std::optional<Bitmap> picture = TryDecode(*source);
        if (!picture) return std::nullopt;
        // The master has transparency; the cubic resampler gives opaque
        // pixels, so the flattening comes first.
        if (source->extension() == ".png") picture = OnWhite(std::move(*picture));
        // The longer side becomes 240 in both directions: 600x800 has scale 0.3 and gives 180x240,
        // while 120x160 has scale 1.5 and is enlarged to the same size.
        const double scale = static_cast<double>(ThumbnailSide) / std::max(picture->Width, picture->Height);
        // Truncation could take the short side of a very narrow picture to 0, so each side keeps
        // at least one pixel.
        const int w = std::max(1, static_cast<int>(picture->Width * scale));
        const int h = std::max(1, static_cast<int>(picture->Height * scale));
        Bitmap thumb = CubicResampler::Mitchell(*picture, 0, 0, static_cast<float>(picture->Width),
                                                static_cast<float>(picture->Height), w, h);
        fs::create_directories(cacheDir);
        // Mode 0600 leaves the cached portrait readable by the owning account only. An IoError
        // here ends in the handler below, so the finished thumbnail is not returned either.
        AtomicFile::WriteAllBytes(cache.string(), SheetImage::EncodeJpeg(thumb, 85), 0600);
        return thumb;
    } catch (const IoError&) {
        return std::nullopt;
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
}

// Collects what can be read and leaves the rest empty. Callers must check Folder, Tarif and Recipe
// before using them.
JobDetail ArchiveService::Detail(const JobRow& row) const {
    const std::shared_ptr<JobArchive> archive = A();
    JobDetail d;
    d.Row = row;
    d.Folder = archive->FolderPath(row);
    if (d.Folder) {
        // The tarif and the recipe have separate handlers, so a damaged tarif does not keep the
        // recipe from loading.
        try {
            d.Tarif = JobTarif::Load(*d.Folder).Record;
        } catch (const IoError&) {
        } catch (const InvalidDataError&) {
        } catch (const JsonFormatError&) {
        }
        try {
            if (const auto text = ReadFileBytes((fs::path(*d.Folder) / "ana.tarif.json").string()))
                d.Recipe = Recipe::FromJson(*text);
        } catch (const IoError&) {
        } catch (const InvalidDataError&) {
        } catch (const JsonFormatError&) {
        } catch (const NotSupportedError&) {
        }
        d.Deliveries = DeliveryLog::Read(*d.Folder);
    }
    // Events come from the index by job number, so they are filled in even when the job folder is
    // not found.
    d.Events = archive->Events(row.JobNo, 30);
    return d;
}

void ArchiveService::OpenFolder(const std::string& path) {
    // Detached through a short-lived middle child, so the opener never
    // becomes a zombie of this process.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as its input the opener cannot read from the terminal this process was
    // started in.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own keeps terminal signals, such as an interrupt from the keyboard, from
    // reaching the opener along with this process.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::string program = "xdg-open";
    // argv needs writable characters, hence the copy. The path travels as one argument without a
    // shell, so spaces and quotes in it need no escaping.
    std::string argument = path;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself and does not report through errno, so rc is
    // what strerror must get.
    if (rc != 0) {
        Log::Write(std::string("klasör açılamadı: ") + std::strerror(rc));
        return;
    }
    // An ended child stays a zombie until its parent waits for it, and that wait can last as long
    // as the opener runs. A detached thread takes it over and repeats it when a signal interrupts
    // it.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Builds the job with one image for each distinct spec of the package, or throws. Photos that had
// to be cut again are already stored in cikti by then, but their records exist only in the
// returned Tarif; Reprint carries them into the archive.
JobContext ArchiveService::Prepare(const JobRow& row, const PackageDef& package, std::int32_t copies) const {
    if (!SafeJobNo(row.JobNo)) throw InvalidDataError("geçersiz iş numarası: " + row.JobNo);
    const JobDetail detail = Detail(row);
    // A tarif that could not be parsed ends here as well, because Detail leaves it empty just like
    // an absent one.
    if (!detail.Folder || !detail.Tarif) throw IoError("iş klasörü bulunamadı: " + row.Folder);

    JobContext job;
    job.No = row.JobNo;
    job.Parent = row.ParentJobNo;
    job.Tarif = *detail.Tarif;
    job.Folder = *detail.Folder;
    job.Package = package;
    job.Copies = copies;
    if (!job.Tarif.Frames.empty()) {
        job.SourcePath = (fs::path(job.Folder) / job.Tarif.Frames.front().File).string();
        job.SourceName = fs::path(job.SourcePath).filename().string();
    }

    const std::shared_ptr<const SpecDb> specs = s_.Specs();
    const fs::path cikti = fs::path(job.Folder) / "cikti";
    // Loaded by the first spec that needs a new cut and then shared by the later ones; a job whose
    // photos are all on file never decodes it.
    std::optional<MasterImage> master;
    for (const std::string& spec : JobService::DistinctSpecs(package)) {
        // The photo on file counts only when its current report allows
        // official printing: a later run may have turned an allowed photo
        // into a preview and left the old file behind.
        const std::optional<ComplianceReport> report = ReadReport(cikti, spec);
        if (report && !report->PrintAllowed) throw InvalidOperationError(kBlocked);
        const fs::path plain = cikti / (spec + ".jpg");
        const bool previewOnFile = Exists(cikti / (spec + "_ONIZLEME.jpg"));
        // With no report to settle the matter, a preview on file is taken as a sign that the photo
        // was blocked, even if a plain JPEG lies beside it.
        if (!report && previewOnFile) throw InvalidOperationError(kBlocked);
        if (Exists(plain)) {
            // A JPEG that does not decode is not fatal: the code below cuts the photo again and
            // overwrites it.
            if (auto image = TryDecode(plain)) {
                job.Images[spec] = std::move(*image);
                continue;
            }
        }
        // Reached when the report allows printing but no usable plain JPEG exists. A preview still
        // on file refuses the job here, before a new cut is made.
        if (previewOnFile) throw InvalidOperationError(kBlocked);

        const PhotoSpec& photoSpec = specs->Get(spec);
        if (!detail.Recipe) throw IoError("ana kopya tarifi yok (ana.tarif.json)");
        const auto& gate = detail.Recipe->Analysis.Gate;
        // The resolution gate applies to biometric specs only; other photos are cut from the same
        // master even at level red.
        if (photoSpec.Biometric && gate && gate->Level == "red")
            throw InvalidOperationError(photoSpec.NameTr() + ": kaynak çözünürlüğü resmî baskıya yetmiyor (KIRMIZI kapı).");
        if (!master) master = MasterImage::LoadPng((fs::path(job.Folder) / "ana.png").string());
        ComposeResult composed = Composer::Compose(*master, detail.Recipe->Geometry, photoSpec);
        const std::optional<std::int32_t> maxKb = photoSpec.Digital ? photoSpec.Digital->MaxKb : std::nullopt;
        fs::create_directories(cikti);
        const std::string hash =
            AtomicFile::WriteVerified(plain.string(), Composer::EncodeJpeg(composed.Image, composed.Dpi, 95, maxKb));
        // The path is stored relative to the job folder. Reprint compares this File string later
        // to avoid listing an output twice, so its form must stay the same.
        job.Tarif.Outputs.push_back({"cikti/" + spec + ".jpg", "cikti", spec, hash});
        Log::Write("tekrar baskı " + job.No + ": " + spec + " ana kopyadan kırpıldı (baş " +
                   Fmt::Dec(composed.HeadMm, 1) + " mm)");
        // Moves the pixels out, so it has to follow the encoding. This run draws the composed
        // image itself, while later runs decode the stored JPEG.
        job.Images[spec] = std::move(composed.Image);
    }
    return job;
}

// Prepare runs before any sheet or record is made, so a refused photo leaves no delivery entry. A
// failed print, by contrast, returns normally with Ok false and is recorded.
OutputResult ArchiveService::Reprint(const JobRow& row, const PackageDef& package, std::int32_t copies, bool toFile,
                                     const std::optional<std::string>& printer) const {
    const auto start = Clock::now();
    const JobContext job = Prepare(row, package, copies);
    const std::shared_ptr<JobArchive> archive = A();
    const Paper& paper = Presets::PaperById(package.Paper);
    const SheetDrawing drawing = jobs_.Drawer(job, true, true, 300);

    const std::string work = jobs_.WorkFolder(job.No + "-tekrar");
    fs::create_directories(work);
    // The time stamp sets repeated reprints of the same package, paper and count apart. The same
    // name serves the work file, the archived copy and the saved file.
    const std::string name = package.Id + "_" + paper.Id + "_" + std::to_string(copies) + "x_tekrar-" +
                             TimeStamp::FileStamp();
    const std::string workPdf = (fs::path(work) / (name + ".pdf")).string();
    SheetRenderer::WritePdf(workPdf, paper, drawing, 300, "Selvano " + job.No);
    fs::create_directories(fs::path(job.Folder) / "baski");
    // The sheet is archived before it is printed, so the PDF stays in baski even when the printer
    // refuses it; only a success lists it in the record.
    const std::string hash = AtomicFile::CopyVerified(workPdf, (fs::path(job.Folder) / "baski" / (name + ".pdf")).string());

    bool ok = true;
    std::string message;
    if (toFile) {
        const fs::path outDir = s_.OutputDir();
        fs::create_directories(outDir);
        const fs::path target = outDir / (job.No + "_" + name + ".pdf");
        AtomicFile::CopyVerified(workPdf, target.string());
        message = "İş " + job.No + " tekrar baskı PDF'i kaydedildi: " + target.filename().string();
    } else {
        PrintJob request;
        request.Printer = printer.value_or("");
        request.File = workPdf;
        request.Paper = paper;
        request.Copies = copies;
        request.Title = "Selvano " + job.No + " (tekrar)";
        const PrintResult printed = s_.Backend->Print(request);
        ok = printed.Ok;
        message = ok ? "İş " + job.No + " tekrar basıldı: " + request.Printer + " · " + std::to_string(copies) + " kâğıt"
                     : "Yazdırılamadı: " + CupsBackend::FailureText(printed.Detail);
    }
    std::error_code ec;
    // The print request names a PDF in this folder, so removal waits until Print has returned. The
    // error code is ignored because leftover work files must not fail a finished job.
    fs::remove_all(work, ec);

    DeliveryEntry entry;
    entry.Ts = TimeStamp::Now();
    entry.Kind = "tekrar-baski";
    entry.Detail = package.Name + " · " + (toFile ? std::string("PDF") : printer.value_or("")) + " · " +
                   std::to_string(copies) + " kâğıt";
    entry.Status = ok ? "tamam" : "hata";
    // Logged for both outcomes, with "tamam" or "hata" as the status, so failed attempts show up
    // in the job's deliveries too.
    archive->AddDelivery(row, entry);

    if (ok) {
        // The callback edits the record the archive hands it, not the copy Prepare loaded, and
        // adds just the new sheet and the photos cut on the way.
        archive->AddEvent(row, "baskı dosyası: baski/" + name + ".pdf", [&](JobTarif& record, const std::string&) {
            record.Outputs.push_back({"baski/" + name + ".pdf", "baski", std::nullopt, hash});
            for (const JobOutput& o : job.Tarif.Outputs) {
                if (o.Kind != "cikti") continue;
                // File is the key: an output the record already lists is left as it stands, and
                // only new cikti entries are appended.
                const bool listed = std::any_of(record.Outputs.begin(), record.Outputs.end(),
                                                [&](const JobOutput& r) { return r.File == o.File; });
                if (!listed) record.Outputs.push_back(o);
            }
        });
        if (s_.Nudge) s_.Nudge();
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    Log::Write("tekrar baskı " + job.No + " " + (toFile ? "True" : "False") + ": " + message + " (" +
               std::to_string(std::llround(ms)) + " ms)");
    return OutputResult{ok, message, std::nullopt, ms};
}

// Super delivers the whole master, uncropped; Hq and Standard deliver a crop composed for the
// spec. withPng has an effect for Super only.
std::vector<DigitalFile> ArchiveService::PrepareDigital(const JobRow& row, const std::string& spec,
                                                        DigitalQuality quality, bool withPng,
                                                        const std::string& subFolder) const {
    if (!SafeJobNo(row.JobNo)) throw InvalidDataError("geçersiz iş numarası: " + row.JobNo);
    // Must come before the folder is created, because subFolder becomes part of the path.
    CheckPlainName(subFolder);
    const JobDetail detail = Detail(row);
    if (!detail.Folder || !detail.Recipe) throw IoError("ana kopya bulunamadı");
    const fs::path folder = *detail.Folder;
    const MasterImage master = MasterImage::LoadPng((folder / "ana.png").string());
    const fs::path out = folder / "dijital" / subFolder;
    fs::create_directories(out);
    const PhotoSpec& photoSpec = s_.Specs()->Get(spec);

    std::vector<DigitalFile> files;
    // Reads the size from disk, so it may be called only after the file has been written.
    const auto add = [&](std::string label, const fs::path& path, int w, int h) {
        files.push_back({std::move(label), path.string(), w, h, FileSize(path.string())});
    };
    if (quality == DigitalQuality::Super) {
        const Rgb& rgb = master.Rgb();
        Rgb flat(rgb.Width, rgb.Height);
        const std::size_t n = static_cast<std::size_t>(rgb.Width) * rgb.Height;
        for (std::size_t i = 0; i < n; ++i) {
            const float a = master.Alpha()[i];
            // Blends straight colour over white, which is 1 on this scale: colour 0.4 at alpha
            // 0.25 gives 0.1 + 0.75 = 0.85.
            flat.R[i] = a * rgb.R[i] + (1 - a);
            flat.G[i] = a * rgb.G[i] + (1 - a);
            flat.B[i] = a * rgb.B[i] + (1 - a);
        }
        const fs::path jpeg = out / (row.JobNo + "_bel-ustu.jpg");
        AtomicFile::WriteVerified(jpeg.string(), Composer::EncodeJpeg(flat.ToBitmap(), 300, 98));
        add("Süper · bel üstü", jpeg, rgb.Width, rgb.Height);
        if (withPng) {
            const fs::path png = out / (row.JobNo + "_seffaf.png");
            // The transparent picture is the master file itself, copied without encoding it again.
            AtomicFile::CopyVerified((folder / "ana.png").string(), png.string());
            add("Süper · transparan PNG", png, rgb.Width, rgb.Height);
        }
        return files;
    }
    const bool hq = quality == DigitalQuality::Hq;
    std::optional<ComposeOptions> options;
    // A Standard picture whose spec gives a positive digital pixel width uses the default options;
    // Hq, and specs without such a width, get the explicit settings below.
    if (hq || !(photoSpec.Digital && photoSpec.Digital->WPx.value_or(0) > 0)) {
        ComposeOptions o;
        o.Dpi = hq ? 600 : 300;
        o.TopMarginShare = 0.38;
        o.OutputSharpen = 0.25;
        o.JpegQuality = 95;
        options = o;
    }
    const ComposeResult composed = Composer::Compose(master, detail.Recipe->Geometry, photoSpec, options.value_or(ComposeOptions{}));
    // The spec's file size limit holds for Standard only. Hq is encoded without one, so its file
    // may exceed what the spec's digital form accepts.
    const std::optional<std::int32_t> maxKb =
        !hq && photoSpec.Digital ? photoSpec.Digital->MaxKb : std::nullopt;
    const fs::path jpeg = out / (row.JobNo + "_" + spec + "_" + (hq ? "hq" : "standart") + ".jpg");
    AtomicFile::WriteVerified(jpeg.string(), Composer::EncodeJpeg(composed.Image, composed.Dpi, hq ? 95 : 90, maxKb));
    add((hq ? "HQ · " : "Standart · ") + photoSpec.NameTr(), jpeg, composed.Image.Width, composed.Image.Height);
    return files;
}

}  // namespace selvano
