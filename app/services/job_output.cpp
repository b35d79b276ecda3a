// The job service's last step: the sheet, its preview and the output.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <system_error>

#include "app/services/job_service.h"
#include "app/services/log.h"
#include "app/services/tiff_writer.h"
#include "archive/atomic_file.h"
#include "archive/index/delivery_log.h"
#include "archive/job_state.h"
#include "core/base/errors.h"
#include "core/print/cups_backend.h"
#include "core/print/jpeg_dpi.h"
#include "core/print/paper.h"
#include "core/print/render_options.h"
#include "core/print/sheet_image.h"

namespace selvano {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// Missing text and text of nothing but whitespace both give nullopt, so the record holds either no
// value or one with clean ends. " Ali \n" has first 1 and last 3, so 3 characters are taken:
// "Ali". Whitespace inside the text stays.
std::optional<std::string> Trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto first = text->find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return std::nullopt;
    const auto last = text->find_last_not_of(" \t\r\n\f\v");
    return text->substr(first, last - first + 1);
}

// Shifts plain a to z by hand, so the result does not depend on the locale and the bytes of
// Turkish letters pass through unchanged.
std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace

SheetLayout JobService::Layout(const JobContext& job) const { return s_.Catalog()->Layout(job.Package); }

// The layout and both maps sit behind shared pointers that the callbacks copy, so the returned
// drawing refers to no local of this call and can be run after it has returned.
SheetDrawing JobService::Drawer(const JobContext& job, bool cutLines, bool caption, int dpi) const {
    const std::shared_ptr<const PackageCatalog> catalog = s_.Catalog();
    auto layout = std::make_shared<const SheetLayout>(catalog->Layout(job.Package));
    auto images = std::make_shared<std::map<std::string, SheetImagePtr>>();
    auto sizes = std::make_shared<std::map<std::string, PhotoSize>>();
    for (const PackageItemDef& item : job.Package.Items) {
        (*sizes)[item.Spec] = catalog->SizeOf(item.Spec);
        // Two items may name the same specification; its sheet image is made once and shared by
        // their cells.
        if (images->contains(item.Spec)) continue;
        const auto found = job.Images.find(item.Spec);
        (*images)[item.Spec] = found != job.Images.end()
                                   ? SheetImage::FromBitmap(found->second)
                                   : SheetImage::FromBitmap(Bitmap(10, 12, ColorType::Rgba8888, AlphaType::Premul));
    }
    const CellImageFn cells = SheetRenderer::CellImageCacheMulti(
        [images](const std::string& id) { return images->at(id); },
        [sizes](const std::string& id) { return sizes->at(id); }, dpi);
    RenderOptions options;
    options.Dpi = dpi;
    options.JpegQuality = 95;
    options.CutLineMm = 0.2;
    options.CutLines = cutLines;
    if (caption) options.Caption = "İş " + job.No;
    return [layout, cells, options](cairo_t* canvas) { SheetRenderer::Draw(canvas, *layout, cells, options); };
}

// The cells are prepared at 300 dpi whatever dpi is asked for, as Output does; dpi sets just the
// size of the preview bitmap.
Bitmap JobService::RenderPreview(const JobContext& job, bool cutLines, bool caption, int dpi) const {
    return SheetRenderer::RenderBitmap(Presets::PaperById(job.Package.Paper), Drawer(job, cutLines, caption, 300), dpi);
}

OutputResult JobService::Output(JobContext& job, OutputKind kind, const std::optional<std::string>& printer,
                                const std::optional<std::string>& customer, const std::optional<std::string>& phone,
                                bool cutLines, bool caption) {
    const auto start = Clock::now();
    // Fetched before anything is written: with no open index this throws, so no sheet is printed
    // that could not be recorded.
    const std::shared_ptr<JobArchive> archive = s_.Archive();
    const Paper& paper = Presets::PaperById(job.Package.Paper);
    // The PDF, the JPEG and the TIFF all come from this one drawing and so agree on cut lines and
    // caption.
    const SheetDrawing drawing = Drawer(job, cutLines, caption, 300);

    // The suffix keeps this folder apart from the one Process uses (the bare job number) and
    // removes whole, and from SaveEdits' "-duzelt".
    const std::string work = WorkFolder(job.No + "-baski");
    fs::create_directories(work);
    // Package "P1" on paper "A4" with 2 copies gives "P1_A4_2x". The output folder's file has the
    // job number in front of it.
    const std::string sheet = job.Package.Id + "_" + paper.Id + "_" + std::to_string(job.Copies) + "x";
    const std::string workPdf = (fs::path(work) / (sheet + ".pdf")).string();
    SheetRenderer::WritePdf(workPdf, paper, drawing, 300, "Selvano " + job.No);

    // Drops the entries of earlier sheets, so the record lists the one written now. This changes
    // the record in memory; the archive sees it with the Update below, after a successful output.
    std::erase_if(job.Tarif.Outputs, [](const JobOutput& o) { return o.Kind == "baski"; });
    const fs::path baski = fs::path(job.Folder) / "baski";
    fs::create_directories(baski);
    const std::string hash = AtomicFile::CopyVerified(workPdf, (baski / (sheet + ".pdf")).string());
    job.Tarif.Outputs.push_back({"baski/" + sheet + ".pdf", "baski", std::nullopt, hash});

    bool ok = true;
    std::string message;
    std::optional<std::string> file;
    if (kind == OutputKind::Print) {
        PrintJob request;
        request.Printer = printer.value_or("");
        request.File = workPdf;
        request.Paper = paper;
        request.Copies = job.Copies;
        request.Title = "Selvano " + job.No;
        // A refusal comes back as Ok false, not as an exception: it turns into the message and the
        // call goes on to the clean-up.
        const PrintResult printed = s_.Backend->Print(request);
        ok = printed.Ok;
        message = ok ? "İş " + job.No + " yazıcıya gönderildi: " + request.Printer + " · " +
                           (printed.Form ? printed.Form->Name : paper.Name) + " · " + std::to_string(job.Copies) +
                           " kâğıt"
                     : "Yazdırılamadı: " + CupsBackend::FailureText(printed.Detail);
    } else {
        const fs::path outDir = s_.OutputDir();
        fs::create_directories(outDir);
        const char* ext = kind == OutputKind::Pdf ? ".pdf" : kind == OutputKind::Jpeg ? ".jpg" : ".tif";
        const fs::path target = outDir / (job.No + "_" + sheet + ext);
        if (kind == OutputKind::Pdf) {
            AtomicFile::CopyVerified(workPdf, target.string());
        } else {
            // The sheet is drawn again as pixels at 300 dpi, and the same 300 is written into the
            // JPEG or TIFF, which keeps the file at 1:1 size.
            const Bitmap bitmap = SheetRenderer::RenderBitmap(paper, drawing, 300);
            if (kind == OutputKind::Jpeg)
                AtomicFile::WriteVerified(target.string(), JpegDpi::SetDensity(SheetImage::EncodeJpeg(bitmap, 95), 300));
            else
                TiffWriter::Write(target.string(), bitmap, 300);
        }
        // Set in this branch alone, so the result of a print carries no file path.
        file = target.string();
        message = "İş " + job.No + " dosyaya kaydedildi: " + target.filename().string() + " (1:1, 300 dpi) · " +
                  outDir.string();
    }

    // Waits until here because the print and the PDF copy read from the work folder. A folder that
    // cannot be removed must not fail an output that is already made, so the error is dropped.
    std::error_code ec;
    fs::remove_all(work, ec);

    if (ok) {
        job.Tarif.CustomerName = Trimmed(customer);
        job.Tarif.Phone = Trimmed(phone);
        // Resume takes the copy count from the record, so the count really used has to be stored
        // there.
        if (job.Tarif.Package) job.Tarif.Package->Copies = job.Copies;
        archive->Update(job.Tarif, job.Folder,
                        std::string(kind == OutputKind::Print ? JobState::Basildi : JobState::Dosyalandi), message);
        // The job is saved as done: what follows must not make the operator
        // print it again, so a failure is logged and named, never thrown.
        std::vector<std::string> warnings;
        // Runs one step and turns a std::exception into a warning that starts with the given text,
        // so the steps after it still run.
        const auto bestEffort = [&](const char* what, const std::function<void()>& step) {
            try {
                step();
            } catch (const std::exception& e) {
                warnings.push_back(std::string(what) + ": " + e.what());
                Log::Write("çıktı " + job.No + " uyarı: " + warnings.back());
            }
        };
        bestEffort("teslim kaydı yazılamadı", [&] {
            // The delivery entry is attached to an index row, so the row is looked up first; a
            // missing one is thrown here and ends as a warning.
            const std::optional<JobRow> row = archive->Get(job.No);
            if (!row) throw IoError("dizinde yok: " + job.No);
            DeliveryEntry entry;
            entry.Ts = TimeStamp::Now();
            entry.Kind = kind == OutputKind::Print ? "baski" : "dosya";
            // The middle part is the printer's name for a print and the output kind in capitals
            // for a file.
            entry.Detail = job.Package.Name + " · " +
                           (kind == OutputKind::Print ? printer.value_or("") : Upper(ToString(kind))) + " · " +
                           std::to_string(job.Copies) + " kâğıt";
            entry.Status = "tamam";
            archive->AddDelivery(*row, entry);
        });
        if (s_.Nudge) s_.Nudge();
        if (s_.LanCommitted) {
            bestEffort("iç ağa duyurulamadı", [&] {
                const std::optional<ArchiveIdentity> identity = archive->Identity();
                s_.LanCommitted(job.No, JobArchive::RelFolder(job.Tarif),
                                identity ? std::optional<std::string>(identity->Id) : std::nullopt);
            });
        }
        // Added after the Update, so the warnings show in the returned message and the log but not
        // in the text given to the archive.
        for (const std::string& w : warnings) message += " · uyarı: " + w;
    }

    // Measured on the steady clock, so a change of the system time does not distort it; printing
    // and the best-effort steps are included.
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    Log::Write("çıktı " + job.No + " " + ToString(kind) + ": " + message + " (" + std::to_string(std::llround(ms)) +
               " ms)");
    return OutputResult{ok, message, file, ms};
}

}  // namespace selvano
