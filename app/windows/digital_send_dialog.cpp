/*
 * Lets the operator prepare the digital files of one archived job and records the delivery in the
 * job's log. The constructor turns the job's record into a list of photo sizes, and the combo box
 * index points into that list. Refresh rewrites the pixel texts for the chosen size, while Check
 * ties the send button to the address and the consent. Send reads the inputs on the UI thread,
 * then runs two background tasks in turn: the first prepares the files, the second stores the log
 * entry describing them. Nothing is mailed here; the entry carries the pending status.
 */
#include "app/windows/digital_send_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "app/host/app_services.h"
#include "app/host/task.h"
#include "app/services/fmt.h"
#include "app/styles/style_sheet.h"
#include "app/windows/ui.h"
#include "app/windows/window_parts.h"
#include "app/windows/window_task.h"
#include "archive/index/delivery_log.h"
#include "core/base/errors.h"
#include "network/guid.h"

namespace selvano {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QLabel* Cap(const QString& text, bool wrap = true) {
    return Ui::T(text, QStringLiteral("cap"), std::nullopt, std::nullopt, wrap);
}

struct QualityRow {
    const char* Name;
    const char* Description;
};
// The order counts: the position here is the radio's index, the value cast to DigitalQuality in
// Send and the index into the names in Entry. Move a row and all of these must move with it.
const QualityRow Qualities[] = {
    {"Standart", "Ülke/evrak dijital ölçüsü (e-Devlet, e-Vize portalı)"},
    {"HQ", "600 dpi ölçü kırpımı, baskıya uygun"},
    {"Süper", "Ana kopyanın tam çözünürlüğü, bel üstü"},
};

struct Template {
    const char* Title;
    const char* Text;
};
// Each entry becomes a button above the note field; the first one is also the note's initial text.
const Template Templates[] = {
    {"e-Vize başvurusu",
     "e-Vize başvurusunda \"Fotoğraf yükle\" adımında bu dosyayı seçin. Dosya başvuru sitesinin ölçü ve boyut sınırına "
     "göre hazırlandı; yeniden kırpmayın."},
    {"e-Devlet fotoğraf güncelleme",
     "e-Devlet'te fotoğraf güncelleme adımında bu dosyayı yükleyin; ölçü NVİ biyometrik kurallarına uygundur."},
    {"Okul kayıt sistemi", "Okul kayıt sistemine bu dosyayı yükleyebilirsiniz."},
    {"Baskı için", "Bu dosya baskı içindir (600 dpi); başka bir stüdyoda 1:1 ölçekte basılabilir."},
};

// The delivery service the texts name; it is not in operation.
constexpr const char* ServiceDomain = "selvano.com.tr";
constexpr const char* ServiceHost = "teslim.selvano.com.tr";
constexpr const char* ServiceSender = "teslim@selvano.com.tr";

}  // namespace

// Collects the spec ids of the package first, then those of the printed outputs, keeping the first
// place of a repeated id. A package with a, b, a and outputs with b, c give a, b, c. The list is
// never empty, which Refresh and Send rely on when they index it.
std::vector<std::string> DigitalSendDialog::SpecList(const std::optional<JobTarif>& record) {
    std::vector<std::string> ids;
    auto add = [&](const std::string& id) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    };
    if (record) {
        if (record->Package)
            for (const PackageItem& item : record->Package->Items) add(item.Spec);
        // Outputs of another kind, or without a spec, offer nothing to choose and are passed over.
        for (const JobOutput& o : record->Outputs)
            if (o.Kind == "cikti" && o.Spec) add(*o.Spec);
    }
    if (ids.empty()) ids.push_back("tr-biometric");
    return ids;
}

QString DigitalSendDialog::StdText(const PhotoSpec& spec) {
    // A missing or zero pixel width counts as no digital size, and the print size at 300 dpi is
    // shown instead.
    const bool digital = spec.Digital && spec.Digital->WPx.value_or(0) > 0;
    const auto [w, h] = digital ? spec.PixelSize() : spec.PixelSize(300);
    QString text = QStringLiteral("%1 × %2 px · JPEG q90").arg(w).arg(h);
    if (spec.Digital && spec.Digital->MaxKb) text += QStringLiteral(" · sınır %1 KB").arg(*spec.Digital->MaxKb);
    else text += QStringLiteral(" · 300 dpi ölçü");
    return text;
}

QString DigitalSendDialog::HqText(const PhotoSpec& spec) {
    const auto [w, h] = spec.PixelSize(600);
    return QStringLiteral("%1 × %2 px · JPEG q95 · 600 dpi").arg(w).arg(h);
}

// Shows the size of the master image, so the text does not depend on the chosen spec. A job
// without a recipe has no known size and gets only the general words.
QString DigitalSendDialog::SuperText(const std::optional<Recipe>& recipe) {
    if (!recipe) return QStringLiteral("ana kopya");
    return QStringLiteral("%1 × %2 px · JPEG q98").arg(recipe->Master.Width).arg(recipe->Master.Height);
}

// A quick check for the button, not a parse of the address: an @ and a dot anywhere are enough,
// and without the consent no address passes.
bool DigitalSendDialog::Valid(const QString& email, bool consent) {
    return consent && email.contains(u'@') && email.contains(u'.');
}

QString DigitalSendDialog::Describe(const std::vector<DigitalFile>& files) {
    QStringList parts;
    // Sizes are rounded to whole KB, in the default rounding mode with halves going to the even
    // number: 1536 bytes are 1.5 and show 2, 2560 bytes are 2.5 and also show 2.
    for (const DigitalFile& f : files)
        parts << Q(f.Label) + QStringLiteral(" %1×%2 px ").arg(f.W).arg(f.H) +
                     Q(Fmt::Dec(std::nearbyint(static_cast<double>(f.Bytes) / 1024.0), 0)) + QStringLiteral(" KB");
    return parts.join(QStringLiteral(" + "));
}

// Builds the log entry from plain values without touching a widget, so it can be static. The
// consent keeps its own time, apart from the time of sending.
DeliveryEntry DigitalSendDialog::Entry(const QString& describe, int quality, const std::string& email,
                                       const TimeStamp& sent, const TimeStamp& consent,
                                       const std::string& deliveryId) {
    static const char* const names[] = {"standart", "hq", "süper"};
    DeliveryEntry e;
    e.Ts = sent;
    e.Kind = "dijital";
    e.Detail = describe.toStdString();
    e.Status = PendingStatus;
    // The clamp keeps an index outside the table from reading past it: -1 is logged as the first
    // name, 5 as the last.
    e.Quality = names[std::clamp(quality, 0, 2)];
    // The whole address is kept nowhere.
    e.RecipientMasked = DeliveryLog::MaskEmail(email);
    e.ConsentAt = consent;
    // Starts as a copy of the sending time so that only the instant moves, by 30 days. The date
    // shown in the dialog uses the same number, so change both together.
    TimeStamp expires = sent;
    expires.Utc += std::chrono::days(30);
    e.ExpiresAt = expires;
    e.DeliveryId = deliveryId;
    return e;
}

// Needs a current AppServices, whose pointer is used unchecked. A caller that already has the
// job's detail passes it in; otherwise it is fetched here, before the dialog can appear.
DigitalSendDialog::DigitalSendDialog(const JobRow& row, std::optional<JobDetail> detail, QWidget* owner)
    : QDialog(owner), row_(row) {
    AppServices& app = *AppServices::Current();
    detail_ = detail ? std::move(*detail) : app.Archives().Detail(row);
    // Must come before the combo box is filled, since its entries are made from this list.
    specs_ = SpecList(detail_.Tarif);

    setObjectName(QStringLiteral("DigitalSendDialog"));
    setWindowTitle(QStringLiteral("Dijital gönder — İş ") + Q(row.JobNo));
    setProperty(StyleSheet::WindowProperty, true);
    WindowParts::WheelNeedsFocus(this);
    resize(980, 640);

    // Top bar.
    auto* head = new QVBoxLayout;
    head->setSpacing(2);
    head->addWidget(Ui::T(QStringLiteral("Dijital gönder"), QStringLiteral("h")));
    head->addWidget(Cap(QStringLiteral("İş ") + Q(row.JobNo) + QStringLiteral(" · e-posta ") +
                            QString::fromLatin1(ServiceDomain) + QStringLiteral("'dan, yanıtlar stüdyoya"),
                        false));
    QFrame* top = WindowParts::Bar(head, QStringLiteral("b"), 20, 12, 20, 12);

    // Bottom bar.
    QPushButton* close = Ui::B(QStringLiteral("Kapat"), [this] { reject(); }, {}, QStringLiteral("Esc"));
    close->setObjectName(QStringLiteral("close"));
    send_ = Ui::B(QStringLiteral("Gönder"), [this] { Send(); }, QStringLiteral("primary"), QStringLiteral("Ctrl+Enter"));
    send_->setObjectName(QStringLiteral("send"));
    send_->setEnabled(false);
    // Keeps plain Enter from pressing either button as the dialog's default; sending takes a click
    // or Ctrl+Enter.
    for (QPushButton* b : {close, send_}) b->setAutoDefault(false);
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    bottom->addStretch();
    bottom->addWidget(close, 0, Qt::AlignVCenter);
    bottom->addWidget(send_, 0, Qt::AlignVCenter);
    QFrame* bottomBar = WindowParts::Bar(bottom, QStringLiteral("t"), 16, 0, 16, 0);
    bottomBar->setFixedHeight(64);

    // Left.
    const SpecDb& db = *app.Specs;
    files_ = new QComboBox;
    files_->setObjectName(QStringLiteral("files"));
    files_->setMinimumWidth(260);
    for (const std::string& id : specs_) {
        const PhotoSpec* spec = nullptr;
        // An id the spec database does not know still gets an entry. Leaving it out would shift
        // the later ones, and the combo box index would no longer match specs_.
        files_->addItem(db.TryGet(id, spec) ? Q(spec->NameTr()) : Q(id) + QStringLiteral(" (bilinmeyen ölçü)"));
    }
    auto* group = new QButtonGroup(this);
    auto* qualityPanel = new QVBoxLayout;
    qualityPanel->setSpacing(8);
    for (int i = 0; i < 3; ++i) {
        auto* radio = new QRadioButton;
        radio->setObjectName(QStringLiteral("quality%1").arg(i));
        auto* column = new QVBoxLayout(radio);
        // The radio has no text of its own; the left margin keeps the labels laid over it clear of
        // its round indicator.
        column->setContentsMargins(24, 0, 0, 0);
        column->setSpacing(2);
        QLabel* size = Ui::T({}, QStringLiteral("cap num"));
        size->setObjectName(QStringLiteral("size%1").arg(i));
        // The number after the name is the key that selects the row in keyPressEvent, so index 0
        // shows 1.
        for (QLabel* l : {Ui::T(QString::fromUtf8(Qualities[i].Name) + QStringLiteral("  %1").arg(i + 1), {},
                                std::nullopt, 600),
                          Cap(QString::fromUtf8(Qualities[i].Description), false), size}) {
            // Without this the labels would take the clicks and the radio below them would not be
            // switched.
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
            column->addWidget(l);
        }
        // A radio button works out its size from its own text and ignores the layout inside it, so
        // without a minimum height the three labels would be squeezed.
        radio->setMinimumHeight(column->sizeHint().height());
        group->addButton(radio, i);
        qualityPanel->addWidget(radio);
        qualities_.push_back(radio);
        sizes_.push_back(size);
    }
    qualities_[0]->setChecked(true);
    png_ = new QCheckBox(QStringLiteral("Süper'de transparan PNG de ekle"));
    png_->setObjectName(QStringLiteral("png"));
    note_ = new QPlainTextEdit(QString::fromUtf8(Templates[0].Text));
    note_->setObjectName(QStringLiteral("note"));
    note_->setFixedHeight(110);
    std::vector<QWidget*> templateButtons;
    for (const Template& t : Templates) {
        // The button's handler runs long after the loop, so it captures its own copy of the text.
        // A click replaces the whole note, including what the operator typed.
        const QString text = QString::fromUtf8(t.Text);
        templateButtons.push_back(
            Ui::B(QString::fromUtf8(t.Title), [this, text] { note_->setPlainText(text); }, QStringLiteral("sm quiet")));
    }
    QWidget* templates = Ui::Row(6, templateButtons);
    // Relies on Ui::Row using a QHBoxLayout: with another layout the cast gives null and this call
    // would crash.
    qobject_cast<QHBoxLayout*>(templates->layout())->addStretch();

    // A field label stands closer to its field than to the one above, so
    // the dialog shows everything at its own size.
    auto labelled = [](const QString& label) {
        auto* pair = new QVBoxLayout;
        pair->setSpacing(6);
        pair->addWidget(Ui::T(label, QStringLiteral("lbl")));
        return pair;
    };
    QVBoxLayout* file = labelled(QStringLiteral("1 · Dosya"));
    file->addWidget(files_);
    QVBoxLayout* quality = labelled(QStringLiteral("2 · Kalite"));
    quality->addLayout(qualityPanel);
    QVBoxLayout* notes = labelled(QStringLiteral("3 · Müşteriye not"));
    notes->addWidget(templates);
    auto* left = new QVBoxLayout;
    left->setSpacing(14);
    left->addLayout(file);
    left->addLayout(quality);
    left->addWidget(png_);
    left->addLayout(notes);
    left->addWidget(note_);
    left->addStretch();

    // Right.
    email_ = new QLineEdit;
    email_->setObjectName(QStringLiteral("email"));
    email_->setFixedWidth(320);
    email_->setPlaceholderText(QStringLiteral("müşteri e-postası"));
    consent_ = new QCheckBox;
    consent_->setObjectName(QStringLiteral("consent"));
    auto* consentText =
        Ui::T(QStringLiteral("Müşteri, fotoğraflarının bu e-posta adresine gönderilmesine açık rıza verdi (KVKK). Onay "
                             "saati iş günlüğüne yazılır."),
              {}, std::nullopt, std::nullopt, true);
    consentText->setMaximumWidth(380);
    auto* consentRow = new QHBoxLayout;
    consentRow->setSpacing(6);
    consentRow->addWidget(consent_, 0, Qt::AlignTop);
    consentRow->addWidget(consentText, 1);
    QCheckBox* attach = new QCheckBox(QStringLiteral("Standart dosyayı ek olarak da koy"));
    status_ = Cap({});
    status_->setObjectName(QStringLiteral("status"));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Counted from the day the dialog opens, for display only; Entry works out the stored expiry
    // from the time of sending.
    const QString until = QDate::currentDate().addDays(30).toString(QStringLiteral("dd.MM.yyyy"));

    auto* right = new QVBoxLayout;
    right->setSpacing(14);
    right->addWidget(Ui::T(QStringLiteral("4 · Müşteri e-postası"), QStringLiteral("lbl")));
    right->addWidget(email_);
    right->addWidget(Cap(QStringLiteral("Yanıt adresi stüdyonun e-postası; gönderen \"<Stüdyo> · Selvano\" <") +
                         QString::fromLatin1(ServiceSender) + QStringLiteral(">.")));
    right->addWidget(Ui::T(QStringLiteral("Teslim"), QStringLiteral("lbl")));
    right->addWidget(Ui::T(QStringLiteral("Süreli bağlantı · 30 gün (") + until + QStringLiteral(")"), {}, std::nullopt,
                           std::nullopt, true));
    right->addWidget(attach);
    right->addWidget(Cap(QString::fromLatin1(ServiceHost) +
                         QStringLiteral("/d/<kimlik>?t=<belirteç>#k=<anahtar> — dosyalar müşterinin tarayıcısında "
                                        "çözülür, anahtar (#k) sunucuya gitmez.")));
    QLabel* manual = Cap(QStringLiteral("Teslim hizmeti henüz yayında değil: Gönder dosyaları şimdi iş klasörüne "
                                        "hazırlar; süreli bağlantı ve e-posta hizmet yayına girince gönderilir."));
    manual->setObjectName(QStringLiteral("manual"));
    right->addWidget(manual);
    right->addLayout(consentRow);
    right->addWidget(status_);
    right->addStretch();

    auto* body = new QWidget;
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(0);
    grid->setColumnStretch(0, 1);
    // The middle column is the gap between the two halves: it holds nothing, does not stretch and
    // stays at least 24 wide.
    grid->setColumnMinimumWidth(1, 24);
    grid->setColumnStretch(2, 1);
    grid->addLayout(left, 0, 0);
    grid->addLayout(right, 0, 2);

    auto* dock = new QVBoxLayout(this);
    dock->setContentsMargins(0, 0, 0, 0);
    dock->setSpacing(0);
    dock->addWidget(top);
    // Only the body scrolls, so the title and the send button stay in view in a small window.
    dock->addWidget(WindowParts::Scroll(body), 1);
    dock->addWidget(bottomBar);

    connect(files_, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    connect(email_, &QLineEdit::textChanged, this, [this] { Check(); });
    connect(consent_, &QCheckBox::toggled, this, [this](bool on) {
        // The consent is timed when the operator records it.
        consentAt_ = on ? std::optional(TimeStamp::Now()) : std::nullopt;
        Check();
    });
    // The signals are connected after the combo box was filled, so its first selection did not
    // reach Refresh and the size texts are still empty here.
    Refresh();
}

void DigitalSendDialog::Refresh() {
    const SpecDb& db = *AppServices::Current()->Specs;
    // A combo box without a selection reports -1, which is taken as the first entry; specs_ has at
    // least one.
    const int at = std::max(files_->currentIndex(), 0);
    const PhotoSpec* spec = nullptr;
    if (db.TryGet(specs_[static_cast<std::size_t>(at)], spec)) {
        sizes_[0]->setText(StdText(*spec));
        sizes_[1]->setText(HqText(*spec));
    } else {
        sizes_[0]->setText(QStringLiteral("bilinmeyen ölçü"));
        sizes_[1]->setText(QStringLiteral("bilinmeyen ölçü"));
    }
    sizes_[2]->setText(SuperText(detail_.Recipe));
}

void DigitalSendDialog::Check() { send_->setEnabled(Valid(email_->text(), consent_->isChecked())); }

// Returns the index of the checked radio, 0 to 2, and falls back to the first quality if none is
// checked.
int DigitalSendDialog::Quality() const {
    for (int i = 0; i < 3; ++i)
        if (qualities_[static_cast<std::size_t>(i)]->isChecked()) return i;
    return 0;
}

// Copies the inputs into locals first, so edits made while the tasks run do not change what is
// prepared or logged. The second task starts in the first one's completion handler because the
// entry needs the finished files' sizes.
void DigitalSendDialog::Send() {
    if (!send_->isEnabled()) return;
    send_->setEnabled(false);
    const int quality = Quality();
    const std::string spec = specs_[static_cast<std::size_t>(std::max(files_->currentIndex(), 0))];
    // The same id goes to PrepareDigital and into the log entry, which ties the two together. Each
    // call makes a new one, so a retry after a failure is a delivery of its own.
    const std::string deliveryId = Guid::New().ToString();
    const std::string email = email_->text().trimmed().toStdString();
    const bool png = png_->isChecked();
    const TimeStamp consent = consentAt_.value_or(TimeStamp::Now());
    status_->setText(QStringLiteral("Dosyalar hazırlanıyor…"));

    AppServices& app = *AppServices::Current();
    // The background function holds this by shared pointer, so the service lives as long as the
    // work needs it, whatever happens to the dialog.
    auto service = std::make_shared<ArchiveService>(app.Archives());
    const auto archive = app.Archive();
    const JobRow row = row_;
    // Shared by both tasks. It turns the button on again for another try and emits Sent too, so
    // that signal means the attempt has ended, not that it succeeded.
    auto failed = [this](std::exception_ptr failure) {
        status_->setText(QStringLiteral("Hazırlanamadı: ") + Q(TaskFailures::Message(failure)));
        send_->setEnabled(true);
        emit Sent();
    };
    WindowTask::Run<std::vector<DigitalFile>>(
        this,
        [service, row, spec, quality, png, deliveryId] {
            return service->PrepareDigital(row, spec, static_cast<DigitalQuality>(quality), png, deliveryId);
        },
        [this, archive, row, quality, email, consent, deliveryId, failed](std::vector<DigitalFile> files) {
            // Taken when the files are ready, not at the click, so slow preparation does not
            // shorten the 30 days.
            const TimeStamp sent = TimeStamp::Now();
            const QString describe = Describe(files);
            const DeliveryEntry entry = Entry(describe, quality, email, sent, consent, deliveryId);
            const std::size_t count = files.size();
            WindowTask::Run<bool>(
                this,
                [archive, row, entry] {
                    if (!archive) throw InvalidOperationError("arşiv açık değil");
                    // Looks the job up again, because the row held by the dialog dates from when
                    // it was opened; that older row serves only if the lookup finds nothing.
                    archive->AddDelivery(archive->Get(row.JobNo).value_or(row), entry);
                    return true;
                },
                [this, count, describe](bool) {
                    status_->setText(QStringLiteral("Hazır: %1 dosya (").arg(count) + describe +
                                     QStringLiteral("). Süreli bağlantı ve e-posta sunucu (") +
                                     QString::fromLatin1(ServiceHost) +
                                     QStringLiteral(") yayına girince gönderilecek; teslim günlüğünde \"") +
                                     QString::fromUtf8(PendingStatus) + QStringLiteral("\"."));
                    emit Sent();
                },
                failed);
        },
        failed);
}

// The order of the checks matters: Escape and Ctrl+Enter work whatever has the focus, then the
// text fields are shut out, and only after that do the digits choose a quality.
void DigitalSendDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & Qt::ControlModifier)) {
        if (send_->isEnabled()) send_->click();
        return;
    }
    QWidget* focus = focusWidget();
    // Keys that the address or note field passes up end here, so Enter in the address does not
    // reach QDialog and its default button, and digits there do not switch the quality.
    if (focus == email_ || focus == note_) return;
    // The key codes of the digits follow one another, so the distance from Key_1 is the radio's
    // index: 3 gives 2, the last row. Digits from the numeric keypad are left to QDialog.
    if (!(event->modifiers() & Qt::KeypadModifier) && event->key() >= Qt::Key_1 && event->key() <= Qt::Key_3) {
        qualities_[static_cast<std::size_t>(event->key() - Qt::Key_1)]->setChecked(true);
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace selvano
