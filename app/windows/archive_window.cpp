/*
 * Searches the job archive and shows the results beside a card for the selected job, from which it
 * can be reprinted, sent or deleted. Input changes restart a short timer that ends in Run; Run
 * queries in the background, Fill rebuilds the list, ShowCard loads the details and BuildCard
 * turns them into widgets. searchGen_ and cardGen_ number these requests, so that an overtaken
 * result is dropped. Task bodies work on copied values and shared services, and only their
 * callbacks touch widgets.
 */
#include "app/windows/archive_window.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "app/host/app_services.h"
#include "app/host/task.h"
#include "app/services/fmt.h"
#include "app/services/log.h"
#include "app/styles/style_sheet.h"
#include "app/windows/confirm.h"
#include "app/windows/digital_send_dialog.h"
#include "app/windows/ui.h"
#include "app/windows/window_parts.h"
#include "app/windows/window_task.h"
#include "archive/index/delivery_log.h"
#include "archive/job_state.h"
#include "archive/selvano_paths.h"
#include "core/base/errors.h"
#include "core/import/importer.h"

namespace selvano {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QLabel* Cap(const QString& text, bool wrap = true) {
    return Ui::T(text, QStringLiteral("cap"), std::nullopt, std::nullopt, wrap);
}

// Delays the search until typing pauses. start() on a running QTimer begins the 160 ms anew, so
// changes at 0, 100 and 200 ms lead to one call of Fired, at about 360 ms.
class QtSearchTimer : public SearchTimer {
public:
    QtSearchTimer() {
        timer_.setSingleShot(true);
        timer_.setInterval(160);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (Fired) Fired();
        });
    }
    void Restart() override { timer_.start(); }
    void Stop() override { timer_.stop(); }

private:
    QTimer timer_;
};

const char* const ProductWords[] = {"biyometrik", "vesikalık", "vize", "okul", "abd", "duvar"};

// Taslak and Islendi are yellow. Silinecek is red only with silinecekRed set, as the list rows do;
// the card's head passes false and gets green. Every other state is green.
QString StateLevel(const std::string& state, bool silinecekRed) {
    if (state == JobState::Taslak || state == JobState::Islendi) return QStringLiteral("yellow");
    if (silinecekRed && state == JobState::Silinecek) return QStringLiteral("red");
    return QStringLiteral("green");
}

QString When(const TimeStamp& t) { return Q(Fmt::Date(t) + " " + Fmt::Time(t)); }

// A QImage built on a foreign buffer neither copies nor owns it, so copy() takes the pixels over
// before the bitmap goes away. Format_ARGB32 is stored as B, G, R, A on a little-endian machine
// and so fits Bgra8888; any other colour type is read as RGBA bytes.
QImage ToImage(const Bitmap& b) {
    const auto format = b.Color == ColorType::Bgra8888 ? QImage::Format_ARGB32 : QImage::Format_RGBA8888;
    return QImage(b.Pixels.data(), b.Width, b.Height, static_cast<qsizetype>(b.RowBytes), format).copy();
}

// The first "*.jpg" of cikti in name order, decoded; none without one.
QImage FirstOutput(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> jpegs;
    // The error_code forms keep a missing or unreadable folder from throwing: the loop ends and
    // what was found so far is used. A directory has no fixed order, hence the sort below. The
    // extension is compared exactly, so .JPG is passed over.
    for (fs::directory_iterator it(fs::path(folder) / "cikti", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".jpg") jpegs.push_back(it->path());
    std::sort(jpegs.begin(), jpegs.end());
    if (jpegs.empty()) return {};
    try {
        int orientation = 1;
        return ToImage(Importer::LoadBitmap(jpegs.front().string(), orientation));
    } catch (const Error&) {
        return {};
    }
}

// A null image leaves the label as it is. Otherwise the picture is fitted into the box in
// proportion: 600×800 in 44×52 becomes 39×52.
void SetPicture(QLabel* label, const QImage& image, int maxW, int maxH) {
    if (image.isNull()) return;
    label->setPixmap(QPixmap::fromImage(image.scaled(maxW, maxH, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

}  // namespace

ArchiveWindow::ArchiveWindow(const std::optional<QString>& initialSearch, ArchiveWindowOptions options,
                             QWidget* owner)
    : QDialog(owner), options_(std::move(options)), initial_(initialSearch) {
    AppServices& app = *AppServices::Current();
    // Shared, because the background tasks copy the pointer and may still be using the service
    // when the window is gone.
    service_ = std::make_shared<ArchiveService>(app.Archives());
    if (!options_.Timer) options_.Timer = std::make_unique<QtSearchTimer>();
    if (!options_.OpenDigital)
        options_.OpenDigital = [](QWidget* owner, const JobRow& row) {
            DigitalSendDialog dialog(row, std::nullopt, owner);
            dialog.exec();
        };
    // Stopping first makes this work with a repeating SearchTimer as well as with a single-shot
    // one. The closure holds this, so the timer must not fire after the window is destroyed; the
    // finished handler and the destructor both stop it.
    options_.Timer->Fired = [this] {
        options_.Timer->Stop();
        Run();
    };

    setObjectName(QStringLiteral("ArchiveWindow"));
    setWindowTitle(QStringLiteral("Selvano — Arşiv"));
    setProperty(StyleSheet::WindowProperty, true);
    WindowParts::WheelNeedsFocus(this);
    resize(std::min(app.Args.Width, 1366), std::min(app.Args.Height, 860));
    setMinimumSize(1000, 600);

    // Top bar.
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("search"));
    search_->setMinimumWidth(380);
    search_->setPlaceholderText(QStringLiteral("ad, telefon, iş no — \"sukru\" Şükrü'yü bulur"));
    product_ = new QComboBox;
    product_->setObjectName(QStringLiteral("product"));
    product_->setMinimumWidth(180);
    // Index 0 carries no data and means no product filter. Catalog entries carry their package id
    // and the fixed words carry themselves; Run passes either on as query.Product.
    product_->addItem(QStringLiteral("Tüm ürünler"));
    for (const PackageDef& p : app.Catalog()->Packages()) product_->addItem(Q(p.Name), Q(p.Id));
    for (const char* word : ProductWords) product_->addItem(QString::fromUtf8(word), QString::fromUtf8(word));
    auto date = [](const char* name, const QString& placeholder) {
        auto* edit = new QDateEdit;
        edit->setObjectName(QString::fromLatin1(name));
        edit->setFixedWidth(140);
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        // The lowest date is the empty state and shows the placeholder.
        edit->setMinimumDate(QDate(2000, 1, 1));
        edit->setSpecialValueText(placeholder);
        edit->setDate(edit->minimumDate());
        return edit;
    };
    from_ = date("from", QStringLiteral("başlangıç"));
    to_ = date("to", QStringLiteral("bitiş"));
    QPushButton* clear = Ui::B(QStringLiteral("Temizle"), [this] { Clear(); }, QStringLiteral("sm quiet"));
    clear->setObjectName(QStringLiteral("clear"));
    QWidget* first = Ui::Row(10, {search_, Cap(QStringLiteral("Ctrl+F"), false), product_, from_,
                                  Ui::T(QStringLiteral("–")), to_, clear});
    qobject_cast<QHBoxLayout*>(first->layout())->addStretch();

    std::vector<QWidget*> second;
    const std::pair<const char*, const char*> keys[] = {{"Bugün", "bugun"}, {"Bu hafta", "hafta"},
                                                        {"Yarım kalan", "yarim"}};
    for (const auto& [text, key] : keys) {
        const QString k = QString::fromLatin1(key);
        QPushButton* toggle = Ui::B(QString::fromUtf8(text), {}, QStringLiteral("sm"));
        toggle->setObjectName(QStringLiteral("filter:") + k);
        toggle->setCheckable(true);
        // clicked is emitted for a press but not for setChecked, so SetFilter can update all the
        // buttons without being called again. Pressing the checked button once more removes the
        // filter.
        connect(toggle, &QPushButton::clicked, this, [this, k](bool checked) {
            SetFilter(checked ? std::optional<QString>(k) : std::nullopt);
        });
        filters_.emplace_back(k, toggle);
        second.push_back(toggle);
    }
    second.push_back(Cap(QStringLiteral("Türkçe harf katlamalı tam metin arama (FTS5) · iş no'da O/0, I/1 fark etmez"),
                         false));
    QWidget* secondRow = Ui::Row(8, second);
    qobject_cast<QHBoxLayout*>(secondRow->layout())->addStretch();
    auto* topStack = new QVBoxLayout;
    topStack->setSpacing(8);
    topStack->addWidget(first);
    topStack->addWidget(secondRow);
    QFrame* top = WindowParts::Bar(topStack, QStringLiteral("b"), 16, 10, 16, 10);

    // Status bar.
    status_ = Cap({}, false);
    status_->setObjectName(QStringLiteral("status"));
    Ui::AsWritten(status_);
    auto* statusLayout = new QHBoxLayout;
    statusLayout->addWidget(status_);
    QFrame* statusBar = WindowParts::Bar(statusLayout, QStringLiteral("t"), 12, 0, 12, 0);
    statusBar->setFixedHeight(28);

    // Card panel.
    auto* cardContent = new QWidget;
    cardHost_ = new QVBoxLayout(cardContent);
    cardHost_->setContentsMargins(0, 0, 0, 0);
    auto* cardLayout = new QVBoxLayout;
    cardLayout->addWidget(WindowParts::Scroll(cardContent));
    QFrame* cardPanel = WindowParts::Bar(cardLayout, QStringLiteral("l"), 0, 0, 0, 0);
    cardPanel->setFixedWidth(440);
    SetCard(Empty(QStringLiteral("Bir iş seçin")));

    list_ = new QListWidget;
    list_->setObjectName(QStringLiteral("results"));
    list_->setStyleSheet(QStringLiteral("QListWidget { border: 0px; }"));
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) { ShowCard(Selected()); (void)row; });

    auto* middle = new QHBoxLayout;
    middle->setSpacing(0);
    middle->addWidget(list_, 1);
    middle->addWidget(cardPanel);
    auto* dock = new QVBoxLayout(this);
    dock->setContentsMargins(0, 0, 0, 0);
    dock->setSpacing(0);
    dock->addWidget(top);
    dock->addLayout(middle, 1);
    dock->addWidget(statusBar);

    // Text, product and dates share one timer, so editing several in a row ends in a single
    // search. Connecting after the initial values are set keeps the setup above from starting one.
    connect(search_, &QLineEdit::textChanged, this, [this] { Changed(); });
    connect(product_, &QComboBox::currentIndexChanged, this, [this] { Changed(); });
    connect(from_, &QDateEdit::dateChanged, this, [this] { Changed(); });
    connect(to_, &QDateEdit::dateChanged, this, [this] { Changed(); });
    connect(this, &QDialog::finished, this, [this] { options_.Timer->Stop(); });
}

ArchiveWindow::~ArchiveWindow() {
    if (options_.Timer) options_.Timer->Stop();
}

// Only the first showing searches. The initial text is set with signals blocked, as textChanged
// would start the timer and run the same search again 160 ms later.
void ArchiveWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (opened_) return;
    opened_ = true;
    if (initial_) {
        const QSignalBlocker quiet(search_);
        search_->setText(*initial_);
    }
    Run();
    search_->setFocus();
}

void ArchiveWindow::Changed() { options_.Timer->Restart(); }

void ArchiveWindow::Clear() {
    search_->clear();
    from_->setDate(from_->minimumDate());
    to_->setDate(to_->minimumDate());
    product_->setCurrentIndex(0);
    // Restarts the timer in any case, so clearing inputs that were already empty searches too. The
    // restarts caused by the resets above merge into this one.
    SetFilter(std::nullopt);
}

void ArchiveWindow::SetFilter(const std::optional<QString>& key) {
    filter_ = key;
    for (const auto& [k, button] : filters_) button->setChecked(key && *key == k);
    options_.Timer->Restart();
}

// Run asks for at most 200 rows, so a full 200 is shown as "200+", and the two numbers must change
// together. For "ali" with 200 rows, 12.6 ms, 5000 jobs and root D:/arsiv the line reads: 200+
// sonuç "ali" için · 13 ms · arşivde 5000 iş · kök D:/arsiv.
QString ArchiveWindow::StatusText(std::size_t rows, const QString& text, double ms, std::int64_t total,
                                  const std::optional<std::string>& archiveBase) {
    QString line = QString::number(rows) + (rows >= 200 ? QStringLiteral("+") : QString()) + QStringLiteral(" sonuç");
    if (!text.trimmed().isEmpty()) line += QStringLiteral(" \"") + text + QStringLiteral("\" için");
    // arg works on this literal alone and not on the line so far, so a %1 in the search text is
    // not taken for a placeholder.
    line += QStringLiteral(" · %1 ms · arşivde %2 iş · kök ").arg(std::llround(ms)).arg(total);
    line += archiveBase ? Q(*archiveBase) : QStringLiteral("erişilemez");
    return line;
}

// Reads the inputs into a query that the task gets as a copy. With no archive open the reason goes
// to the status bar, the list keeps its rows and Searched is not emitted.
void ArchiveWindow::Run() {
    AppServices& app = *AppServices::Current();
    const auto archive = app.Archive();
    if (!archive) {
        status_->setText(app.ArchiveError() ? Q(*app.ArchiveError()) : QStringLiteral("arşiv açık değil"));
        return;
    }
    ArchiveQuery query;
    const QString text = search_->text();
    if (!text.isEmpty()) query.Text = text.toStdString();
    auto day = [](QDateEdit* edit) -> std::optional<std::chrono::year_month_day> {
        // An edit still on its minimum date sets no limit, so either end of the range can be left
        // open.
        if (edit->date() == edit->minimumDate()) return std::nullopt;
        const QDate d = edit->date();
        return std::chrono::year_month_day(std::chrono::year(d.year()), std::chrono::month(d.month()),
                                           std::chrono::day(d.day()));
    };
    query.From = day(from_);
    query.To = day(to_);
    if (product_->currentIndex() > 0) query.Product = product_->currentData().toString().toStdString();
    if (filter_) query.Filter = filter_->toStdString();
    query.Limit = 200;

    // Taken before the task starts and compared when it returns. If search 4 comes back after
    // search 5 has begun, its rows or its failure are dropped and Searched is left to search 5.
    const int gen = ++searchGen_;
    status_->setText(QStringLiteral("Aranıyor…"));
    WindowTask::Run<Found>(
        this,
        [archive, query] {
            Found f;
            const auto start = std::chrono::steady_clock::now();
            f.Rows = archive->Search(query);
            f.Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            f.Total = archive->Count();
            f.Base = archive->ArchiveBase();
            return f;
        },
        [this, gen, text](Found found) {
            if (gen == searchGen_) Fill(std::move(found), text);
        },
        [this, gen](std::exception_ptr failure) {
            if (gen != searchGen_) return;
            status_->setText(QStringLiteral("Arama yapılamadı: ") + Q(TaskFailures::Message(failure)));
            WindowTask::Report(failure);
            emit Searched();
        });
}

// Replaces the rows and tries to keep the selection. rows_ and the list items are filled in the
// same order, which lets Selected use a list row as an index into rows_. text is what the search
// started with, not what the field holds by now.
void ArchiveWindow::Fill(Found found, const QString& text) {
    // Read before the list is cleared, while the current row still refers to the old rows_.
    const std::optional<JobRow> before = Selected();
    {
        // Clearing and filling can move the current row; unblocked, that would load cards while
        // rows_ and the list disagree.
        const QSignalBlocker quiet(list_);
        list_->clear();
        rows_ = std::move(found.Rows);
        for (const JobRow& row : rows_) {
            auto* item = new QListWidgetItem(list_);
            item->setSizeHint(QSize(0, 56));
            list_->setItemWidget(item, RowView(row));
        }
        if (rows_.empty()) {
            // Said in the list itself: a blank list reads as still searching.
            auto* item = new QListWidgetItem(list_);
            // An item without flags cannot be selected. It makes the list one row longer than
            // rows_, which the upper bound in Selected covers.
            item->setFlags(Qt::NoItemFlags);
            item->setSizeHint(QSize(0, 56));
            QLabel* none = Cap(found.Total == 0 ? QStringLiteral("Arşivde henüz iş yok.")
                                                : QStringLiteral("Bu aramaya uyan iş yok. Aramayı değiştirin ya da "
                                                                 "süzgeçleri temizleyin."),
                               false);
            none->setObjectName(QStringLiteral("noResults"));
            none->setContentsMargins(16, 0, 16, 0);
            list_->setItemWidget(item, none);
        }
    }
    // A deletion's message outlives the search it asked for.
    status_->setText(notice_ ? *notice_ : StatusText(rows_.size(), text, found.Ms, found.Total, found.Base));
    notice_.reset();
    // The job selected before is looked for by number and stays selected wherever it now stands;
    // otherwise the first row is taken, or -1 without rows. A job that moved from row 0 to third
    // place gives 2.
    int select = rows_.empty() ? -1 : 0;
    if (before)
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (rows_[i].JobNo == before->JobNo) {
                select = static_cast<int>(i);
                break;
            }
    {
        const QSignalBlocker quiet(list_);
        list_->setCurrentRow(select);
    }
    // Called directly because the signal was blocked. It also runs when the same job stays
    // selected, since its data may have changed.
    ShowCard(Selected());
    emit Searched();
}

// Empty both without a current row and on the placeholder item. The row is returned as a copy, so
// it stays valid after Fill replaces rows_.
std::optional<JobRow> ArchiveWindow::Selected() const {
    const int at = list_->currentRow();
    if (at < 0 || at >= static_cast<int>(rows_.size())) return std::nullopt;
    return rows_[static_cast<std::size_t>(at)];
}

// Keeps the digits only and shows the first four and the last four. "0 123 456 78 90" has 11
// digits and gives "0123 ••• 78 90". Fewer than eight digits are returned as they are, and none at
// all gives a dash.
QString ArchiveWindow::MaskPhone(const std::optional<std::string>& phone) {
    QString digits;
    for (char c : phone.value_or(""))
        if (c >= '0' && c <= '9') digits += QLatin1Char(c);
    if (digits.size() < 8) return digits.isEmpty() ? QStringLiteral("—") : digits;
    const auto n = digits.size();
    return digits.left(4) + QStringLiteral(" ••• ") + digits.mid(n - 4, 2) + QLatin1Char(' ') + digits.right(2);
}

QString ArchiveWindow::CustomerText(const JobRow& row) {
    if (row.Customer && !row.Customer->empty()) return Q(*row.Customer);
    // Only a job with a parent is a family's; a one-person job has no name.
    if (!row.ParentJobNo) return QStringLiteral("Müşteri adı yok");
    return QStringLiteral("aile işi · ") + Q(*row.ParentJobNo);
}

// Each row is a layout of its own, so fixed widths for all columns but the name keep the rows
// aligned. The name takes the remaining space, and its Ignored policy stops a long one from
// pushing the later columns out of line.
QWidget* ArchiveWindow::RowView(const JobRow& row) {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("row:") + Q(row.JobNo));
    auto* grid = new QHBoxLayout(view);
    grid->setContentsMargins(4, 0, 4, 0);
    grid->setSpacing(0);
    auto* image = new QLabel;
    image->setObjectName(QStringLiteral("thumb"));
    image->setFixedSize(52, 52);
    image->setAlignment(Qt::AlignCenter);
    QLabel* number = Ui::T(Q(row.JobNo), QStringLiteral("num"), std::nullopt, 600);
    number->setFixedWidth(130);
    QLabel* customer = Ui::T(CustomerText(row));
    customer->setObjectName(QStringLiteral("customer"));
    customer->setMinimumWidth(80);
    customer->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QLabel* phone = Ui::T(MaskPhone(row.Phone), QStringLiteral("cap"));
    phone->setObjectName(QStringLiteral("phone"));
    phone->setFixedWidth(120);
    QString packageName;
    if (row.Package)
        for (const PackageDef& p : AppServices::Current()->Catalog()->Packages())
            if (p.Id == *row.Package) packageName = Q(p.Name);
    // A package that the catalog does not list is shown by its id; a job without one leaves the
    // column blank.
    if (packageName.isEmpty() && row.Package) packageName = Q(*row.Package);
    QLabel* package = Ui::T(packageName, QStringLiteral("cap"));
    package->setFixedWidth(150);
    QLabel* created = Ui::T(When(row.Created), QStringLiteral("cap num"));
    created->setFixedWidth(120);
    QFrame* gate = Ui::Gate(Q(JobState::Label(row.State)), StateLevel(row.State, true));
    auto* gateCell = new QWidget;
    gateCell->setFixedWidth(140);
    auto* gateLayout = new QHBoxLayout(gateCell);
    gateLayout->setContentsMargins(0, 0, 0, 0);
    gateLayout->addWidget(gate, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(image);
    grid->addWidget(number);
    grid->addWidget(customer, 1);
    grid->addWidget(phone);
    grid->addWidget(package);
    grid->addWidget(created);
    grid->addWidget(gateCell);

    const auto service = service_;
    // Fill destroys the row widgets with each new result while the callback holds a bare pointer
    // to image, so the label itself, not the window, is given to the task. A missing thumbnail
    // arrives as a null image and leaves the label empty.
    WindowTask::Run<QImage>(
        image,
        [service, row] {
            auto thumb = service->Thumbnail(row);
            return thumb ? ToImage(*thumb) : QImage();
        },
        [image](QImage picture) { SetPicture(image, picture, 44, 52); });
    return view;
}

QWidget* ArchiveWindow::Empty(const QString& text) {
    QLabel* label = Cap(text);
    label->setObjectName(QStringLiteral("empty"));
    label->setContentsMargins(16, 16, 16, 16);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// Every card and placeholder text goes through here, so afterwards copies_, printers_ and
// packages_ either point into what is shown or are null. ChosenPrinter and the button handlers
// rely on that.
void ArchiveWindow::SetCard(QWidget* content) {
    // The call can come from a button inside the old card, as the digital button's handler ends in
    // ShowCard. Deleting at once would destroy that button while its signal is still being
    // delivered.
    if (card_) card_->deleteLater();
    // The reprint inputs are those of the card shown; a new card's were set
    // while it was built.
    if (!content->isAncestorOf(copies_)) copies_ = nullptr;
    if (!content->isAncestorOf(printers_)) printers_ = nullptr;
    if (!content->isAncestorOf(packages_)) packages_ = nullptr;
    card_ = content;
    cardHost_->addWidget(content, 0, Qt::AlignTop);
}

// Raises cardGen_ even without a row, so that a card still loading for the former selection cannot
// replace the empty text. CardShown follows the empty text, the finished card or the failure, but
// not the interim reading message or an overtaken load.
void ArchiveWindow::ShowCard(const std::optional<JobRow>& row) {
    const int gen = ++cardGen_;
    if (!row) {
        SetCard(Empty(QStringLiteral("Bir iş seçin")));
        emit CardShown();
        return;
    }
    AppServices& app = *AppServices::Current();
    const auto archive = app.Archive();
    SetCard(Empty(QStringLiteral("İş ") + Q(row->JobNo) + QStringLiteral(" okunuyor…")));
    const auto service = service_;
    // The row is copied into the task because the caller's optional may be a temporary. Without an
    // open archive the placement stays empty.
    WindowTask::Run<Card>(
        this,
        [service, archive, row = *row] {
            Card card;
            card.Detail = service->Detail(row);
            card.Placement = archive ? archive->Placement(row) : std::string();
            return card;
        },
        [this, gen](Card card) {
            if (gen != cardGen_) return;
            SetCard(BuildCard(card));
            emit CardShown();
        },
        [this, gen, jobNo = row->JobNo](std::exception_ptr failure) {
            if (gen != cardGen_) return;
            SetCard(Empty(QStringLiteral("İş ") + Q(jobNo) + QStringLiteral(" okunamadı: ") +
                          Q(TaskFailures::Message(failure))));
            emit CardShown();
        });
}

// Finds the package for reprinting a job as it was. A catalog entry with the recorded id wins,
// even if its contents have changed since; otherwise the package is rebuilt from the record.
// nullopt means that no package was recorded. Reprint calls this in the background, so it must not
// touch widgets.
std::optional<PackageDef> ArchiveWindow::OwnPackage(const PackageCatalog& catalog,
                                                    const std::optional<JobTarif>& record) {
    if (!record || !record->Package) return std::nullopt;
    const JobPackage& own = *record->Package;
    for (const PackageDef& p : catalog.Packages())
        if (p.Id == own.Id) return p;
    PackageDef rebuilt;
    rebuilt.Id = own.Id;
    rebuilt.Name = own.Name;
    rebuilt.Paper = own.Paper;
    for (const PackageItem& item : own.Items) rebuilt.Items.push_back({item.Spec, item.Count});
    rebuilt.Rotate = "auto";
    rebuilt.GapMm = 2;
    return rebuilt;
}

// Builds the card from data already loaded. It points copies_, printers_ and packages_ at the new
// inputs while the old card still stands, so the result must go straight to SetCard. The button
// handlers copy row, because card does not live as long as the buttons do.
QWidget* ArchiveWindow::BuildCard(const Card& card) {
    AppServices& app = *AppServices::Current();
    const JobDetail& d = card.Detail;
    const JobRow& row = d.Row;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("card"));
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(10);

    QWidget* head = Ui::Row(8, {Ui::T(QStringLiteral("İş ") + Q(row.JobNo), QStringLiteral("h")),
                                Ui::Gate(Q(JobState::Label(row.State)), StateLevel(row.State, false)),
                                Cap(Q(card.Placement), false)});
    qobject_cast<QHBoxLayout*>(head->layout())->addStretch();
    stack->addWidget(head);
    QLabel* customer = Ui::T(row.Customer ? Q(*row.Customer) : QStringLiteral("Müşteri adı yok"), {}, 16, 600);
    customer->setObjectName(QStringLiteral("cardCustomer"));
    stack->addWidget(customer);
    if (d.Tarif && !d.Tarif->OldJobNos.empty()) {
        QStringList old;
        for (const std::string& n : d.Tarif->OldJobNos) old << Q(n);
        stack->addWidget(Cap(QStringLiteral("Eski no: ") + old.join(QStringLiteral(", "))));
    }
    // A job without a recorded package counts as one sheet, and the max below also turns a
    // recorded 0 into 1.
    const int ownCopies = d.Tarif && d.Tarif->Package ? d.Tarif->Package->Copies : 1;
    QString packageName = d.Tarif && d.Tarif->Package ? Q(d.Tarif->Package->Name) : QString();
    if (packageName.isEmpty() && row.Package) packageName = Q(*row.Package);
    stack->addWidget(Cap(When(row.Created) + QStringLiteral(" · ") + packageName + QStringLiteral(" · ") +
                         QString::number(std::max(ownCopies, 1)) + QStringLiteral(" kâğıt · telefon ") +
                         MaskPhone(row.Phone)));

    auto* picture = new QLabel;
    picture->setObjectName(QStringLiteral("cardImage"));
    picture->setFixedHeight(220);
    picture->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    stack->addWidget(picture);
    // The picture arrives later, in a label whose height is already fixed, so the card does not
    // jump. As in RowView, the label is given to the task because the card may be replaced
    // meanwhile.
    if (d.Folder) {
        WindowTask::Run<QImage>(
            picture, [folder = *d.Folder] { return FirstOutput(folder); },
            [picture](QImage image) { SetPicture(picture, image, 400, 220); });
    }

    if (d.Recipe) {
        const Recipe& r = *d.Recipe;
        // The original size is shown when it is above 0, otherwise the source's other size:
        // OriginalWidth 0 with Width 3000 shows 3000.
        const int w = r.Source.OriginalWidth > 0 ? r.Source.OriginalWidth : r.Source.Width;
        const int h = r.Source.OriginalHeight > 0 ? r.Source.OriginalHeight : r.Source.Height;
        const double head = r.Analysis.Gate ? r.Analysis.Gate->HeadPx : 0;
        stack->addWidget(Cap(QStringLiteral("Kaynak ") + Q(r.Source.FileName) + QStringLiteral(" · %1×%2 · baş ")
                                                                                       .arg(w)
                                                                                       .arg(h) +
                             Q(Fmt::Int(head)) + QStringLiteral(" px")));
        QString master = QStringLiteral("Ana kopya transparan PNG %1×%2").arg(r.Master.Width).arg(r.Master.Height);
        if (r.Edits && !r.Edits->IsEmpty()) master += QStringLiteral(" · elle düzeltme kayıtlı");
        stack->addWidget(Cap(master));
    }
    if (d.Tarif) {
        QStringList outputs;
        for (const JobOutput& o : d.Tarif->Outputs)
            if (o.Kind == "cikti" || o.Kind == "baski") outputs << Q(o.File);
        QLabel* files = Cap(QStringLiteral("Çıktılar: ") + outputs.join(QStringLiteral(" · ")));
        files->setObjectName(QStringLiteral("outputs"));
        Ui::AsWritten(files);
        stack->addWidget(files);
    }
    if (!d.Folder) {
        QLabel* away = Cap(QStringLiteral("İş klasörüne şu an erişilemiyor (arşiv kökü bağlı değil)."));
        away->setObjectName(QStringLiteral("unreachable"));
        stack->addWidget(away);
    }

    // Reprint.
    const bool canPrint = d.Folder && row.State != JobState::Taslak && row.State != JobState::Silinecek;
    // The PDF entry makes ChosenPrinter return nothing, and !printer then asks for a PDF outright.
    // With false there, Reprint would fall back to the remembered printer. An emptied copies field
    // counts as 1.
    QPushButton* same = Ui::B(QStringLiteral("Aynı şablonla tekrar bas"), [this, row] {
        const auto printer = ChosenPrinter();
        Reprint(row, std::nullopt, !printer, printer, copies_ && !copies_->cleanText().isEmpty() ? copies_->value() : 1);
    }, QStringLiteral("primary"), QStringLiteral("Ctrl+P"));
    same->setObjectName(QStringLiteral("reprint"));
    same->setEnabled(canPrint);
    copies_ = new QSpinBox;
    copies_->setLocale(QLocale(QLocale::Turkish, QLocale::Turkey));
    copies_->setObjectName(QStringLiteral("copies"));
    copies_->setRange(1, 50);
    copies_->setFixedWidth(110);
    copies_->setValue(std::clamp(ownCopies, 1, 50));
    printers_ = new QComboBox;
    printers_->setObjectName(QStringLiteral("printers"));
    printers_->setMinimumWidth(180);
    std::vector<PrinterInfo> printers;
    // The printers are read only once their task is done. Until then, or when Get throws, the box
    // offers the PDF entry alone and the card still appears.
    if (app.PrintersTask.IsDone()) {
        try {
            printers = app.PrintersTask.Get();
        } catch (...) {
        }
    }
    int printerAt = -1;
    const std::optional<std::string> remembered = app.Settings.Get().Printer;
    for (const PrinterInfo& p : printers) {
        if (remembered && p.Name == *remembered) printerAt = printers_->count();
        printers_->addItem(Q(p.Name), Q(p.Name));
    }
    // Has no data, which is how ChosenPrinter tells it from a printer. It comes last, so index 0
    // is the first printer, or this entry when there are none.
    printers_->addItem(QStringLiteral("PDF'e kaydet"));
    printers_->setCurrentIndex(printerAt >= 0 ? printerAt : 0);
    packages_ = new QComboBox;
    packages_->setObjectName(QStringLiteral("packages"));
    // 220 does not fit beside its label in the 440 wide card.
    packages_->setMinimumWidth(190);
    const auto catalog = app.Catalog();
    int otherAt = -1;
    const std::string ownId = d.Tarif && d.Tarif->Package ? d.Tarif->Package->Id : std::string();
    for (const PackageDef& p : catalog->Packages()) {
        // Preselects the first package that is not the job's own. With a catalog of a, b, c and
        // own id a that is b; if none differs, the first entry is taken.
        if (otherAt < 0 && p.Id != ownId) otherAt = packages_->count();
        packages_->addItem(Q(p.Name), Q(p.Id));
    }
    packages_->setCurrentIndex(std::max(otherAt, 0));
    QPushButton* other = Ui::B(QStringLiteral("Bas"), [this, row, catalog] {
        // The box was filled from this same catalog, in order and without gaps, so its index is
        // also the package's. With an empty catalog the index is -1 and the press does nothing.
        if (!packages_ || packages_->currentIndex() < 0) return;
        const PackageDef package = catalog->Packages()[static_cast<std::size_t>(packages_->currentIndex())];
        const auto printer = ChosenPrinter();
        Reprint(row, package, !printer, printer, copies_->cleanText().isEmpty() ? 1 : copies_->value());
    });
    other->setObjectName(QStringLiteral("reprintOther"));
    // Another size is cropped again from the master copy, so a recipe is needed as well as a
    // printable job.
    other->setEnabled(canPrint && d.Recipe.has_value());
    QWidget* copiesRow = Ui::Row(8, {Ui::T(QStringLiteral("Kâğıt")), copies_, printers_});
    qobject_cast<QHBoxLayout*>(copiesRow->layout())->addStretch();
    QWidget* otherRow = Ui::Row(8, {Ui::T(QStringLiteral("Başka ölçüde:")), packages_, other});
    qobject_cast<QHBoxLayout*>(otherRow->layout())->addStretch();
    stack->addWidget(Ui::Panel(
        Ui::Col(8, {same, copiesRow, otherRow,
                    Cap(QStringLiteral("Ölçü değişince ana kopyadan yeniden kırpılır; yüz noktaları ve kılavuzlar "
                                       "tarifte kayıtlı, model çalışmaz."))}),
        12));

    QPushButton* digital = Ui::B(QStringLiteral("Dijital gönder…"), [this, row] {
        if (!options_.OpenDigital) return;
        options_.OpenDigital(this, row);
        // Loads the card again once the dialog is done, so that a delivery recorded meanwhile
        // appears in the log.
        ShowCard(row);
    });
    digital->setObjectName(QStringLiteral("digital"));
    digital->setEnabled(d.Recipe.has_value() && canPrint && options_.OpenDigital != nullptr);
    QPushButton* folder = Ui::B(QStringLiteral("Klasörü aç"), [path = d.Folder.value_or("")] {
        ArchiveService::OpenFolder(path);
    });
    folder->setObjectName(QStringLiteral("openFolder"));
    folder->setEnabled(d.Folder.has_value());
    QPushButton* remove = Ui::B(QStringLiteral("Kişiyi sil (KVKK)"), [this, row] { DeletePerson(row); },
                                QStringLiteral("danger"));
    remove->setObjectName(QStringLiteral("deletePerson"));
    QWidget* actions = Ui::Row(8, {digital, folder, remove});
    qobject_cast<QHBoxLayout*>(actions->layout())->addStretch();
    stack->addWidget(actions);

    stack->addWidget(Ui::T(QStringLiteral("Teslim günlüğü"), QStringLiteral("lbl")));
    if (d.Deliveries.empty()) stack->addWidget(Cap(QStringLiteral("Bu işte henüz teslim kaydı yok —")));
    // Walked from the back, so the last entry of the list stands on top. The events further down
    // are taken from the front, at most 12 of them.
    for (auto it = d.Deliveries.rbegin(); it != d.Deliveries.rend(); ++it) {
        const DeliveryEntry& e = *it;
        const QString level = e.Status == "tamam" ? QStringLiteral("green")
                              : e.Status == "hata" ? QStringLiteral("red")
                                                   : QStringLiteral("yellow");
        QString text = When(e.Ts) + QStringLiteral(" · ") + Q(DeliveryLog::Kind(e.Kind)) + QStringLiteral(" · ") +
                       Q(e.Detail);
        if (e.RecipientMasked) text += QStringLiteral(" · ") + Q(*e.RecipientMasked);
        if (e.ConsentAt) text += QStringLiteral(" · rıza ") + Q(Fmt::Time(*e.ConsentAt));
        if (e.ExpiresAt) text += QStringLiteral(" · bağlantı ") + Q(Fmt::Date(*e.ExpiresAt)) + QStringLiteral("'e kadar");
        QLabel* caption = Cap(text);
        // The caption's own width no longer counts; it takes what the gate leaves, through the
        // stretch on index 1, and wraps there.
        caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        QWidget* entry = Ui::Row(8, {Ui::Gate(Q(e.Status), level), caption});
        qobject_cast<QHBoxLayout*>(entry->layout())->setStretch(1, 1);
        stack->addWidget(entry);
    }
    stack->addWidget(Ui::T(QStringLiteral("Geçmiş"), QStringLiteral("lbl")));
    for (std::size_t i = 0; i < d.Events.size() && i < 12; ++i) {
        const JobEvent& e = d.Events[i];
        stack->addWidget(Cap(When(e.Ts) + QStringLiteral(" · ") + Q(JobState::Label(e.State)) + QStringLiteral(" · ") +
                             Q(e.Detail)));
    }
    return content;
}

// Empty when the PDF entry is chosen and also when no card with inputs is shown. The callers take
// both as a request for a PDF.
std::optional<std::string> ArchiveWindow::ChosenPrinter() const {
    if (!printers_ || printers_->currentIndex() < 0) return std::nullopt;
    const QVariant data = printers_->currentData();
    if (!data.isValid()) return std::nullopt;
    return data.toString().toStdString();
}

// Without a package the job's own is used, copies below 1 means the recorded number, and no
// printer with toPdf false means the remembered one, or a PDF if none is remembered. Ctrl+P uses
// all three: a job recorded with 3 sheets prints 3 on the remembered printer.
void ArchiveWindow::Reprint(const JobRow& row, const std::optional<PackageDef>& package, bool toPdf,
                            const std::optional<std::string>& printer, int copies) {
    AppServices& app = *AppServices::Current();
    const auto service = service_;
    const auto catalog = app.Catalog();
    std::optional<std::string> chosen = printer;
    if (!toPdf && !chosen) chosen = app.Settings.Get().Printer;
    const bool pdf = toPdf || !chosen;
    status_->setText(QStringLiteral("Tekrar baskı hazırlanıyor…"));
    WindowTask::Run<OutputResult>(
        this,
        [service, catalog, row, package, pdf, chosen, copies] {
            const JobDetail detail = service->Detail(row);
            const std::optional<PackageDef> use = package ? package : OwnPackage(*catalog, detail.Tarif);
            // The callback recognises this case by its exact text, so the two literals must stay
            // equal. It then leaves the card alone and does not emit Message.
            if (!use) return OutputResult{false, "Paket bilgisi yok", std::nullopt, 0};
            int n = copies;
            if (n < 1) n = detail.Tarif && detail.Tarif->Package ? std::max(detail.Tarif->Package->Copies, 1) : 1;
            // These four kinds of failure become an ordinary result, so their reason reaches the
            // status bar and Message the way a success does.
            try {
                return service->Reprint(row, *use, n, pdf, pdf ? std::nullopt : chosen);
            } catch (const IoError& e) {
                return OutputResult{false, std::string("Tekrar basılamadı: ") + e.what(), std::nullopt, 0};
            } catch (const KeyNotFoundError& e) {
                return OutputResult{false, std::string("Tekrar basılamadı: ") + e.what(), std::nullopt, 0};
            } catch (const InvalidOperationError& e) {
                return OutputResult{false, std::string("Tekrar basılamadı: ") + e.what(), std::nullopt, 0};
            } catch (const std::filesystem::filesystem_error& e) {
                return OutputResult{false, std::string("Tekrar basılamadı: ") + e.what(), std::nullopt, 0};
            }
        },
        [this, row](OutputResult result) {
            if (result.Message == "Paket bilgisi yok") {
                status_->setText(Q(result.Message));
                return;
            }
            status_->setText(Q(result.Message) + QStringLiteral(" (") + Q(Fmt::Sec(result.Ms)) + QStringLiteral(")"));
            emit Message(Q(result.Message));
            const auto archive = AppServices::Current()->Archive();
            // The job's state may have changed with the reprint, so its row is fetched again. If
            // the archive is closed or no longer has the job, the old row is used.
            std::optional<JobRow> now = archive ? archive->Get(row.JobNo) : std::nullopt;
            ShowCard(now ? *now : row);
        });
}

// Nothing is deleted before the question is answered with yes. The closures copy row, since the
// card it came from may be replaced in between.
void ArchiveWindow::DeletePerson(const JobRow& row) {
    const QString question = QStringLiteral("İş ") + Q(row.JobNo) + QStringLiteral(" (") +
                             (row.Customer ? Q(*row.Customer) : QStringLiteral("adsız")) +
                             QStringLiteral(") hem bu bilgisayardan hem arşiv kökünden kalıcı olarak silinecek: kaynak "
                                            "kareler, ana kopya, çıktılar, teslim günlüğü. Geri alınamaz.");
    Confirm::Ask(this, QStringLiteral("Kişiyi sil (KVKK)"), question, QStringLiteral("Kalıcı olarak sil"), true,
                 [this, row](bool yes) {
                     const auto archive = AppServices::Current()->Archive();
                     if (!yes || !archive) return;
                     status_->setText(QStringLiteral("İş ") + Q(row.JobNo) + QStringLiteral(" siliniyor…"));
                     WindowTask::Run<bool>(
                         this, [archive, row] { return archive->DeleteJob(row, "KVKK: kişi silme talebi"); },
                         [this, row](bool gone) {
                             // The job number becomes part of a file name here, so it is used only
                             // if SafeJobNo accepts it. The error_code form ignores a file that is
                             // missing or cannot be removed.
                             if (ArchiveService::SafeJobNo(row.JobNo)) {
                                 std::error_code ec;
                                 std::filesystem::remove(std::filesystem::path(SelvanoPaths::Dir()) / "kucuk" /
                                                             (row.JobNo + ".jpg"),
                                                         ec);
                             }
                             // When gone is false, only the local copy was removed and the archive
                             // root was out of reach. The text is kept in notice_ because the Run
                             // below overwrites the status; Fill then shows it once in place of
                             // the count.
                             notice_ = QStringLiteral("İş ") + Q(row.JobNo) +
                                       (gone ? QStringLiteral(" silindi.")
                                             : QStringLiteral(" bu bilgisayardan silindi; arşiv kökü erişilemez, "
                                                              "bağlanınca silinecek."));
                             status_->setText(*notice_);
                             emit Deleted();
                             Run();
                         },
                         [this, row](std::exception_ptr failure) {
                             status_->setText(QStringLiteral("İş ") + Q(row.JobNo) + QStringLiteral(" silinemedi: ") +
                                              Q(TaskFailures::Message(failure)));
                             // Emitted after a failure too, so a listener learns that the attempt
                             // has ended, not that it succeeded.
                             emit Deleted();
                         });
                 });
}

void ArchiveWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        if (event->key() == Qt::Key_F) {
            search_->setFocus();
            search_->selectAll();
            return;
        }
        if (event->key() == Qt::Key_P) {
            // Prints the selected row with its own package and ignores the boxes in the card. The
            // 0 asks Reprint for the recorded number of sheets.
            if (const auto row = Selected()) Reprint(*row, std::nullopt, false, std::nullopt, 0);
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

}  // namespace selvano
