/*
 * Sets up an opened job archive inside a test's own folder and fills it with jobs for windows to
 * show. Construction points the in-memory settings at two subfolders, prepares the archive root
 * and has the services open it. Add then reserves a number, creates the job, places its photo,
 * writes its states and deliveries, and returns the stored row. Job numbers are kept in order of
 * creation, and the first one becomes the parent of later family jobs. The environment is held by
 * reference, so it must outlive this object.
 */
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/host/app_services.h"
#include "archive/archive_root.h"
#include "archive/index/delivery_log.h"
#include "archive/job_state.h"
#include "tests/windows/window_env.h"

namespace selvano::testing {

// A studio archive for the window tests: the index opened by the
// composition root over a buffer and an archive root in the test folder,
// with jobs of real photos (the shared test photos as their outputs).
class TestArchive {
public:
    // AddStudioDay fills this by position, so moving a field changes what its brace lists mean.
    struct Job {
        std::optional<std::string> Customer;
        std::optional<std::string> Phone;
        std::string Package;
        std::string State;
        std::string Photo;  // below the shared photos folder; "" for none
        bool Parent = false;  // a family job of the first job
        std::vector<DeliveryEntry> Deliveries;
    };

    explicit TestArchive(WindowEnv& env) : env_(env) {
        env.Services().Settings.ChangeInMemory([&](AppSettings& s) {
            s.ArchiveRoot = (env.Settings().Root() / "kok").string();
            s.BufferDir = (env.Settings().Root() / "tampon").string();
        });
        // Settings are read back after the change, so Init gets the new root together with the
        // studio code already set. The folder is created first, then initialised, then opened.
        const AppSettings s = env.Services().Settings.Get();
        std::filesystem::create_directories(s.ArchiveRoot);
        ArchiveRoot::Init(s.ArchiveRoot, s.StudioCode);
        env.Services().OpenArchive();
    }

    std::shared_ptr<JobArchive> Archive() { return env_.Services().Archive(); }

    static std::string Photos() { return std::string(SELVANO_SHARED_DATA) + "/photos"; }

    JobRow Add(const Job& job) {
        const auto archive = Archive();
        const std::string jobNo = archive->Reserve().ToString();
        // Stays empty when no catalog id equals job.Package exactly; the job is then created
        // without a package.
        std::optional<JobPackage> package;
        for (const PackageDef& p : env_.Services().Catalog()->Packages())
            if (p.Id == job.Package) {
                JobPackage own{p.Id, p.Name, p.Paper, 1, {}};
                for (const PackageItemDef& item : p.Items) own.Items.push_back({item.Spec, item.Count});
                package = own;
            }
        std::optional<std::string> parent;
        // The flag has no effect on the first job added, because there is no earlier number to
        // point to.
        if (job.Parent && !jobs_.empty()) parent = jobs_.front();
        auto [record, folder] = archive->CreateJob(jobNo, package, parent);
        record.CustomerName = job.Customer;
        record.Phone = job.Phone;
        if (!job.Photo.empty()) {
            // The photo is filed under the first item's spec even if the package has several;
            // without items it falls back to "tr-biometric".
            const std::string spec = package && !package->Items.empty() ? package->Items.front().Spec : "tr-biometric";
            const std::string name = jobNo + "_" + spec + ".jpg";
            std::filesystem::create_directories(std::filesystem::path(folder) / "cikti");
            // copy_file without options throws if the source is missing or the target already
            // exists.
            std::filesystem::copy_file(Photos() + "/" + job.Photo, std::filesystem::path(folder) / "cikti" / name);
            record.Outputs.push_back({"cikti/" + name, "cikti", spec, ""});
        }
        // A state beyond Islendi takes two updates: "basildi" is written as "islendi" first and
        // then as "basildi". A Taslak job gets only the "kayıt" update below.
        if (job.State != JobState::Taslak) archive->Update(record, folder, "islendi", "işlendi");
        if (job.State != JobState::Taslak && job.State != JobState::Islendi)
            archive->Update(record, folder, job.State, JobState::Label(job.State));
        else
            archive->Update(record, folder, job.State, "kayıt");
        // Entries go in after the state updates, and the row is fetched again for each one.
        for (const DeliveryEntry& e : job.Deliveries) archive->AddDelivery(*archive->Get(jobNo), e);
        jobs_.push_back(jobNo);
        return *archive->Get(jobNo);
    }

    // Six jobs with Turkish names, the phones and states the window shows.
    void AddStudioDay() {
        DeliveryEntry printed;
        printed.Ts = TimeStamp::Now();
        printed.Kind = "baski";
        printed.Detail = "4'lü Biyometrik · 1 kâğıt · PDF";
        DeliveryEntry digital;
        digital.Ts = TimeStamp::Now();
        digital.Kind = "dijital";
        digital.Detail = "Standart · Türkiye Pasaport 600×720 px 84 KB";
        digital.Status = "bekliyor";
        digital.Quality = "standart";
        digital.RecipientMasked = "g•••@ornek.com.tr";
        digital.ConsentAt = digital.Ts;
        digital.ExpiresAt = digital.Ts;
        Add({"Şükrü Öztürk", "0532 123 45 67", "biyo4", "basildi", "fr_obama.jpg", false, {printed}});
        Add({"Ayşe Çelik", "0 (212) 555 01 99", "ves6", "dosyalandi", "maxfe_neutral.jpeg", false, {}});
        Add({"İsmail Ağaoğlu", std::nullopt, "schengen8", "islendi", "maxfr_Paul.jpeg", false, {}});
        // With Parent set, this draft hangs off the first job in the archive, which is the first
        // one above only if nothing was added earlier.
        Add({std::nullopt, "555 12 34", "biyo4", "taslak", "", true, {}});
        Add({"Gülşen Yıldız", "05551234567", "okul12", "gonderildi", "maxfe_surprised.jpeg", false, {digital}});
        Add({"Çağrı Şen", "+90 533 765 43 21", "abd6", "basildi", "fr_obama2.jpg", false, {}});
    }

    const std::vector<std::string>& Numbers() const { return jobs_; }

private:
    WindowEnv& env_;
    std::vector<std::string> jobs_;
};

}  // namespace selvano::testing
