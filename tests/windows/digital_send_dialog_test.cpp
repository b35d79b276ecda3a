/*
 * Checks the rules behind the digital send dialog as static functions, then the record a delivery
 * leaves, then the dialog itself. Entry turns the address into a masked one, AddDelivery writes
 * the entry to the log in the job's folder, and the test reads that log back both parsed and as
 * raw text. In the dialog, address and consent together enable the send button, and Ctrl+Enter
 * obeys the same condition. The Sent signal marks the end of an attempt, even a failed one, so the
 * tests read the outcome from the status label and the log.
 */
#include "app/windows/digital_send_dialog.h"

#include <gtest/gtest.h>

#include <iterator>

#include <filesystem>

#include <fstream>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

#include "tests/windows/test_archive.h"

namespace selvano {
namespace {

using testing::Find;
using testing::TestArchive;
using testing::WindowEnv;

// Package items come first, then the record's outputs, and a repeated id is dropped. Here both
// items and a.jpg give tr-vesikalik once, b.jpg adds schengen-visa, c.pdf is left out because its
// kind is "baski", and d.jpg because it names no spec. With nothing to go by the list is
// tr-biometric alone.
TEST(DigitalSendDialogText, SpecListKeepsTheFirstOfEachId) {
    EXPECT_EQ(DigitalSendDialog::SpecList(std::nullopt), std::vector<std::string>{"tr-biometric"});
    JobTarif record;
    EXPECT_EQ(DigitalSendDialog::SpecList(record), std::vector<std::string>{"tr-biometric"});
    record.Package = JobPackage{"karisik", "Karışık", "13x18", 1, {{"tr-vesikalik", 4}, {"tr-vesikalik", 2}}};
    record.Outputs = {{"cikti/a.jpg", "cikti", "tr-vesikalik", ""},
                      {"cikti/b.jpg", "cikti", "schengen-visa", ""},
                      {"baski/c.pdf", "baski", "us-passport-visa", ""},
                      {"cikti/d.jpg", "cikti", std::nullopt, ""}};
    EXPECT_EQ(DigitalSendDialog::SpecList(record), (std::vector<std::string>{"tr-vesikalik", "schengen-visa"}));
}

// A coarse check, not a full address parser: the dot may stand anywhere, so "ayse.celik@ornek"
// passes while "ayse@ornek" does not. Without consent even a good address is refused.
TEST(DigitalSendDialogText, ValidNeedsConsentAnAtAndADot) {
    const std::tuple<const char*, bool, bool> cases[] = {
        {"ayse@ornek", true, false},  {"ayse@ornek.com", true, true}, {"ayse.celik@ornek", true, true},
        {"ayse@ornek.com", false, false}, {"", true, false},          {"ayse.ornek.com", true, false},
    };
    for (const auto& [email, consent, valid] : cases)
        EXPECT_EQ(DigitalSendDialog::Valid(QString::fromUtf8(email), consent), valid) << email << consent;
}

TEST(DigitalSendDialogText, SizeCaptions) {
    WindowEnv env;
    const SpecDb& db = *env.Services().Specs;
    // The expected pixels come from the spec database itself, so the test fixes the caption's
    // wording and not the spec's measurements.
    const auto [sw, sh] = db.Get("schengen-visa").PixelSize(300);
    EXPECT_EQ(DigitalSendDialog::StdText(db.Get("schengen-visa")),
              QStringLiteral("%1 × %2 px · JPEG q90 · 300 dpi ölçü").arg(sw).arg(sh));
    // A spec with a file size limit shows that limit in place of the 300 dpi note.
    EXPECT_EQ(DigitalSendDialog::StdText(db.Get("us-passport-visa")), "600 × 600 px · JPEG q90 · sınır 240 KB");
    const auto [hw, hh] = db.Get("us-passport-visa").PixelSize(600);
    EXPECT_EQ(DigitalSendDialog::HqText(db.Get("us-passport-visa")),
              QStringLiteral("%1 × %2 px · JPEG q95 · 600 dpi").arg(hw).arg(hh));
    // Without a known size the caption falls back to the bare name.
    EXPECT_EQ(DigitalSendDialog::SuperText(std::nullopt), "ana kopya");
}

// A delivery is recorded as waiting for the delivery service, the consent as
// ticked, and the address only masked: the whole address is written nowhere.
TEST(DigitalSendDialogRecord, PendingDeliveryKeepsOnlyTheMaskedAddress) {
    WindowEnv env;
    TestArchive archive(env);
    const JobRow row = archive.Add({"Gülşen Yıldız", "05551234567", "okul12", "basildi", "maxfe_surprised.jpeg", false, {}});
    TimeStamp sent = TimeStamp::Now();
    // An offset of 180 minutes, three hours ahead of UTC, shows below whether the expiry keeps the
    // sender's local time.
    sent.OffsetMinutes = 180;
    TimeStamp consent = sent;
    // Four minutes apart, so that mixing up the two times would be noticed.
    consent.Utc -= std::chrono::minutes(4);
    // The second argument is the quality's index: 0 gives "standart".
    const DeliveryEntry e = DigitalSendDialog::Entry("Standart · Okul 354×472 px 41 KB", 0, "gulsen.yildiz@ornek.com.tr",
                                                     sent, consent, "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(e.Status, "bekliyor");
    EXPECT_EQ(e.Quality, "standart");
    // The first letter and the domain stay readable; the rest of the name becomes three dots,
    // however long it was.
    EXPECT_EQ(e.RecipientMasked, "g•••@ornek.com.tr");
    EXPECT_EQ(e.ConsentAt, consent);
    // The thirty days run from the sending, not from the consent given four minutes before.
    EXPECT_EQ(e.ExpiresAt->Utc - sent.Utc, std::chrono::days(30));
    EXPECT_EQ(e.ExpiresAt->OffsetMinutes, 180);

    const auto a = archive.Archive();
    a->AddDelivery(row, e);
    const auto log = DeliveryLog::Read(*a->FolderPath(row));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].RecipientMasked, "g•••@ornek.com.tr");
    // The file is also read as plain text because a parsed entry shows only the known fields,
    // while the address could have slipped in anywhere.
    std::ifstream file(std::filesystem::path(*a->FolderPath(row)) / DeliveryLog::FileName);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("gulsen.yildiz"), std::string::npos) << text;
    for (const JobEvent& event : a->Events(row.JobNo, 30)) EXPECT_EQ(event.Detail.find("gulsen.yildiz"), std::string::npos);
    // The event's detail is the entry's description followed by its status in brackets.
    EXPECT_EQ(a->Events(row.JobNo, 1).front().Detail, "Dijital gönder: Standart · Okul 354×472 px 41 KB (bekliyor)");
}

// A dialog with a spy on its Sent signal. The spy is declared second, so it is destroyed before
// the dialog it watches.
struct Dialog {
    explicit Dialog(const JobRow& row) : d(row) { sent = std::make_unique<QSignalSpy>(&d, &DigitalSendDialog::Sent); }
    DigitalSendDialog d;
    std::unique_ptr<QSignalSpy> sent;
};

TEST(DigitalSendDialog, KeysConsentAndAFailedPreparation) {
    WindowEnv env;
    TestArchive archive(env);
    const JobRow row = archive.Add({"Gülşen Yıldız", "05551234567", "okul12", "basildi", "maxfe_surprised.jpeg", false, {}});
    Dialog dlg(row);
    DigitalSendDialog& d = dlg.d;
    d.show();
    // The job has only its package to go by, and okul12 gives the single spec tr-okul.
    EXPECT_EQ(d.Specs(), std::vector<std::string>{"tr-okul"});
    EXPECT_EQ(Find<QLabel>(&d, "size2")->text(), "ana kopya");
    auto* send = Find<QPushButton>(&d, "send");
    auto* email = Find<QLineEdit>(&d, "email");
    auto* consent = Find<QCheckBox>(&d, "consent");
    EXPECT_FALSE(send->isEnabled());

    // Digits choose the quality outside the text boxes and are typed in them.
    d.setFocus();
    QTest::keyClick(&d, Qt::Key_2);
    EXPECT_TRUE(Find<QRadioButton>(&d, "quality1")->isChecked());
    email->setFocus();
    QTest::keyClicks(email, "2");
    EXPECT_EQ(email->text(), "2");
    EXPECT_TRUE(Find<QRadioButton>(&d, "quality1")->isChecked());

    // This address has no dot, so the button must stay off even once consent is given.
    email->setText("gulsen@ornek");
    // The clock is read on both sides of the tick, which proves that the consent time is taken at
    // the tick and not when the delivery is sent.
    const TimeStamp before = TimeStamp::Now();
    consent->setChecked(true);
    const TimeStamp after = TimeStamp::Now();
    ASSERT_TRUE(d.ConsentAt());
    EXPECT_GE(d.ConsentAt()->Utc, before.Utc);
    EXPECT_LE(d.ConsentAt()->Utc, after.Utc);
    EXPECT_FALSE(send->isEnabled());
    // Ctrl+Enter does nothing while "Gönder" is disabled.
    QTest::keyClick(&d, Qt::Key_Return, Qt::ControlModifier);
    // Lets anything the key press may have started come through before the count is checked.
    QApplication::processEvents();
    EXPECT_EQ(dlg.sent->count(), 0);
    email->setText("gulsen@ornek.com");
    EXPECT_TRUE(send->isEnabled());
    // Removing the tick also forgets its time; a later tick takes a new one.
    consent->setChecked(false);
    EXPECT_FALSE(d.ConsentAt());
    EXPECT_FALSE(send->isEnabled());
    consent->setChecked(true);

    // The job has no master: nothing is prepared, nothing recorded.
    QTest::keyClick(&d, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.sent->count() == 1; }, 10000));
    EXPECT_TRUE(Find<QLabel>(&d, "status")->text().startsWith("Hazırlanamadı: ")) << Find<QLabel>(&d, "status")->text().toStdString();
    // The button is enabled again after the failure, so the operator can retry without typing
    // anything anew.
    EXPECT_TRUE(send->isEnabled());
    EXPECT_TRUE(DeliveryLog::Read(*archive.Archive()->FolderPath(row)).empty());
}

// One job serves both themes, and the dialog is built anew after each theme change.
TEST(DigitalSendDialog, Screenshots) {
    WindowEnv env;
    TestArchive archive(env);
    const JobRow row = archive.Add({"Gülşen Yıldız", "05551234567", "karisik", "basildi", "maxfe_surprised.jpeg", false, {}});
    for (ThemeVariant variant : {ThemeVariant::Light, ThemeVariant::Dark}) {
        env.SetTheme(variant);
        DigitalSendDialog d(row);
        d.resize(980, 640);
        Find<QLineEdit>(&d, "email")->setText("gulsen.yildiz@ornek.com.tr");
        Find<QCheckBox>(&d, "consent")->setChecked(true);
        Find<QRadioButton>(&d, "quality1")->setChecked(true);
        WindowEnv::Shot(&d, variant == ThemeVariant::Dark ? "digital_send_dark" : "digital_send_light");
        // At its own size everything is in sight without scrolling, and the
        // bottom bar's buttons keep to their content at the right.
        EXPECT_EQ(Find<QScrollArea>(&d, "scroll")->verticalScrollBar()->maximum(), 0);
        auto* send = Find<QPushButton>(&d, "send");
        auto* close = Find<QPushButton>(&d, "close");
        // The button's right edge in the dialog's coordinates: at a width of 980 it lies at 964,
        // leaving a margin of 16 pixels.
        EXPECT_EQ(send->mapTo(&d, QPoint(send->width(), 0)).x(), d.width() - 16);
        // The upper bounds catch buttons that were stretched to fill the bar.
        EXPECT_LT(close->width(), 160);
        EXPECT_LT(send->width(), 220);
    }
}

}  // namespace
}  // namespace selvano
