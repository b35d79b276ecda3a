/*
 * Builds a settings dialog with a list of sections on the left and one section at a time on the
 * right. Selecting a row runs Show, which clears the pointers into the old section, builds the new
 * one and hands it to Place. Package edits collect in working_ and reach the disk and the
 * application's catalog only through SavePackages, while the switches of the other sections are
 * saved as they are toggled. Previews, carrier actions and the update check go through WindowTask,
 * and their callbacks fill the widgets later. AppServices::Current() must exist before the dialog
 * is constructed, since the constructor already builds a section.
 */
#include "app/windows/settings_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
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
#include <QVBoxLayout>

#include <cairo.h>

#include <chrono>
#include <filesystem>
#include <cstdio>

#include "app/host/app_services.h"
#include "app/host/task.h"
#include "app/host/lan_service.h"
#include "app/services/bitmaps.h"
#include "app/services/fmt.h"
#include "app/services/package_files.h"
#include "app/styles/style_sheet.h"
#include "app/windows/level_brush.h"
#include "app/windows/ui.h"
#include "app/windows/window_parts.h"
#include "app/windows/window_task.h"
#include "archive/selvano_paths.h"
#include "core/base/errors.h"
#include "core/print/paper.h"
#include "core/print/sheet_renderer.h"
#include "update/update_platform.h"
#include "update/update_service.h"

namespace selvano {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QLabel* Cap(const QString& text, bool wrap = true) {
    return Ui::T(text, QStringLiteral("cap"), std::nullopt, std::nullopt, wrap);
}

// The position here is the row in the rotation combo: PackageRow adds the entries in this order
// and RowChanged turns the row back into a key. The loop in PackageRow counts to 3, so a further
// key needs that bound changed too. The first key is also the fallback for an unknown rotation.
const char* const RotateKeys[] = {"auto", "duz", "90"};

// A section: its title and its caption, in a column with the spacing.
std::pair<QWidget*, QVBoxLayout*> NewSection(const char* name, int spacing, const QString& title,
                                             const QString& caption) {
    auto* section = new QWidget;
    section->setObjectName(QString::fromLatin1(name));
    // The layout is set on the section itself, so every widget added to it becomes a child of the
    // section and is deleted along with it when Place replaces the section.
    auto* stack = new QVBoxLayout(section);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);
    stack->addWidget(Ui::T(title, QStringLiteral("title")));
    stack->addWidget(Cap(caption));
    return {section, stack};
}

// A check box showing a switch of the settings and saving it when toggled
// (an undecided state counts as off).
QCheckBox* Switch(const QString& text, const char* name, bool AppSettings::*field) {
    auto* box = new QCheckBox(text);
    box->setObjectName(QString::fromLatin1(name));
    box->setChecked(AppServices::Current()->Settings.Get().*field);
    // Connected after setChecked, so showing the stored value does not save it again. The member
    // pointer is captured instead of a reference into the settings, so a toggle writes this one
    // field of whatever settings Change hands over and leaves the others alone.
    QObject::connect(box, &QCheckBox::stateChanged, box, [field](int state) {
        AppServices::Current()->Settings.Change([field, on = state == Qt::Checked](AppSettings& s) { s.*field = on; });
    });
    return box;
}

// The sheet at 25 dpi: every cell filled and outlined, nothing else.
QImage Preview(const SheetLayout& layout) {
    // At 25 dpi a millimetre is about one pixel: a 100×150 mm sheet becomes roughly 98×148 pixels,
    // which is enough for the 90×120 preview label and cheap to draw.
    const Bitmap drawn = SheetRenderer::RenderBitmap(
        layout.Paper,
        [&](cairo_t* cr) {
            for (const Cell& cell : layout.Cells) {
                cairo_rectangle(cr, cell.X, cell.Y, cell.W, cell.H);
                cairo_set_source_rgb(cr, 0xCF / 255.0, 0xD3 / 255.0, 0xDD / 255.0);
                // Keeps the rectangle as the current path so that the stroke below can outline it;
                // a plain fill would clear the path and leave the cell without a border.
                cairo_fill_preserve(cr);
                cairo_set_source_rgb(cr, 0x7A / 255.0, 0x80 / 255.0, 0x93 / 255.0);
                cairo_set_line_width(cr, 0.7);
                cairo_stroke(cr);
            }
        },
        25);
    const Bitmap shown = Bitmaps::FromDrawing(drawn);
    // This QImage only borrows the pixels of the local bitmap, which is gone when the function
    // returns. The copy gives the result its own memory.
    return QImage(shown.Pixels.data(), shown.Width, shown.Height, static_cast<qsizetype>(shown.RowBytes),
                  QImage::Format_RGBA8888)
        .copy();
}

std::string CarrierBeside() {
    return (std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "selvano-tasiyici").string();
}

// "dd.MM.yyyy HH:mm" in the time's own offset.
QString CheckTime(const DateTimeOffset& at) {
    // The offset is added before the day is split off, so the date moves with it: 22:30 UTC on the
    // 5th at +3 hours becomes 01:30 on the 6th. Flooring to minutes drops the seconds without
    // rounding up.
    const auto local = std::chrono::floor<std::chrono::minutes>(at.Utc + at.Offset);
    const auto day = std::chrono::floor<std::chrono::days>(local);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss clock(local - day);
    // The text takes 16 characters with a four-digit year, plus the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%02u.%02u.%04d %02d:%02d", static_cast<unsigned>(date.day()),
                  static_cast<unsigned>(date.month()), static_cast<int>(date.year()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()));
    return QString::fromLatin1(text);
}

}  // namespace

// The order is fixed by Show, which compares with positions 1 to 3, and by the list, whose row
// numbers index this same list. A new title also needs its own branch in Show, otherwise selecting
// it shows the packages.
const QStringList& SettingsWindow::Titles() {
    static const QStringList titles{QStringLiteral("Paketler"), QStringLiteral("Taşıyıcı hizmeti"),
                                    QStringLiteral("İç ağ iş numarası"), QStringLiteral("Güncellemeler")};
    return titles;
}

SettingsWindow::SettingsWindow(const std::optional<QString>& section, SettingsWindowOptions options, QWidget* owner)
    : QDialog(owner), options_(std::move(options)) {
    // An empty program path means the one in the application's own directory. It is filled in
    // before any section is built, because MoverSection reads it for the existence test, the plan
    // and the install action.
    if (options_.CarrierProgram.empty()) options_.CarrierProgram = CarrierBeside();
    setObjectName(QStringLiteral("SettingsWindow"));
    setWindowTitle(QStringLiteral("Selvano — Ayarlar"));
    setProperty(StyleSheet::WindowProperty, true);
    WindowParts::WheelNeedsFocus(this);
    resize(1120, 720);
    setMinimumSize(900, 560);

    list_ = new QListWidget;
    list_->setObjectName(QStringLiteral("sections"));
    list_->setFixedWidth(220);
    list_->addItems(Titles());
    // The section list is part of the side bar: no frame of its own.
    list_->setStyleSheet(QStringLiteral("QListWidget { border: 0px; background: transparent; }"));
    auto* left = new QVBoxLayout;
    left->addWidget(list_);
    QFrame* leftBar = WindowParts::Bar(left, QStringLiteral("r"), 8, 8, 8, 8);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(Cap(QStringLiteral("Ayarlar anında kaydedilir · Veri Türkiye'de · KVKK veri sorumlusu stüdyo"),
                          false));
    QFrame* bottomBar = WindowParts::Bar(bottom, QStringLiteral("t"), 12, 0, 12, 0);
    bottomBar->setFixedHeight(28);

    auto* hostWidget = new QWidget;
    host_ = new QVBoxLayout(hostWidget);
    host_->setContentsMargins(20, 20, 20, 20);
    QScrollArea* scroll = WindowParts::Scroll(hostWidget);

    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    right->addWidget(scroll, 1);
    right->addWidget(bottomBar);
    auto* dock = new QHBoxLayout(this);
    dock->setContentsMargins(0, 0, 0, 0);
    dock->setSpacing(0);
    dock->addWidget(leftBar);
    dock->addLayout(right, 1);

    // This connection and host_ must both be in place before setCurrentRow below, since the change
    // of the current row is what builds the first section. A row of -1, when nothing is selected,
    // is passed on as no title.
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        Show(row < 0 ? std::nullopt : std::optional<QString>(Titles().value(row)));
    });
    // The requested section has to equal one of the titles exactly. A missing or unknown one gives
    // -1 and opens the first row instead.
    const int at = section ? static_cast<int>(Titles().indexOf(*section)) : -1;
    list_->setCurrentRow(at < 0 ? 0 : at);
}

// Escape closes the dialog as rejected. Other keys are not passed to QDialog, whose own handler
// would let Enter press a default button.
void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    event->ignore();
}

void SettingsWindow::Place(QWidget* section) {
    // Deleted later, not at once: ResetPackages gets here from the click of a button inside the
    // old section, and that button must survive until its signal has returned. Until then both
    // sections exist, and Qt takes the old one out of the layout when it is destroyed.
    if (section_) section_->deleteLater();
    section_ = section;
    host_->addWidget(section, 0, Qt::AlignTop);
}

void SettingsWindow::Show(const std::optional<QString>& title) {
    // The old section's widgets live on until the event loop deletes them, and the next section
    // may not set all of these. With them cleared, a late signal from an old package row stops at
    // the guard in RowChanged, and RefreshMover returns when there is no status label.
    rows_.clear();
    save_ = nullptr;
    status_ = nullptr;
    badgeHost_ = nullptr;
    moverText_ = nullptr;
    live_ = nullptr;
    const QString t = title.value_or(QString());
    // The first title, no title and an unknown title all end in the last branch, the packages.
    if (t == Titles()[1]) Place(MoverSection());
    else if (t == Titles()[2]) Place(LanSection());
    else if (t == Titles()[3]) Place(UpdatesSection());
    else Place(PackagesSection());
}

// Packages.

std::optional<SheetLayout> SettingsWindow::Fits(const PackageCatalog& catalog, const PackageDef& package) {
    // These two errors are the catalog's answer that the package cannot be laid out on its paper,
    // and they become an empty result. Any other exception passes through to the caller.
    try {
        return catalog.Layout(package);
    } catch (const ArgumentError&) {
        return std::nullopt;
    } catch (const InvalidOperationError&) {
        return std::nullopt;
    }
}

QString SettingsWindow::FitText(const SheetLayout& layout) {
    // The gaps come from the finished layout and not from the package's GapMm, so a gap that was
    // reduced to fit is shown with its real size, separately for the two directions.
    QString text = QStringLiteral("%1 hücre · boşluk %2/%3 mm")
                       .arg(layout.Cells.size())
                       .arg(Q(Fmt::Dec(layout.GapX, 1)), Q(Fmt::Dec(layout.GapY, 1)));
    // One turned cell is enough for the note, and the break keeps it from being repeated for each
    // further cell.
    for (const Cell& cell : layout.Cells)
        if (cell.Rotated) {
            text += QStringLiteral(" · 90° döndürülmüş");
            break;
        }
    if (!layout.Warnings.empty()) {
        QStringList warnings;
        for (const std::string& w : layout.Warnings) warnings << Q(w);
        text += QStringLiteral(" · ") + warnings.join(u' ');
    }
    return text;
}

QString SettingsWindow::ItemsText(const PackageDef& package, const SpecDb& specs) {
    QStringList items;
    for (const PackageItemDef& item : package.Items) {
        const PhotoSpec* spec = nullptr;
        // A specification missing from the database is shown by its raw id, so the item stays
        // visible. Two items could read "4 × A + 2 × B".
        const QString name = specs.TryGet(item.Spec, spec) ? Q(spec->NameTr()) : Q(item.Spec);
        items << QStringLiteral("%1 × %2").arg(item.Count).arg(name);
    }
    return items.join(QStringLiteral(" + "));
}

QWidget* SettingsWindow::PackagesSection() {
    AppServices& app = *AppServices::Current();
    // The edits are made on this copy, so the catalog in use stays unchanged until SavePackages.
    // Opening the section again copies the catalog anew, and edits that were not saved are gone.
    working_ = app.Catalog()->Packages();
    // Sized once before any row is built: PackageRow fills its entry through a reference, and
    // growing the vector in between would invalidate it. A row and its package share the same
    // index from here on.
    rows_.assign(working_.size(), Row{});

    auto [section, stack] = NewSection("PackagesSection", 14, QStringLiteral("Paketler"), QStringLiteral(
        "Her paketin kâğıdı, döndürmesi ve fotoğraflar arası boşluğu. Aşağıdaki varsayılanlar stüdyonun onayını "
        "bekliyor: 12'li Okul 13×18, 6'lı Vesikalık ve 8'li Schengen sığmak için 90° (otomatik), 4'lü Biyometrik "
        "10×15'te bitişik (2 mm sığmadığı için 0). Boşluk sığmazsa kendiliğinden küçülür ve uyarı verilir."));
    auto* rows = new QVBoxLayout;
    rows->setSpacing(10);
    for (std::size_t i = 0; i < working_.size(); ++i) rows->addWidget(PackageRow(i));
    stack->addLayout(rows);

    save_ = Ui::B(QStringLiteral("Kaydet"), [this] { SavePackages(); }, QStringLiteral("primary"));
    save_->setObjectName(QStringLiteral("savePackages"));
    // Stays off until RowChanged finds a real difference from working_.
    save_->setEnabled(false);
    QPushButton* reset = Ui::B(QStringLiteral("Varsayılana dön"), [this] { ResetPackages(); }, QStringLiteral("quiet"));
    reset->setObjectName(QStringLiteral("resetPackages"));
    QWidget* buttons = Ui::Row(8, {save_, reset});
    qobject_cast<QHBoxLayout*>(buttons->layout())->addStretch();
    stack->addWidget(buttons);
    status_ = Cap({});
    status_->setObjectName(QStringLiteral("packagesStatus"));
    stack->addWidget(status_);
    // Runs last because it writes to the fit line and the preview that PackageRow has created. It
    // gives every package its first fit text and starts its first preview.
    for (std::size_t i = 0; i < working_.size(); ++i) Recalc(i);
    return section;
}

QWidget* SettingsWindow::PackageRow(std::size_t index) {
    const PackageDef& package = working_[index];
    const SpecDb& specs = *AppServices::Current()->Specs;
    Row& row = rows_[index];

    row.Preview = new QLabel;
    row.Preview->setObjectName(QStringLiteral("preview"));
    row.Preview->setFixedSize(90, 120);
    row.Preview->setAlignment(Qt::AlignCenter);

    QLabel* name = Ui::T(Q(package.Name), {}, std::nullopt, 600);
    QWidget* head = Ui::Row(8, {name, Cap(ItemsText(package, specs), false)});
    qobject_cast<QHBoxLayout*>(head->layout())->addStretch();

    row.Paper = WindowParts::Combo();
    row.Paper->setObjectName(QStringLiteral("paper"));
    row.Paper->setFixedWidth(190);
    // A paper id that is not among the presets leaves the first entry selected. Filling the combo
    // does not touch working_; the package takes over what the controls show at the next change in
    // its row.
    int paperAt = 0;
    const auto& papers = Presets::Papers();
    for (std::size_t i = 0; i < papers.size(); ++i) {
        row.Paper->addItem(Q(papers[i].Name), Q(papers[i].Id));
        if (papers[i].Id == package.Paper) paperAt = static_cast<int>(i);
    }
    row.Paper->setCurrentIndex(paperAt);

    row.Rotate = WindowParts::Combo();
    row.Rotate->setObjectName(QStringLiteral("rotate"));
    // "Otomatik (sığana göre)" whole beside its drop-down button.
    row.Rotate->setFixedWidth(210);
    int rotateAt = 0;
    for (int i = 0; i < 3; ++i) {
        row.Rotate->addItem(Q(PackageDef::RotateLabel(RotateKeys[i])), QString::fromLatin1(RotateKeys[i]));
        if (package.Rotate == RotateKeys[i]) rotateAt = i;
    }
    row.Rotate->setCurrentIndex(rotateAt);

    row.Gap = new QDoubleSpinBox;
    // The Turkish locale makes the field show and read a decimal comma, as in "2,5".
    row.Gap->setLocale(QLocale(QLocale::Turkish, QLocale::Turkey));
    row.Gap->setObjectName(QStringLiteral("gap"));
    row.Gap->setRange(0, 10);
    row.Gap->setSingleStep(0.5);
    row.Gap->setDecimals(1);
    row.Gap->setFixedWidth(120);
    row.Gap->setValue(package.GapMm);

    QWidget* inputs = Ui::Row(10, {Ui::T(QStringLiteral("Kâğıt")), row.Paper, Ui::T(QStringLiteral("Yön")), row.Rotate,
                                   Ui::T(QStringLiteral("Boşluk (mm)")), row.Gap});
    qobject_cast<QHBoxLayout*>(inputs->layout())->addStretch();
    row.Fit = Cap({});
    row.Fit->setObjectName(QStringLiteral("fit"));

    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setColumnMinimumWidth(0, 100);
    layout->setColumnStretch(1, 1);
    layout->addWidget(row.Preview, 0, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(Ui::Col(6, {head, inputs, row.Fit}), 0, 1);
    QFrame* panel = Ui::Panel(grid, 12);
    panel->setObjectName(QStringLiteral("package:") + Q(package.Id));

    // Connected only after the controls have their starting values, so building the row does not
    // count as an edit. The handlers keep the index and not a reference, because rows_ is cleared
    // and filled again whenever the section is rebuilt.
    auto changed = [this, index] { RowChanged(index); };
    connect(row.Paper, &QComboBox::currentIndexChanged, this, changed);
    connect(row.Rotate, &QComboBox::currentIndexChanged, this, changed);
    connect(row.Gap, &QDoubleSpinBox::valueChanged, this, changed);
    // A cleared field reads as 2 mm without a value change.
    connect(row.Gap->findChild<QLineEdit*>(), &QLineEdit::textChanged, this,
            [this, index](const QString&) { RowChanged(index); });
    return panel;
}

void SettingsWindow::RowChanged(std::size_t index) {
    // Without rows or a save button the signal comes from a section that is being built or has
    // been replaced, and there is nothing to update.
    if (index >= rows_.size() || !save_) return;
    const Row& row = rows_[index];
    // Starts as a copy, so the id, the name and the items are carried over and only the three
    // editable values are read from the controls. A combo without a selection reports -1, which
    // counts as its first entry.
    PackageDef next = working_[index];
    const auto& papers = Presets::Papers();
    const int paper = row.Paper->currentIndex();
    next.Paper = papers[paper < 0 ? 0 : static_cast<std::size_t>(paper)].Id;
    const int rotate = row.Rotate->currentIndex();
    next.Rotate = RotateKeys[rotate < 0 ? 0 : rotate];
    // The text decides first, because an emptied spin box can still hold its last number: after
    // 3,5 is erased, value() may still give 3.5 while the package gets 2.0.
    next.GapMm = row.Gap->cleanText().trimmed().isEmpty() ? 2.0 : row.Gap->value();
    // Typing in the gap field can raise both the text and the value signal. The second one finds
    // the package already equal and ends here, so the fit is not computed twice and no unsaved
    // change is announced.
    if (next == working_[index]) return;
    working_[index] = next;
    Recalc(index);
    save_->setEnabled(true);
    status_->setText(QStringLiteral("Kaydedilmemiş değişiklik var."));
}

void SettingsWindow::Recalc(std::size_t index) {
    const Row& row = rows_[index];
    // Only the newest check's preview may land: one started before the
    // package stopped fitting would show a sheet that cannot be printed.
    QLabel* preview = row.Preview;
    // A property that was never set reads as 0, so the first check is number 1. The number is
    // raised before the fit is known, so a package that stops fitting also disowns a preview still
    // being drawn. If check 1 finishes after check 2 has begun, its image is dropped.
    const int gen = preview->property("svPreview").toInt() + 1;
    preview->setProperty("svPreview", gen);
    const auto layout = Fits(*AppServices::Current()->Catalog(), working_[index]);
    if (!layout) {
        // Turning is advised only where it is not already automatic.
        row.Fit->setText(working_[index].Rotate == "auto"
                             ? QStringLiteral("Sığmıyor: bu kâğıda bu adet sığmıyor; kâğıdı büyütün.")
                             : QStringLiteral("Sığmıyor: bu kâğıda bu adet sığmıyor; kâğıdı büyütün ya da döndürmeyi "
                                              "Otomatik yapın."));
        LevelBrush::Paint(row.Fit, QStringLiteral("SvRedBrush"));
        preview->clear();
        return;
    }
    row.Fit->setText(FitText(*layout));
    LevelBrush::Paint(row.Fit, QStringLiteral("SvInkMutedBrush"));
    // The task gets its own copy of the layout and reads neither the row nor the catalog. It
    // returns a QImage because a QPixmap belongs to the UI thread and is made in the callback. The
    // callback holds the label itself and not the row, since Show clears rows_.
    WindowTask::Run<QImage>(
        preview, [l = *layout] { return Preview(l); },
        [preview, gen](QImage image) {
            if (preview->property("svPreview").toInt() != gen) return;
            // Scaled to fit inside the label with the proportions kept: a 98×148 image in a 90×120
            // area is limited by its height and becomes about 79×120.
            preview->setPixmap(QPixmap::fromImage(image).scaled(preview->contentsRect().size(), Qt::KeepAspectRatio,
                                                                Qt::SmoothTransformation));
        });
}

void SettingsWindow::SavePackages() {
    AppServices& app = *AppServices::Current();
    const auto catalog = app.Catalog();
    QStringList misfits;
    // All packages are checked before anything is written. A single misfit stops the whole save,
    // and all misfits are named together, so the file never gets only a part of the edits.
    for (const PackageDef& p : working_)
        if (!Fits(*catalog, p)) misfits << Q(p.Name);
    if (!misfits.isEmpty()) {
        status_->setText(QStringLiteral("Sığmayan paket kaydedilmez: ") + misfits.join(QStringLiteral(", ")));
        return;
    }
    try {
        // The catalog is loaded back from the file just written, so the running application uses
        // what a later load will read. If either step throws, the catalog in use is kept, the
        // edits remain in working_ and the save button stays on for another try.
        PackageFiles::Save(working_);
        app.SetCatalog(std::make_shared<const PackageCatalog>(PackageFiles::Load(app.Specs)));
    } catch (const std::exception& e) {
        status_->setText(QStringLiteral("Kaydedilemedi: ") + QString::fromUtf8(e.what()));
        return;
    }
    PackagesChanged = true;
    save_->setEnabled(false);
    status_->setText(QStringLiteral("Kaydedildi: ") +
                     Q((std::filesystem::path(SelvanoPaths::Dir()) / PackageCatalog::FileName).string()));
}

void SettingsWindow::ResetPackages() {
    AppServices& app = *AppServices::Current();
    const auto file = std::filesystem::path(SelvanoPaths::Dir()) / PackageCatalog::FileName;
    std::error_code error;
    // A file that does not exist is no error for this call, so a reset with nothing saved goes on
    // normally. The error code form reports a failed removal without an exception, and the catalog
    // in use is then left as it is.
    std::filesystem::remove(file, error);
    if (error) {
        if (status_) status_->setText(QStringLiteral("Silinemedi: ") + Q(file.string()) + QStringLiteral(" — ") +
                                      Q(error.message()));
        return;
    }
    try {
        app.SetCatalog(std::make_shared<const PackageCatalog>(PackageFiles::Load(app.Specs)));
    } catch (const std::exception& e) {
        if (status_) status_->setText(QStringLiteral("Kaydedilemedi: ") + QString::fromUtf8(e.what()));
        return;
    }
    PackagesChanged = true;
    // Rebuilds the whole section so that working_ and the controls are read from the new catalog;
    // unsaved edits go with the old section.
    Show(Titles()[0]);
}

// Carrier.

QString SettingsWindow::LiveText(const std::optional<MoverStatus>& status) {
    // No status means that no carrier is connected to the application. This is independent of
    // whether the service is installed, which the badge tells.
    if (!status) return QStringLiteral("Uygulamaya bağlı taşıyıcı yok.");
    return QStringLiteral("Canlı: %1 · kuyrukta %2 iş · doğrulanan %3 · pid %4 · politika %5")
        .arg(Q(status->Level()))
        .arg(status->QueuedJobs)
        .arg(status->VerifiedJobs)
        .arg(status->Pid)
        .arg(Q(status->Policy));
}

QWidget* SettingsWindow::MoverSection() {
    // A missing program disables only the install button. Removing the service and reading its
    // status do not need the file here and stay available.
    const bool present = std::filesystem::exists(options_.CarrierProgram);
    auto [section, stack] = NewSection("MoverSection", 14, QStringLiteral("Taşıyıcı hizmeti"), QStringLiteral(
        "selvano-tasiyici yerel tampondaki bitmiş işleri arşiv köküne (NAS/HDD) kopyalar, geri okuyup SHA-256 ile "
        "doğrular. Hizmet olarak kurulursa Selvano kapalıyken de, oturum açılınca kendiliğinden çalışır. Yönetici "
        "izni gerekmez (yalnız bu kullanıcı)."));

    badgeHost_ = new QWidget;
    badgeHost_->setObjectName(QStringLiteral("badgeHost"));
    auto* badgeLayout = new QHBoxLayout(badgeHost_);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    moverText_ = Ui::T(QStringLiteral("Durum okunuyor…"), {}, std::nullopt, std::nullopt, true);
    moverText_->setObjectName(QStringLiteral("moverStatus"));
    QWidget* statusRow = Ui::Row(10, {badgeHost_, moverText_});
    qobject_cast<QHBoxLayout*>(statusRow->layout())->setStretch(1, 1);
    live_ = Cap({});
    live_->setObjectName(QStringLiteral("live"));

    const std::string program = options_.CarrierProgram;
    // The action carries its own copies of the install function and the path, because it runs in
    // the background and must not reach into the dialog's options while it does.
    QPushButton* install = Ui::B(QStringLiteral("Hizmet olarak kur"), [this, program] {
        RefreshMover([install = options_.CarrierInstall, program] { return install(program); });
    }, QStringLiteral("primary"));
    install->setObjectName(QStringLiteral("install"));
    install->setEnabled(present);
    QPushButton* remove = Ui::B(QStringLiteral("Kaldır"), [this] { RefreshMover(options_.CarrierUninstall); });
    QPushButton* refresh = Ui::B(QStringLiteral("Durumu yenile"), [this] { RefreshMover({}); }, QStringLiteral("quiet"));
    QWidget* buttons = Ui::Row(8, {install, remove, refresh});
    qobject_cast<QHBoxLayout*>(buttons->layout())->addStretch();

    const ServicePlan plan = MoverService::Plan(program);
    QString method = QStringLiteral("Yöntem: ") + Q(plan.Kind);
    if (!plan.FilePath.empty()) method += QStringLiteral(" · ") + Q(plan.FilePath);
    QString binary = QStringLiteral("İkili: ") + Q(program);
    if (!present) binary += QStringLiteral(" (bulunamadı — geliştirme derlemesinde taşıyıcı ayrı yayımlanır)");
    QLabel* binaryLine = Cap(binary);
    binaryLine->setObjectName(QStringLiteral("binary"));

    stack->addWidget(Ui::Panel(Ui::Col(10, {statusRow, live_, buttons, Cap(method), binaryLine}), 12));
    // Comes after the badge host and both labels exist, since RefreshMover returns at once without
    // the status label and its callback fills all three.
    RefreshMover({});
    return section;
}

void SettingsWindow::RefreshMover(std::function<ServiceStatus()> action) {
    if (!moverText_) return;
    // The text is chosen before an empty action is replaced by the status query below; afterwards
    // every call would look like an applied change. Install and uninstall return a ServiceStatus
    // like the query does, so one callback serves all three buttons.
    moverText_->setText(action ? QStringLiteral("Uygulanıyor…") : QStringLiteral("Durum okunuyor…"));
    if (!action) action = options_.CarrierStatus;
    // The action may still be running when another section is shown. These pointers turn null when
    // their widgets are deleted, so the callbacks can tell that there is nothing left to fill.
    QPointer<QWidget> badgeHost = badgeHost_;
    QPointer<QLabel> text = moverText_;
    QPointer<QLabel> live = live_;
    WindowTask::Run<ServiceStatus>(
        moverText_, std::move(action), [badgeHost, text, live](ServiceStatus s) {
            if (!badgeHost || !text || !live) return;
            // takeAt hands over the layout item but leaves its widget alive, so both are deleted.
            // Without this the badges would line up side by side with each refresh.
            while (QLayoutItem* item = badgeHost->layout()->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            // Installed is tested first: without it the badge is grey whatever Running says. An
            // installed service is green while it runs and yellow while it is stopped.
            QFrame* gate = !s.Installed ? Ui::Gate(QStringLiteral("KURULU DEĞİL"), QStringLiteral("grey"))
                           : s.Running ? Ui::Gate(QStringLiteral("ÇALIŞIYOR"), QStringLiteral("green"))
                                       : Ui::Gate(QStringLiteral("KURULU"), QStringLiteral("yellow"));
            gate->setObjectName(QStringLiteral("gate"));
            badgeHost->layout()->addWidget(gate);
            text->setText((s.Kind.empty() ? QString() : Q(s.Kind) + QStringLiteral(" · ")) + Q(s.Detail));
            live->setText(LiveText(AppServices::Current()->MoverStatus()));
        },
        [text](std::exception_ptr failure) {
            // After a failure only the text changes; the badge and the live line keep what the
            // last successful call showed.
            if (text) text->setText(Q(TaskFailures::Message(failure)));
        });
}

// LAN.

QWidget* SettingsWindow::LanSection() {
    AppServices& app = *AppServices::Current();
    auto [section, stack] = NewSection("LanSection", 12, QStringLiteral("İç ağ iş numarası"), QStringLiteral(
        "Ana bilgisayar yok: yeni iş isteyen bilgisayar UDP ile sorar, herkes son numarasını söyler, en büyük + 1 "
        "alınır; vazgeçilen numaralar aynı hafta içinde yeniden kullanılır. Paketler stüdyo anahtarıyla imzalı "
        "(HMAC); başka stüdyonun Selvano'si karışamaz."));
    QCheckBox* box = Switch(QStringLiteral("İç ağda numara paylaş (birden çok bilgisayar)"), "lanNumbers",
                            &AppSettings::LanJobNumbers);
    stack->addWidget(Ui::Panel(Ui::Col(8, {box, Cap(QStringLiteral("Değişiklik yeniden başlatınca geçerli olur."))}),
                               12));
    // This shows the service running now and not the state of the box above, whose change waits
    // for a restart. The peers and the warning are read once, while the section is built, so
    // opening it again brings them up to date.
    if (const auto lan = app.Lan()) {
        stack->addWidget(Ui::T(Q(lan->Describe()), {}, std::nullopt, std::nullopt, true));
        for (const std::string& line : lan->PeerLines()) {
            QLabel* peer = Ui::T(Q(line), QStringLiteral("cap num"));
            peer->setObjectName(QStringLiteral("peer"));
            stack->addWidget(peer);
        }
        if (const auto warning = lan->LastWarning()) {
            QWidget* row = Ui::Row(8, {Ui::Gate(QStringLiteral("UYARI"), QStringLiteral("yellow")), Cap(Q(*warning))});
            stack->addWidget(row);
        }
    } else {
        // A message from the application, when it has one, takes the place of the general text for
        // a network that is off.
        QLabel* off = Cap(app.LanMessage() ? Q(*app.LanMessage())
                                           : QStringLiteral("İç ağ kapalı — numaralar yalnız bu bilgisayarda verilir "
                                                            "(tek bilgisayarlı stüdyo)."));
        off->setObjectName(QStringLiteral("lanOff"));
        stack->addWidget(off);
    }
    return section;
}

// Updates.

QWidget* SettingsWindow::UpdatesSection() {
    UpdateService* updates = options_.Updates;
    auto [section, stack] = NewSection("UpdatesSection", 12, QStringLiteral("Güncellemeler"), QStringLiteral(
        "Selvano açılıştan kısa süre sonra ve 12 saatte bir yeni sürüm olup olmadığına bakar. Güncellemeler "
        "Selvano'nin yayın anahtarıyla imzalıdır; doğrulanmayan hiçbir dosya indirilmez. Kurulum yalnız siz "
        "\"Yeniden başlat ve güncelle\" deyince yapılır, süren bir işi asla bölmez."));
    QCheckBox* box = Switch(QStringLiteral("Güncellemeleri kendiliğinden indir"), "autoDownload",
                            &AppSettings::AutoDownloadUpdates);
    stack->addWidget(Ui::Panel(
        Ui::Col(8, {box, Cap(QStringLiteral("Kapalıysa yeni sürüm yalnız bildirilir; indirmek için şeritteki düğmeye "
                                            "basarsınız."))}),
        12));

    // Without an update service the section still opens: the state is an empty one, the version
    // comes from the platform and the check button is off.
    const UpdateState state = updates ? updates->State() : UpdateState{};
    QString version = QStringLiteral("Bu sürüm: ") +
                      Q(updates ? updates->CurrentVersion() : UpdatePlatform::CurrentVersion()) +
                      QStringLiteral(" · ") + Q(UpdatePlatform::CurrentRid());
    if (state.LastCheck) version += QStringLiteral(" · son denetim ") + CheckTime(*state.LastCheck);
    QLabel* versionLine = Ui::T(version, QStringLiteral("cap num"));
    versionLine->setObjectName(QStringLiteral("version"));
    stack->addWidget(versionLine);

    QLabel* message = Cap(state.Message ? Q(*state.Message) : QString());
    message->setObjectName(QStringLiteral("updateMessage"));
    // Created without a handler, because the handler needs this button and the message label; it
    // is connected once both exist.
    QPushButton* check = Ui::B(QStringLiteral("Şimdi denetle"), {});
    check->setObjectName(QStringLiteral("checkNow"));
    check->setEnabled(updates != nullptr);
    // The button is enabled only with a service, so the pointer is not null when this runs. It is
    // captured as a plain pointer, so the service must outlive a check in progress.
    connect(check, &QPushButton::clicked, this, [check, message, updates] {
        // Off while the check runs, so a second click cannot start another one. Both callbacks
        // turn it on again, and a failed check can therefore be repeated.
        check->setEnabled(false);
        message->setText(QStringLiteral("Denetleniyor…"));
        WindowTask::Run<std::string>(
            check, [updates] { return updates->Check(true); },
            [check, message](std::string text) {
                message->setText(Q(text));
                check->setEnabled(true);
            },
            [check, message](std::exception_ptr failure) {
                message->setText(QStringLiteral("Denetlenemedi: ") + Q(TaskFailures::Message(failure)));
                check->setEnabled(true);
            });
    });
    QWidget* row = Ui::Row(8, {check, message});
    qobject_cast<QHBoxLayout*>(row->layout())->setStretch(1, 1);
    stack->addWidget(row);
    return section;
}

}  // namespace selvano
