// The update bar of the main window driven by a real update service against
// a local fake of the maker's update service: the announcement over plain
// HTTP on 127.0.0.1 (SELVANO_API_URL), the release file over TLS.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "app/styles/theme.h"
#include "app/viewmodels/main_view_model.h"
#include "app/views/main_window.h"
#include "tests/update/test_server.h"
#include "tests/update/update_fixtures.h"
#include "tests/views/fake_services.h"
#include "tests/views/quick_items.h"
#include "update/update_service.h"

namespace selvano {
namespace {

using testing::TestResponse;
using testing::TestServer;

// The download URL, the path served by the file server and the manifest entry are all built from
// this name, so they agree.
const std::string AppName = "Selvano-1.2.0-x86_64.AppImage";
// Expected in two places: as the hint in the bar once the download is ready, and as the banner
// text after a manual check.
const QString ReadyText = QStringLiteral("Selvano 1.2.0 hazır — \"Yeniden başlat ve güncelle\" ile kurabilirsiniz.");

// One key pair for the whole run. It signs the fake announcement and also fills the trust store of
// the service, so the two must come from this same function or the signature would not match.
const testing::KeyPair& Key() {
    static const testing::KeyPair key(testing::TestSeed());
    return key;
}

// Keeps a reference and does not own the service, so the service must outlive the view model that
// holds this object. The member order of the fixture sees to that.
class UpdatingServices : public test::ShownOnlyServices {
public:
    explicit UpdatingServices(UpdateService& updates) : updates_(updates) {}
    UpdateService* Updates() override { return &updates_; }

private:
    UpdateService& updates_;
};

class UpdateBarTest : public ::testing::Test {
protected:
    // Builds from the outside in: servers first, because their ports go into the service address
    // and the client options, then the service, the theme, the view model and at last the window.
    UpdateBarTest() {
        root_ = std::filesystem::canonical(dir_.Path()).string();
        // The release is a small script that would write a marker file if it were run. The test
        // looks for that file at the end.
        const std::string body = "#!/bin/sh\necho new > '" + root_ + "/marker'\n";
        const std::string url = testing::DownloadUrl(AppName);
        const std::string filePath = url.substr(url.find('/', 8));
        // Answers the one announcement path and gives 404 for the rest. The manifest entry is made
        // from the same body that the file server sends, so what it says about the file fits the
        // download.
        api_ = std::make_unique<TestServer>([body](const std::string& path, const std::string&) {
            if (path != "/v1/updates/stable") return TestResponse(404);
            return TestResponse(200, testing::ReplyFor(Key(), testing::Manifest("1.2.0", {testing::FileFor(AppName, body)})));
        });
        files_ = std::make_unique<TestServer>(
            [body, filePath](const std::string& path, const std::string&) {
                return path == filePath ? TestResponse(200, body) : TestResponse(404);
            },
            &ca_);
        ::setenv("SELVANO_API_URL", ("http://127.0.0.1:" + std::to_string(api_->Port())).c_str(), 1);

        UpdateServiceConfig c;
        c.UpdateFolder = root_ + "/guncelleme";
        c.CurrentVersion = "1.0.0";
        // Trusts the key that signs the announcement above.
        c.TrustRoot = [] { return testing::StoreWith(Key()); };
        // With automatic download off, a check stops at the announcement, and the download waits
        // for the click on the bar.
        c.AutoDownload = [] { return false; };
        const SelfUpdateEnvironment env = testing::FakeAppImage(root_);
        c.Environment = [env] { return env; };
        // The release URL keeps its real host name while the connection goes to the local port.
        // The certificate is issued for that host by the test CA, whose file is passed here.
        c.DownloadClient = std::make_shared<HttpClient>(HttpClientOptions{
            std::chrono::seconds(20), ca_.CaFile(),
            {testing::DownloadHost() + ":443:127.0.0.1:" + std::to_string(files_->Port())}});
        updates_ = std::make_unique<UpdateService>(std::move(c));

        theme_ = std::make_unique<Theme>(ThemeVariant::Light);
        // Made current before the view model and the window are created, and cleared again in the
        // destructor while the theme still exists.
        Theme::SetCurrent(theme_.get());
        vm_ = std::make_unique<MainViewModel>(std::make_shared<UpdatingServices>(*updates_));
        AppArgs args;
        args.Headless = true;
        window_ = std::make_unique<MainWindow>(vm_.get(), theme_->Qml(), args, MainWindowHooks{});
        window_->Show();
    }

    // Takes down the window before the view model it was given by raw pointer. The current theme
    // is reset here because the theme itself is freed later, with the members.
    ~UpdateBarTest() override {
        window_->Window()->hide();
        window_.reset();
        vm_.reset();
        Theme::SetCurrent(nullptr);
        ::unsetenv("SELVANO_API_URL");
    }

    // An ASSERT needs a function that returns void, so a missing item is recorded with EXPECT and
    // null is returned.
    QQuickItem* Item(const char* name) const {
        QQuickItem* item = test::FindItem(window_->Window()->contentItem(), QString::fromLatin1(name));
        EXPECT_NE(item, nullptr) << name;
        return item;
    }
    QString TextOf(const char* name) const { return Item(name)->property("text").toString(); }
    bool BarShown() const { return Item("UpdateBar")->isVisible(); }

    // Waiting this way keeps the event loop running, so results from the update service can reach
    // the view model on this thread.
    bool WaitForTitle(const QString& title) const {
        return QTest::qWaitFor([&] { return vm_->UpdateTitle() == title; }, 20000);
    }

    // Sends a real mouse click to the centre of the item, in window coordinates. A failed ASSERT
    // here leaves only this helper, and the test body goes on.
    void Click(const char* name) const {
        QQuickItem* button = Item(name);
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << name;
        const QPointF at = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(window_->Window(), Qt::LeftButton, {}, at.toPoint());
    }

    // The short wait after exposure gives the scene time to draw the latest state before it is
    // grabbed.
    void Shot(const QString& name) const {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_->Window()));
        QTest::qWait(30);
        ASSERT_TRUE(window_->Grab().save(test::ShotsDir() + u'/' + name + QStringLiteral(".png")));
    }

    // Order matters, as members are destroyed in reverse. The certificate needs the folder and the
    // file server needs the certificate; the service goes before both servers, and the folder is
    // removed last.
    testing::TempDir dir_;
    std::string root_;
    testing::TestCa ca_{dir_.Path(), {testing::DownloadHost()}};
    std::unique_ptr<TestServer> api_, files_;
    std::unique_ptr<UpdateService> updates_;
    std::unique_ptr<Theme> theme_;
    std::unique_ptr<MainViewModel> vm_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(UpdateBarTest, FromAnnouncementToReadyAndBack) {
    EXPECT_FALSE(BarShown());

    // The background check announces the release (auto-download is off).
    auto check = std::async(std::launch::async, [this] { return updates_->Check(false); });
    // The check runs on a second thread while this one turns the event loop. Calling get() first
    // would block the loop until the check is over.
    ASSERT_TRUE(WaitForTitle(QStringLiteral("Selvano 1.2.0 yayımlandı")));
    EXPECT_EQ(check.get(), "Selvano 1.2.0 yayımlandı.");
    EXPECT_GE(api_->Requests(), 1);
    EXPECT_TRUE(BarShown());
    EXPECT_EQ(TextOf("UpdateApplyButton"), QStringLiteral("İndir ve güncelle"));
    EXPECT_EQ(TextOf("UpdateNotes"), QStringLiteral("Yenilikler"));
    EXPECT_FALSE(Item("UpdateHint")->isVisible());
    Shot(QStringLiteral("guncelleme-yayimlandi-acik"));

    // The operator downloads: the bar hides while downloading and comes back
    // ready with the restart button.
    Click("UpdateApplyButton");
    ASSERT_TRUE(WaitForTitle(QStringLiteral("Selvano 1.2.0 hazır")));
    // The title and the busy flag are waited for separately, so the test does not depend on which
    // of them changes first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm_->UpdateBusy(); }, 5000));
    EXPECT_EQ(updates_->State().Phase, UpdatePhase::Ready);
    EXPECT_TRUE(BarShown());
    EXPECT_EQ(TextOf("UpdateApplyButton"), QStringLiteral("Yeniden başlat ve güncelle"));
    EXPECT_EQ(TextOf("UpdateHint"), ReadyText);
    EXPECT_TRUE(Item("UpdateApplyButton")->isEnabled());
    Shot(QStringLiteral("guncelleme-hazir-acik"));
    theme_->SetVariant(ThemeVariant::Dark);
    Shot(QStringLiteral("guncelleme-hazir-koyu"));
    theme_->SetVariant(ThemeVariant::Light);

    // During a job the restart only says why not.
    vm_->SetStep(workflow::Step::Review);
    Click("UpdateApplyButton");
    EXPECT_EQ(vm_->UpdateHint(), QStringLiteral("Şu an süren bir iş var. İşi bitirip ilk ekrana dönünce "
                                                 "güncelleyebilirsiniz — acelesi yok."));
    EXPECT_FALSE(vm_->UpdateBusy());
    EXPECT_EQ(updates_->State().Phase, UpdatePhase::Ready);
    // Back on the first screen no job is in progress, so the restart click further down gets past
    // the job check.
    vm_->SetStep(workflow::Step::Wait);

    // Closed for this version it stays closed until a manual check.
    Click("UpdateLaterButton");
    EXPECT_FALSE(BarShown());
    vm_->RefreshUpdate();
    EXPECT_FALSE(BarShown());
    bool checked = false;
    vm_->CheckUpdatesManualAsync([&] { checked = true; });
    // No event loop has run since the call, so this text must be set at once, before any answer
    // arrives.
    EXPECT_EQ(vm_->BannerText(), QStringLiteral("Güncellemeler denetleniyor…"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return checked; }, 20000));
    // The release is already downloaded, so the manual check ends at ready again, not at a new
    // announcement, and reopens the closed bar.
    EXPECT_EQ(vm_->BannerText(), ReadyText);
    EXPECT_TRUE(BarShown());

    // A download gone bad is refused at the restart: the message shows, the
    // button comes back and the release is announced again.
    std::filesystem::remove(*updates_->State().DownloadedPath);
    Click("UpdateApplyButton");
    // The missing file takes the service from ready back to announced, which is why the button
    // offers the download again below.
    ASSERT_TRUE(WaitForTitle(QStringLiteral("Selvano 1.2.0 yayımlandı")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm_->UpdateBusy(); }, 5000));
    EXPECT_EQ(vm_->UpdateHint(),
              QStringLiteral("İndirilen güncelleme dosyası bozulmuş görünüyor; silindi ve yeniden indirilecek."));
    EXPECT_EQ(TextOf("UpdateApplyButton"), QStringLiteral("İndir ve güncelle"));
    EXPECT_TRUE(Item("UpdateApplyButton")->isEnabled());
    // Neither the download nor the refused restart may have run the script.
    EXPECT_FALSE(std::filesystem::exists(root_ + "/marker"));
}

}  // namespace
}  // namespace selvano
