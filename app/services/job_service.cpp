/*
 * Carries a photo job from its source frame to checked photos on disk, keeping the job folder, its
 * record and the archive index in step. Open creates the job and copies the frame in, Process runs
 * the engine in a work folder and copies its results over, and SaveEdits rewrites those files from
 * the edited images. The JobContext links them: Process fills Result, Images and Reports, and
 * SaveEdits needs all three. Files are written first and listed with their hashes in the record,
 * and the archive update follows, so a failure on the way leaves the archive at its earlier state.
 * Resume rebuilds a context from the folder, and Cancel ends a job.
 */
#include "app/services/job_service.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "app/services/fmt.h"
#include "app/services/import_session.h"
#include "app/services/log.h"
#include "archive/atomic_file.h"
#include "archive/index/sqlite_db.h"
#include "archive/job_state.h"
#include "core/base/errors.h"
#include "core/compose/composer.h"
#include "core/import/importer.h"
#include "core/print/preview_mark.h"
#include "core/base/regular_file.h"

namespace selvano {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string WholeMs(double ms) { return std::to_string(std::llround(ms)); }

// The kinds that Process and SaveEdits write anew. "baski" is not among them, so the entry of a
// printed sheet outlives both.
bool IsPhotoOrReport(const JobOutput& o) { return o.Kind == "ana" || o.Kind == "cikti" || o.Kind == "uyum"; }

// The length is compared first: without that, a text shorter than the tail would wrap the unsigned
// subtraction.
bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string ReadAll(const std::string& path) { return *RegularFile::Read(path, false); }

// A folder that does not exist is no error for remove_all, so callers need not check for it. A
// real failure throws, because files left behind could be mixed with those of a later run.
void RemoveTree(const std::string& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) throw IoError("klasör silinemedi: " + folder + ": " + ec.message());
}

// An id the store does not know and a path that cannot be examined both count as absent, so the
// caller goes on without the model instead of failing the job.
bool ModelFileExists(const OrtPool& pool, std::string_view id) {
    try {
        std::error_code ec;
        return fs::exists(pool.Store().PathOf(id), ec);
    } catch (const KeyNotFoundError&) {
        return false;
    }
}

// The settings shared by all job runs; just the specifications, the folder and HairPlusAuto come
// from the caller. HairPlus itself is off, which leaves the choice to the automatic switch.
ProcessOptions JobProcessOptions(const std::vector<std::string>& specs, const std::string& outDir, bool hairPlusAuto) {
    ProcessOptions o;
    o.Specs = specs;
    o.OutDir = outDir;
    MatteOptions m;
    m.Mode = MatteMode::Default;
    m.HairPlus = false;
    m.RefineMaxSide = 1600;
    m.BandFrac = 0.015f;
    m.GfEps = 0.0001f;
    m.GfContrastTau = 0.002f;
    m.HairPlusMaxSide = 1200;
    m.HairPlusCell = 32;
    m.HairPlusCellTv = 0.7f;
    m.HairPlusMinMass = 6;
    m.HairPlusMargin = 32;
    m.HairPlusTile = 640;
    m.HairPlusMaxTiles = 3;
    m.HairPlusMaxPixels = 409600;
    m.HairPlusMinSide = 900;
    m.HairPlusAutoFrizz = 10;
    m.HairPlusAuto = hairPlusAuto;
    o.Matte = m;
    o.MasterMaxHeadPx = 900;
    o.MasterTopHeads = 0.3;
    o.MasterBottomHeads = 1.6;
    o.MasterWidthHeads = 2.4;
    o.WriteMaster = true;
    o.WriteOutputs = true;
    o.AllowRedGate = false;
    o.AutoOrient = true;
    o.KeepEditBase = true;
    return o;
}

// Where the source frame can be copied from, in order: the card while its
// file is there, then the bytes the import session kept of it (the card
// pulled, or pulled during the copy). Throws when there is neither.
std::vector<std::string> SourceFiles(const std::string& sourcePath, const std::string& name, const FrameStore* kept) {
    std::vector<std::string> from;
    std::error_code ec;
    // With the error code, a card that cannot be read counts as gone instead of throwing, and the
    // kept copy gets its turn.
    if (fs::exists(sourcePath, ec)) from.push_back(sourcePath);
    if (const std::optional<std::string> copy = kept ? kept->Find(sourcePath) : std::nullopt) from.push_back(*copy);
    if (from.empty()) {
        // The reason is added to the message when the session knows one; without a session the
        // text just says that the frame is gone.
        const std::optional<std::string> why = kept ? kept->WhyNot(sourcePath) : std::nullopt;
        throw IoError("kaynak kare " + name + " artık kartta yok" +
                      (why ? " ve kart takılıyken saklanamadı (" + *why + ")" : std::string()) +
                      "; kartı yeniden takıp kareyi yeniden seçin");
    }
    return from;
}

// Copies the first of from that copies whole to target; the copy's hash.
std::string CopySource(const std::vector<std::string>& from, const std::string& name, const std::string& target) {
    // The loop has no end test because each round returns, throws or moves on, and from must not
    // be empty, which SourceFiles ensures. With two sources a failed copy at i = 0 goes on to i =
    // 1; a failure there finds 2 < 2 false and throws.
    for (std::size_t i = 0;; ++i) {
        std::string hash, again;
        try {
            hash = AtomicFile::CopyVerified(from[i], target);
            // Reads the source a second time to compare it with what was copied. It stands inside
            // the try, so a card pulled between the two reads also leads to the next source.
            again = AtomicFile::Sha256File(from[i]);
        } catch (const IoError& e) {
            if (i + 1 < from.size()) continue;
            throw IoError(std::string("kaynak kare iş klasörüne kopyalanamadı: ") + e.what());
        }
        // A frame still being written (a card that is copied to the hot
        // folder) gives a copy that is whole but belongs to no finished file.
        if (again != hash) {
            // A source that changed is not retried from the next one. The copy is removed as far
            // as possible, and an error in doing so must not hide the real cause.
            std::error_code removed;
            fs::remove(target, removed);
            throw IoError("kaynak kopyalanırken değişti: " + name);
        }
        return hash;
    }
}

// The photo file name a report asks for.
std::string PhotoName(const std::string& spec, bool printAllowed) {
    // Specification "tr" gives "tr.jpg" when printing is allowed and "tr_ONIZLEME.jpg" when not.
    // RemoveOtherName turns one form into the other and Resume looks for both, so the three must
    // change together.
    return spec + (printAllowed ? ".jpg" : "_ONIZLEME.jpg");
}

}  // namespace

// The set just tells whether an id was seen, while the vector keeps the order: items a, b, a give
// a, b.
std::vector<std::string> JobService::DistinctSpecs(const PackageDef& package) {
    std::vector<std::string> ids;
    std::set<std::string> seen;
    for (const PackageItemDef& item : package.Items)
        if (seen.insert(item.Spec).second) ids.push_back(item.Spec);
    return ids;
}

// Items are copied one for one, repeats included. The rotation and gap of the definition are not
// carried over, which is why Resume has to fill them in for a package the catalog no longer has.
JobPackage JobService::ToJobPackage(const PackageDef& package, std::int32_t copies) {
    JobPackage p;
    p.Id = package.Id;
    p.Name = package.Name;
    p.Paper = package.Paper;
    p.Copies = copies;
    for (const PackageItemDef& item : package.Items) p.Items.push_back({item.Spec, item.Count});
    return p;
}

std::string JobService::WorkFolder(const std::string& name) const {
    return (fs::path(s_.SettingsDir) / "calisma" / name).string();
}

// The longer ending is tested first, since a "_ONIZLEME.jpg" name also ends in ".jpg". It has 13
// characters: "tr_ONIZLEME.jpg" is cut to "tr" and gives "tr.jpg". In the other direction 4
// characters are cut. A name with neither ending has no counterpart and nothing is removed.
void JobService::RemoveOtherName(const std::string& folder, const std::string& written) {
    std::string other;
    if (EndsWith(written, "_ONIZLEME.jpg"))
        other = written.substr(0, written.size() - 13) + ".jpg";
    else if (EndsWith(written, ".jpg"))
        other = written.substr(0, written.size() - 4) + "_ONIZLEME.jpg";
    else
        return;
    std::error_code ec;
    // remove returns false without an error when there is no such file. The directory is synced
    // just after a real removal, so that the old photo does not come back after a crash.
    if (fs::remove(fs::path(folder) / other, ec)) AtomicFile::FsyncDirectory(folder);
    if (ec) throw IoError("eski fotoğraf silinemedi: " + other + ": " + ec.message());
}

JobContext JobService::Open(const PackageDef& package, std::int32_t copies, const std::string& sourcePath,
                            const std::optional<std::string>& parent, std::optional<std::int32_t> personIndex,
                            const FrameStore* kept) {
    // A frame that is gone takes no number.
    const std::vector<std::string> from =
        SourceFiles(sourcePath, fs::path(sourcePath).filename().string(), kept);
    // A child job needs both the parent and the person index: parent "12" with index 2 becomes
    // "12-2" and reserves nothing. With one of them missing the job takes a number of its own.
    const bool ownNumber = !(parent && personIndex);
    const std::string no = ownNumber ? s_.ReserveNumber().ToString() : *parent + "-" + std::to_string(*personIndex);
    std::shared_ptr<JobArchive> archive;
    JobContext job;
    try {
        // Fetched inside the try with the pointer declared outside: if no index is open, the
        // handler passes null to ReleaseNumber, and the reserved number is still freed on the LAN.
        archive = s_.Archive();
        auto [record, folder] = archive->CreateJob(no, ToJobPackage(package, copies), parent);
        job.Tarif = std::move(record);
        job.Folder = std::move(folder);
    } catch (const std::exception& e) {
        // The number reserved for a job that never came is given back.
        if (ownNumber) ReleaseNumber(archive.get(), no, std::string("iş açılamadı: ") + e.what());
        throw;
    }
    job.No = no;
    job.Parent = parent;
    job.Package = package;
    job.Copies = copies;
    job.SourcePath = sourcePath;
    job.SourceName = fs::path(sourcePath).filename().string();

    // From here on the job exists in the archive, so a failure has to cancel it; giving back the
    // number would not be enough.
    try {
        const fs::path kaynak = fs::path(job.Folder) / "kaynak";
        fs::create_directories(kaynak);
        const std::string target = (kaynak / job.SourceName).string();
        const std::string hash = CopySource(from, job.SourceName, target);

        // Entered once the copy is verified, with a path relative to the job folder. Resume finds
        // the source again through this first frame.
        job.Tarif.Frames.push_back({"kaynak/" + job.SourceName, hash, std::nullopt});
        archive->Update(job.Tarif, job.Folder, std::string(JobState::Taslak),
                        "kaynak kare kopyalandı: " + job.SourceName);
    } catch (const std::exception& e) {
        // A job that could not take its frame (a full disk, say) is not left
        // half-made: it is cancelled like any other, its number freed.
        try {
            // Has its own try so that a failed cancel is just logged, and the throw below still
            // passes on the error that stopped the opening.
            Cancel(job, std::string("iş açılamadı: ") + e.what());
        } catch (const std::exception& cancel) {
            Log::Write(std::string("açılamayan iş iptal edilemedi: ") + no + ": " + cancel.what());
        }
        throw;
    }
    Log::Write("iş açıldı " + no + " → " + job.Folder);
    return job;
}

// An engine run that ends in a status other than "ok" is no exception: job.Error gets the text and
// the call returns before the record or the job folder is touched. Cancelling does throw, and it
// is checked before the engine starts and again before its results are taken over.
void JobService::Process(JobContext& job, ImportSession* session, std::stop_token stop) {
    const auto started = Clock::now();
    // The shared pointer keeps the engine alive for the whole run, even if the service is given
    // another one meanwhile; the reference below depends on it.
    const std::shared_ptr<Processor> holder = s_.Engine();
    Processor& engine = *holder;

    std::optional<ImportResult> source;
    if (session && session->Frames().contains(job.SourcePath)) {
        // Moves this frame ahead in the decode queue, as the job is now waiting for it. The wait
        // goes in steps of 20 ms so that a stop request is noticed in between.
        session->Queue().Prioritize(job.SourcePath);
        const ImportTask decode = session->Queue().Get(job.SourcePath);
        while (!decode.WaitFor(std::chrono::milliseconds(20)))
            if (stop.stop_requested()) throw OperationCanceledError("iptal edildi");
        // A session that was put away before its decode gives none, nor does
        // a decode the pulled card broke off; the copy in the job folder does.
        if (decode.Status() == TaskStatus::Succeeded) source = decode.Result();
    }
    if (!source) source = Importer::Load((fs::path(job.Folder) / "kaynak" / job.SourceName).string());
    if (stop.stop_requested()) throw OperationCanceledError("iptal edildi");

    const std::string workDir = WorkFolder(job.No);
    // Derived from the same source path that is handed to the engine below; with another path the
    // copy loop would read the wrong folder.
    const std::string engineDir = Processor::WorkFolder(workDir, source->Path);
    // What an earlier, unfinished run left there is never taken for this
    // run's output.
    RemoveTree(engineDir);
    // The automatic hair step is switched on when the file of its model is there.
    ProcessOptions options =
        JobProcessOptions(DistinctSpecs(job.Package), workDir, ModelFileExists(engine.Pool(), "vitmatte-s"));
    options.Stop = stop;
    job.Result = engine.Process(source->Path, &*source, options);
    // The decoded frame is not needed after the engine run, so it is let go before the results are
    // copied.
    source.reset();
    if (stop.stop_requested()) throw OperationCanceledError("iptal edildi");

    const ProcessResult& result = *job.Result;
    if (result.Summary.Status != "ok") {
        if (result.Summary.Status == "no-face")
            job.Error = "Karede yüz bulunamadı";
        else
            job.Error = result.Summary.Error.value_or(result.Summary.Status);
        return;
    }

    for (const auto& [spec, composed] : result.Composed) job.Images[spec] = composed.Image;
    for (const auto& [spec, report] : result.Reports) job.Reports[spec] = report;
    // The loop below appends an entry for each file, so without this a second run would list the
    // photos and reports twice.
    std::erase_if(job.Tarif.Outputs, IsPhotoOrReport);

    const fs::path cikti = fs::path(job.Folder) / "cikti";
    fs::create_directories(cikti);
    for (const fs::directory_entry& entry : fs::directory_iterator(engineDir)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        // A name with the suffix of AtomicFile's temporary files is no finished result and must
        // not enter the record.
        if (EndsWith(name, AtomicFile::TempSuffix)) continue;
        JobOutput out;
        // The engine's "ana_kopya.png" and "tarif.json" are renamed to "ana.png" and
        // "ana.tarif.json" and lie in the job folder itself; the other files go to cikti under
        // their own names.
        if (name == "ana_kopya.png" || name == "tarif.json") {
            out.File = name == "tarif.json" ? "ana.tarif.json" : "ana.png";
            out.Kind = "ana";
        } else if (EndsWith(name, "_uyum.json") || EndsWith(name, "_uyum.txt")) {
            out.File = "cikti/" + name;
            out.Kind = "uyum";
        } else {
            out.File = "cikti/" + name;
            out.Kind = "cikti";
            // Takes the text before the first "_" or ".": "tr.jpg" and "tr_ONIZLEME.jpg" both give
            // "tr". This relies on specification ids that contain neither character.
            out.Spec = name.substr(0, name.find_first_of("_."));
        }
        out.Sha256 = AtomicFile::CopyVerified(entry.path().string(), (fs::path(job.Folder) / out.File).string());
        // Comes after the new photo has been copied and verified, so a failure in between leaves
        // both names rather than no photo at all.
        if (out.Kind == "cikti") RemoveOtherName(cikti.string(), name);
        job.Tarif.Outputs.push_back(std::move(out));
    }
    RemoveTree(workDir);

    if (!job.Tarif.Frames.empty()) job.Tarif.Frames.front().RecipeFile = "ana.tarif.json";
    const std::string worst = job.Worst();
    job.Tarif.Compliance = worst;
    // Covers the wait for the decode, the engine run and the copying, so it is longer than the
    // engine's own TotalMs that is logged beside it.
    job.ProcessMs = MsSince(started);
    // The state given here is the one Resume looks for before it loads photos and reports, so it
    // is set after the files are in place.
    s_.Archive()->Update(job.Tarif, job.Folder, std::string(JobState::Islendi),
                        "işlendi " + Fmt::Sec(job.ProcessMs) + " · uyum " + worst);
    Log::Write("işlendi " + job.No + ": " + WholeMs(result.Summary.TotalMs) + " ms (iş toplam " +
               WholeMs(job.ProcessMs) + " ms), uyum " + worst + ", baskı izni " +
               (job.PrintAllowed() ? "True" : "False"));
}

// The folder's own record is the source of the context, while the index row just leads to the
// folder. Result stays unset, so SaveEdits does nothing on a resumed job until Process has run.
JobContext JobService::Resume(const JobRow& row) {
    const std::optional<std::string> folder = s_.Archive()->FolderPath(row);
    if (!folder) throw IoError("iş klasörü bulunamadı: " + row.Folder);
    JobTarif record = JobTarif::Load(*folder).Record;

    PackageDef package;
    if (record.Package) {
        const std::shared_ptr<const PackageCatalog> catalog = s_.Catalog();
        const auto& all = catalog->Packages();
        // The catalog's present definition wins over the one in the record. For a package that is
        // no longer there, the record supplies id, name, paper and items, and fixed values stand
        // in for the rotation and gap it does not hold.
        auto it = std::find_if(all.begin(), all.end(), [&](const PackageDef& p) { return p.Id == record.Package->Id; });
        if (it != all.end()) {
            package = *it;
        } else {
            package.Id = record.Package->Id;
            package.Name = record.Package->Name;
            package.Paper = record.Package->Paper;
            for (const PackageItem& item : record.Package->Items) package.Items.push_back({item.Spec, item.Count});
            package.Rotate = "auto";
            package.GapMm = 2;
        }
    }

    JobContext job;
    job.No = record.JobNo;
    job.Parent = record.ParentJobNo;
    job.Folder = *folder;
    job.Package = package;
    if (!record.Frames.empty()) {
        // Points at the copy in the job folder, not at the card, so a resumed job does not need
        // the card.
        job.SourcePath = (fs::path(*folder) / record.Frames.front().File).string();
        job.SourceName = fs::path(job.SourcePath).filename().string();
    }
    job.Copies = record.Package ? record.Package->Copies : 1;
    // Moved last, because the lines above still read from record.
    job.Tarif = std::move(record);

    if (job.Tarif.State == JobState::Islendi) {
        const fs::path cikti = fs::path(*folder) / "cikti";
        for (const std::string& spec : DistinctSpecs(package)) {
            std::optional<ComplianceReport> report;
            const fs::path reportFile = cikti / (spec + "_uyum.json");
            std::error_code ec;
            // A missing report leaves the optional empty, and then both photo names are tried, the
            // printable one first.
            if (fs::exists(reportFile, ec)) report = CoreJson::Read<ComplianceReport>(ReadAll(reportFile.string()));
            // With a report only the photo of the name it asks for counts: a
            // file of the other name is left from an earlier run.
            std::vector<std::string> names;
            if (report)
                names = {PhotoName(spec, report->PrintAllowed)};
            else
                names = {PhotoName(spec, true), PhotoName(spec, false)};
            for (const std::string& name : names) {
                const fs::path photo = cikti / name;
                if (!fs::exists(photo, ec)) continue;
                try {
                    int orientation = 1;
                    job.Images[spec] = Importer::LoadBitmap(photo.string(), orientation);
                } catch (const Error&) {
                }
                break;
            }
            // The report is kept even when its photo is missing. It is moved out at the end
            // because the choice of names above still needs it.
            if (report) job.Reports[spec] = std::move(*report);
        }
    }
    return job;
}

// If the archive reports a file or database error, the call logs it and returns without freeing
// the number on the LAN, since the job may still be in the index. A child job's number is not
// freed there either, as it was made from its parent's and not reserved.
void JobService::Cancel(JobContext& job, const std::string& reason) {
    const std::shared_ptr<JobArchive> archive = s_.Archive();
    try {
        archive->Cancel(job.Tarif, job.Folder, reason);
    } catch (const IoError& e) {
        Log::Write(std::string("iptal hatası: ") + e.what());
        return;
    } catch (const SqliteError& e) {
        Log::Write(std::string("iptal hatası: ") + e.what());
        return;
    }
    // The index has dropped the job: whatever fails from here on is logged.
    if (!job.Parent) ReleaseOnLan(job.No, reason);
    Log::Write("iş iptal " + job.No + ": " + reason);
}

// The two releases are independent: a null archive or a failure in the index is passed over, and
// the LAN still gets its turn.
void JobService::ReleaseNumber(JobArchive* archive, const std::string& no, const std::string& reason) {
    try {
        if (archive) archive->ReleaseNumber(no, reason);
    } catch (const std::exception& e) {
        Log::Write("iş numarası bırakılamadı: " + no + ": " + e.what());
    }
    ReleaseOnLan(no, reason);
}

// An empty callback means that the LAN service is not running. The reason is not sent; it just
// explains the log line when the release fails.
void JobService::ReleaseOnLan(const std::string& no, const std::string& reason) {
    if (!s_.LanReleased) return;
    try {
        s_.LanReleased(no);
    } catch (const std::exception& e) {
        Log::Write("iptal hatası: iç ağ numarası bırakılamadı: " + no + " (" + reason + "): " + e.what());
    }
}

void JobService::SaveEdits(JobContext& job) {
    // Without a result, master and recipe there is nothing to write from; the call returns quietly
    // and EditsDirty stays as it was.
    if (!job.Result || !job.Result->Master || !job.Result->Recipe) return;
    const auto started = Clock::now();
    const std::string work = WorkFolder(job.No + "-duzelt");
    fs::create_directories(work);

    const MasterImage& master = *job.Result->Master;
    // A reference into the context, so the changes below also update the recipe in memory and it
    // matches the file written at the end.
    Recipe& recipe = *job.Result->Recipe;
    const std::string workPng = (fs::path(work) / "ana.png").string();
    const std::string pngHash = master.SavePng(workPng);
    // Starts from an empty MasterInfo, so no value of the earlier master survives in a field that
    // is not set below.
    recipe.Master = MasterInfo{};
    recipe.Master.File = "ana_kopya.png";
    recipe.Master.Width = master.Width();
    recipe.Master.Height = master.Height();
    recipe.Master.Sha256 = pngHash;
    // Empty edits are stored as no edits at all, so undoing everything brings the recipe back to
    // its automatic form.
    recipe.Edits = job.Edit.IsEmpty() ? std::nullopt : std::optional<EditParams>(job.Edit);
    recipe.Outputs.clear();

    std::erase_if(job.Tarif.Outputs, IsPhotoOrReport);
    const fs::path folder(job.Folder);
    const std::string masterHash = AtomicFile::CopyVerified(workPng, (folder / "ana.png").string());
    job.Tarif.Outputs.push_back({"ana.png", "ana", std::nullopt, masterHash});

    const fs::path cikti = folder / "cikti";
    fs::create_directories(cikti);
    // Holds the specification database for the whole loop, as specs and ps are plain references
    // into it.
    const std::shared_ptr<const SpecDb> specsHolder = s_.Specs();
    const SpecDb& specs = *specsHolder;
    for (const auto& [spec, bitmap] : job.Images) {
        const PhotoSpec& ps = specs.Get(spec);
        auto found = job.Reports.find(spec);
        // The report decides on the file name and the preview mark, so a photo without one cannot
        // be written. The throw comes before the archive update.
        if (found == job.Reports.end()) throw KeyNotFoundError("uyum raporu yok: " + spec);
        const ComplianceReport& report = found->second;
        const std::string name = PhotoName(spec, report.PrintAllowed);
        // 300 dpi stands in where the specification names none, and a size limit is passed to the
        // encoder just for one with a digital part that sets it.
        const std::int32_t dpi = ps.Dpi.value_or(300);
        const std::optional<std::int32_t> maxKb = ps.Digital ? ps.Digital->MaxKb : std::nullopt;
        // A photo that may not be printed gets the preview mark in its pixels, while the name from
        // PhotoName tells the same from outside.
        const std::vector<std::uint8_t> jpeg =
            Composer::EncodeJpeg(report.PrintAllowed ? bitmap : PreviewMark::Apply(bitmap), dpi, 95, maxKb);
        const std::string photoHash = AtomicFile::WriteVerified((cikti / name).string(), jpeg);
        // An edit can change the verdict: when "tr.jpg" was allowed before and is not now,
        // "tr_ONIZLEME.jpg" has just been written and the old "tr.jpg" goes.
        RemoveOtherName(cikti.string(), name);
        job.Tarif.Outputs.push_back({"cikti/" + name, "cikti", spec, photoHash});

        const std::string jsonFile = "cikti/" + spec + "_uyum.json";
        const std::string textFile = "cikti/" + spec + "_uyum.txt";
        // Resume reads this JSON file back and takes the allowed photo name from it, so it has to
        // match the photo written above.
        job.Tarif.Outputs.push_back(
            {jsonFile, "uyum", std::nullopt, AtomicFile::WriteVerified((folder / jsonFile).string(), CoreJson::Write(report))});
        job.Tarif.Outputs.push_back(
            {textFile, "uyum", std::nullopt, AtomicFile::WriteVerified((folder / textFile).string(), report.ToText())});

        OutputInfo info;
        info.Spec = spec;
        // The recipe lists bare file names, unlike the job record, whose paths begin with
        // "cikti/".
        info.File = name;
        info.Width = bitmap.Width;
        info.Height = bitmap.Height;
        info.Dpi = dpi;
        info.Compliance = report.Overall;
        info.Report = spec + "_uyum.json";
        recipe.Outputs.push_back(std::move(info));
    }
    // Written after the loop, which fills recipe.Outputs; earlier it would list no photos.
    const std::string recipeHash = AtomicFile::WriteVerified((folder / "ana.tarif.json").string(), recipe.ToJson());
    job.Tarif.Outputs.push_back({"ana.tarif.json", "ana", std::nullopt, recipeHash});
    RemoveTree(work);

    const std::string worst = job.Worst();
    const std::string summary = EditSummary(job.Edit);
    job.Tarif.Compliance = worst;
    // The state is handed back as it is: saving edits does not move the job forward or back.
    const std::string state = job.Tarif.State;
    s_.Archive()->Update(job.Tarif, job.Folder, state, "elle düzeltme kaydedildi: " + summary + " · uyum " + worst);
    // Cleared once the archive has taken the update, so after an exception the edits still count
    // as unsaved.
    job.EditsDirty = false;
    Log::Write("düzeltme kaydedildi " + job.No + ": " + summary + " (" + WholeMs(MsSince(started)) + " ms)");
}

// Names what differs from the neutral values: 0 for exposure, temperature, tint and contrast, 1
// for sharpening, and the studio look switched on. A changed contrast with three mask strokes
// gives "kontrast · maske 3 vuruş".
std::string JobService::EditSummary(const EditParams& edits) {
    if (edits.IsEmpty()) return "otomatik";
    const LightEdit l = edits.L();
    std::vector<std::string> parts;
    // The plus is added by hand, since a negative number brings its own sign.
    if (l.ExposureEv != 0) parts.push_back("pozlama " + std::string(l.ExposureEv > 0 ? "+" : "") + Fmt::Dec(l.ExposureEv, 2) + " EV");
    if (l.Temperature != 0 || l.Tint != 0) parts.push_back("beyaz dengesi");
    if (l.Contrast != 0) parts.push_back("kontrast");
    if (!l.Look) parts.push_back("stüdyo görünümü kapalı");
    if (l.Sharpen != 1) parts.push_back("netleştirme ×" + Fmt::Dec(l.Sharpen, 2));
    if (edits.Mask && !edits.Mask->empty()) parts.push_back("maske " + std::to_string(edits.Mask->size()) + " vuruş");
    if (edits.Spots && !edits.Spots->empty()) parts.push_back("leke " + std::to_string(edits.Spots->size()));
    // The strength is a fraction shown as a percentage: 0.4 becomes "cilt %40". Its presence is
    // tested, not its size, so a value of 0 is listed too.
    if (edits.SkinSmooth) parts.push_back("cilt %" + Fmt::Dec(*edits.SkinSmooth * 100, 0));
    if (edits.Guides && (edits.Guides->CrownY || edits.Guides->ChinY)) parts.push_back("kılavuz");
    std::string text;
    for (const std::string& p : parts) text += (text.empty() ? "" : " · ") + p;
    return text;
}

}  // namespace selvano
