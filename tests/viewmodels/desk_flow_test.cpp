// Whole operator flows through the main view model on the real composition
// root: the real engine (the shared analysis models with a quick matting
// stand-in), the job index in a fresh settings folder, the shared photos as
// a card, and the private CUPS scheduler with its cups-pdf queue.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/host/app_services.h"
#include "app/ui/host_services.h"
#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/ui_async.h"
#include "core/print/cups_backend.h"
#include "tests/host/settings_env.h"
#include "tests/viewmodels/fakes.h"
#include "tests/viewmodels/quick_models.h"

namespace selvano {
namespace {

namespace fs = std::filesystem;
using testing::WaitUntil;

const fs::path kShared = SELVANO_SHARED_DATA;
// An upper bound, not a delay: each wait ends as soon as its condition holds, so a quick machine
// never spends the full 120 seconds.
constexpr auto kRun = std::chrono::seconds(120);

// Checks that the three folders exist, not what is in them. The matting models are not covered
// here; SetUp leaves those to QuickModels.
bool ModelsPresent() {
    return fs::exists(kShared / "models" / "yunet") && fs::exists(kShared / "models" / "face_landmarker") &&
           fs::exists(kShared / "models" / "sface");
}

// The private CUPS scheduler; skips where it cannot start.
struct PrivateCups {
    testing::TempDir Dir;
    std::map<std::string, std::string> Vars;
    bool Started = false;

    // Runs the start script on the fresh folder, then reads the KEY=VALUE lines it left in the env
    // file. Each line is split at its first equals sign, so A=b=c gives key A with value b=c, and
    // a line without one is ignored. A non-zero exit code returns early and leaves Started false.
    PrivateCups() {
        const ProcessOutput r = CupsBackend::Run(std::string(SELVANO_SCRIPTS_DIR) + "/cups-start", {Dir.Path().string()});
        if (r.ExitCode != 0) return;
        std::ifstream env(Dir.Path() / "env");
        std::string line;
        while (std::getline(env, line))
            if (const auto eq = line.find('='); eq != std::string::npos) Vars[line.substr(0, eq)] = line.substr(eq + 1);
        ::setenv("CUPS_SERVER", Vars["CUPS_SERVER"].c_str(), 1);
        // Set last, so the destructor stops a scheduler and clears CUPS_SERVER only after a
        // complete start.
        Started = true;
    }
    // Dir is a member and is removed after this body, so the stop script still finds the folder
    // that the start script was given.
    ~PrivateCups() {
        if (!Started) return;
        CupsBackend::Run(std::string(SELVANO_SCRIPTS_DIR) + "/cups-stop", {Dir.Path().string()});
        ::unsetenv("CUPS_SERVER");
    }
    // Meant for polling: a missing output folder counts as not printed yet. Vars.at throws when
    // OUT is absent, so call it only after Started is true.
    bool Printed() const {
        if (!fs::exists(Vars.at("OUT"))) return false;
        for (const auto& e : fs::recursive_directory_iterator(Vars.at("OUT")))
            if (e.path().extension() == ".pdf") return true;
        return false;
    }
};

// The helpers build on each other in a fixed order: Card fills the folder, Start builds the
// services and the view model, Open scores the frames, ToPrint walks to the print screen and
// Output finishes the job. Their ASSERT lines only return from the helper itself, so the tests
// wrap the calls in ASSERT_NO_FATAL_FAILURE to stop as well.
class DeskFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // QuickModels runs only once the shared folders are known to exist. A skip here leaves out
        // the test body, but googletest still calls TearDown, which therefore has to cope with
        // null pointers.
        if (!ModelsPresent() || !testing::QuickModels(kShared, SELVANO_MATTE_MODELS, env_.Root()))
            GTEST_SKIP() << "shared models absent: " << kShared / "models";
        card_ = env_.Root() / "kart" / "DCIM" / "100TEST";
        fs::create_directories(card_);
    }
    void TearDown() override {
        if (vm_) {
            // Processing and pool tasks must come to rest before the view model goes, since work
            // still running could reach it. The view model is then dropped before the services,
            // because its HostServices was built over them.
            WaitUntil([&] { return !vm_->Processing() && UiTask::Pool().activeThreadCount() == 0; }, kRun);
            vm_.reset();
        }
        if (services_) services_->Settings.Change([](AppSettings&) {});
        services_.reset();
        ::unsetenv("SELVANO_MODELS");
    }

    // Copies photos onto the card, a minute apart in this order.
    void Card(const std::vector<std::string>& photos) {
        // The clock starts one hour back and is advanced before each stamp, so the first photo is
        // 59 minutes old, the second 58, and the last one listed is the newest.
        auto t = fs::file_time_type::clock::now() - std::chrono::hours(1);
        for (const std::string& p : photos) {
            fs::copy_file(kShared / "photos" / p, card_ / p);
            fs::last_write_time(card_ / p, t += std::chrono::minutes(1));
        }
    }
    void Start() {
        AppArgs args;
        args.NoLan = true;
        args.NoUpdate = true;
        AppServices::Startup startup;
        startup.CarrierWait = std::chrono::milliseconds(10);
        services_ = std::make_unique<AppServices>(args, startup);
        vm_ = std::make_unique<MainViewModel>(std::make_shared<HostServices>(*services_));
        bool ready = false;
        // A failed start makes the inner assertion leave the callback before ready is set, so the
        // wait below then runs to its bound and fails too.
        vm_->InitAsync([&](std::exception_ptr failure) {
            ASSERT_FALSE(failure);
            ready = true;
        });
        ASSERT_TRUE(WaitUntil([&] { return ready; }, kRun));
        ASSERT_TRUE(services_->Archive()) << services_->ArchiveError().value_or("");
    }
    void Open() {
        bool scored = false;
        // Connected before the folder is opened, so that the signal cannot be missed.
        QObject::connect(vm_.get(), &MainViewModel::ScoringDone, [&] { scored = true; });
        vm_->OpenFolder(card_.string());
        ASSERT_TRUE(WaitUntil([&] { return scored; }, kRun));
    }
    // From the compare strip through processing to the print screen.
    void ToPrint() {
        ASSERT_EQ(vm_->Step(), workflow::Step::Compare);
        vm_->Next();
        ASSERT_EQ(vm_->Step(), workflow::Step::Package);
        ASSERT_TRUE(WaitUntil([&] { return !vm_->Processing(); }, kRun));
        ASSERT_TRUE(vm_->Job()) << vm_->ErrorText().toStdString();
        // A job can exist although its processing failed, so the status text is checked besides
        // the job itself.
        ASSERT_EQ(vm_->ProcessingText().indexOf("İşlenemedi"), -1) << vm_->ProcessingText().toStdString();
        vm_->Next();
        // The review step does not come up for each job; where it does, one more Next leaves it.
        if (vm_->Step() == workflow::Step::Review) vm_->Next();
        ASSERT_TRUE(WaitUntil([&] { return vm_->Step() == workflow::Step::Print; }, kRun));
    }
    // Waits for the end of the attempt, not for its success: a refused print calls back too.
    // Callers check the step or the message afterwards.
    void Output(OutputKind kind) {
        bool done = false;
        vm_->OutputAsync(kind, [&] { done = true; });
        ASSERT_TRUE(WaitUntil([&] { return done; }, kRun));
    }
    PackageCardVM* Package(const std::string& id) const {
        for (PackageCardVM* c : vm_->Packages()->As<PackageCardVM>())
            if (c->Def().Id == id) return c;
        return nullptr;
    }
    // Gives an empty string both for an unknown job and for a row without a folder, so a path
    // built on it makes the caller's file check fail instead of throwing.
    std::string FolderOf(const std::string& jobNo) {
        std::shared_ptr<JobArchive> archive = services_->Archive();
        const std::optional<JobRow> row = archive->Get(jobNo);
        if (!row) return {};
        return archive->FolderPath(*row).value_or("");
    }

    // Members are destroyed in reverse order, so being declared first makes this the last to go.
    // It stays empty in tests that do not print.
    std::optional<PrivateCups> cups_;
    testing::SettingsEnv env_;
    fs::path card_;
    std::unique_ptr<AppServices> services_;
    std::unique_ptr<MainViewModel> vm_;
};

TEST_F(DeskFlow, OnePersonFromCardToAPrintedSheet) {
    // Stopped after the composition root (a fixture member), whose threads
    // start programs that read the environment.
    PrivateCups& cups = cups_.emplace();
    if (!cups.Started) GTEST_SKIP() << "the CUPS scheduler cannot start here";
    // The order matters: fr_obama.jpg comes last, is therefore the newest, and is the name
    // expected as the boundary below.
    Card({"fr_obama2.jpg", "fr_obama.jpg"});
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Open());
    if (vm_->Step() == workflow::Step::Groups) {
        // The two shots may be taken for two persons: the operator joins them.
        vm_->AllOnePerson();
        vm_->Next();
        EXPECT_FALSE(vm_->MultiPerson());
    }
    ASSERT_NO_FATAL_FAILURE(ToPrint());
    ASSERT_TRUE(WaitUntil([&] { return vm_->Print()->HasPrinter(); }, kRun));
    EXPECT_EQ(vm_->Print()->Printer().toStdString(), cups.Vars["QUEUE"]);
    // Read before printing, while the print screen still shows this job.
    const std::string jobNo = vm_->Print()->JobNo().toStdString();
    vm_->Next();  // Enter on the print screen prints
    ASSERT_TRUE(WaitUntil([&] { return vm_->Step() == workflow::Step::Wait; }, kRun))
        << vm_->Print()->Message().toStdString();
    EXPECT_TRUE(fs::exists(fs::path(FolderOf(jobNo)) / "baski" / "biyo4_10x15_1x.pdf")) << FolderOf(jobNo);
    // The step may change before the scheduler has written its PDF, so the file gets a wait of its
    // own.
    EXPECT_TRUE(WaitUntil([&] { return cups.Printed(); }, kRun));
    EXPECT_EQ(services_->Settings.Get().Printer, cups.Vars["QUEUE"]);
    const auto boundary = services_->Archive()->GetBoundary("kart");
    ASSERT_TRUE(boundary);
    EXPECT_EQ(boundary->second, "fr_obama.jpg");  // the newest frame of the card
    // No archive root exists on this computer: the job waits here.
    EXPECT_EQ(vm_->WaitTitle(),
              "İş bu bilgisayara kaydedildi; arşiv erişilemez, taşıyıcı erişince kopyalar. Sıradaki müşteri için kartı "
              "takın");
}

TEST_F(DeskFlow, AFamilyOfThreeGetsOneSubJobEach) {
    Card({"fr_obama.jpg", "tf_grace_hopper.jpg", "maxfe_neutral.jpeg"});
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(vm_->Step(), workflow::Step::Groups);
    ASSERT_EQ(vm_->Persons()->Count(), 3) << vm_->GroupsTitle().toStdString();
    vm_->Next();
    ASSERT_TRUE(vm_->FamilyNo());
    const std::string family = *vm_->FamilyNo();
    // Each round starts on the compare step, which ToPrint asserts, so finishing one person must
    // bring up the next. The sub-jobs carry the family number plus -1, -2 and -3; after the third
    // there is no next person to announce and the desk goes to the wait step.
    for (int i = 1; i <= 3; ++i) {
        ASSERT_NO_FATAL_FAILURE(ToPrint());
        EXPECT_EQ(vm_->Print()->JobNo().toStdString(), family + "-" + std::to_string(i));
        ASSERT_NO_FATAL_FAILURE(Output(OutputKind::Pdf));
        const std::optional<JobRow> row = services_->Archive()->Get(family + "-" + std::to_string(i));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->ParentJobNo, family);
        if (i < 3) {
            EXPECT_TRUE(vm_->BannerText().endsWith("Sıradaki: Kişi " + QString::number(i + 1)))
                << vm_->BannerText().toStdString();
        }
    }
    EXPECT_EQ(vm_->Step(), workflow::Step::Wait);
}

TEST_F(DeskFlow, ARedGateDisablesTheBiometricCardsAndRefusesAnOfficialPrint) {
    Card({"fr_obama_small.jpg"});
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(vm_->Step(), workflow::Step::Compare);
    ASSERT_TRUE(vm_->Selected());
    ASSERT_EQ(vm_->Selected()->GateLevel(), "red");
    vm_->Next();
    for (PackageCardVM* c : vm_->Packages()->As<PackageCardVM>()) {
        EXPECT_EQ(c->IsEnabled(), !c->IsBiometric()) << c->Def().Id;
        EXPECT_EQ(c->Note(), c->IsBiometric() ? "çözünürlük yetersiz (KIRMIZI kapı)" : "");
    }
    ASSERT_TRUE(vm_->SelectedPackage());
    EXPECT_FALSE(vm_->SelectedPackage()->IsBiometric());
    ASSERT_TRUE(WaitUntil([&] { return !vm_->Processing(); }, kRun));
    ASSERT_TRUE(vm_->Job()) << vm_->ErrorText().toStdString();
    // Printing is allowed despite the red gate because the selected package is not biometric.
    EXPECT_TRUE(vm_->Job()->PrintAllowed());
    vm_->ChoosePackage(Package("biyo4"));  // a disabled card does nothing
    EXPECT_NE(vm_->SelectedPackage(), Package("biyo4"));
    ASSERT_NO_FATAL_FAILURE(Output(OutputKind::Pdf));
    EXPECT_EQ(vm_->Step(), workflow::Step::Wait) << vm_->Print()->Message().toStdString();

    // The same frame as an official biometric photo may be saved but not
    // printed.
    HostServices host(*services_);
    // The screen refuses the disabled card, so the job is opened and processed directly through
    // the host, then placed in the view model by the probe.
    auto job = std::make_shared<JobContext>(
        host.OpenJob(Package("biyo4")->Def(), 1, (card_ / "fr_obama_small.jpg").string(), std::nullopt, std::nullopt, nullptr));
    host.Process(*job, nullptr, {});
    ASSERT_FALSE(job->Images.empty());
    ASSERT_FALSE(job->PrintAllowed());
    MainViewModelProbe::SetJob(*vm_, job);
    MainViewModelProbe::GoPrint(*vm_);
    EXPECT_EQ(vm_->Print()->ComplianceText(), "Uyum kırmızı");
    // The attempt ends but the step stays on Print, which lets the same job be saved as JPEG next.
    ASSERT_NO_FATAL_FAILURE(Output(OutputKind::Print));
    EXPECT_EQ(vm_->Print()->Message(), "Resmî baskı engelli: çözünürlük yetersiz.");
    EXPECT_EQ(vm_->Step(), workflow::Step::Print);
    ASSERT_NO_FATAL_FAILURE(Output(OutputKind::Jpeg));
    EXPECT_EQ(vm_->Step(), workflow::Step::Wait) << vm_->Print()->Message().toStdString();
}

// The mean brightness of a JPEG.
double Brightness(const fs::path& file) {
    QImage image(QString::fromStdString(file.string()));
    // Any comparison with NAN is false, so an unreadable photo fails the brightness check instead
    // of passing it.
    if (image.isNull()) return NAN;
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) sum += qGray(image.pixel(x, y));
    // Gray values run from 0 to 255: two pixels of 100 and 200 give 150.
    return sum / (image.width() * image.height());
}

TEST_F(DeskFlow, ReviewEditsAreSavedIntoTheJobsPhotos) {
    Card({"fr_obama.jpg"});
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Open());
    vm_->Next();
    ASSERT_TRUE(WaitUntil([&] { return !vm_->Processing(); }, kRun));
    ASSERT_TRUE(vm_->Job());
    const std::string jobNo = vm_->Job()->No;
    const fs::path photo = fs::path(FolderOf(jobNo)) / "cikti" / "tr-biometric.jpg";
    // Measured before the edit, because saving changes the photo at this same path.
    const double before = Brightness(photo);
    vm_->GoFix();
    ASSERT_EQ(vm_->Step(), workflow::Step::Review);
    vm_->Review()->SetExposure(0.8);
    ASSERT_TRUE(WaitUntil([&] { return vm_->Review()->BusyText().startsWith("Uygulandı"); }, kRun))
        << vm_->Review()->BusyText().toStdString();
    EXPECT_TRUE(vm_->Job()->EditsDirty);
    vm_->Next();  // saves the edits, then the print screen
    ASSERT_TRUE(WaitUntil([&] { return vm_->Step() == workflow::Step::Print; }, kRun));
    EXPECT_FALSE(vm_->Job()->EditsDirty);
    // The margin of 5 gray levels keeps small changes from re-encoding from counting as the edit:
    // a photo at 120 must come out above 125.
    EXPECT_GT(Brightness(photo), before + 5) << photo;
    ASSERT_NO_FATAL_FAILURE(Output(OutputKind::Pdf));
    EXPECT_EQ(vm_->Step(), workflow::Step::Wait) << vm_->Print()->Message().toStdString();
}

}  // namespace
}  // namespace selvano

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt picks its platform while this object is constructed, so the variable has to be set
    // earlier; offscreen needs no display. The object lives until the tests have run, as their
    // signals and callbacks rely on it.
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
