/*
 * Shows the archive root, the buffer policy and the quota for editing, and lets the root be tried
 * before it is saved. The constructor fills the widgets from a copy of the settings, and the edits
 * stay in the widgets until Save passes them through Apply inside SharedSettings::Change. RunTest
 * checks the typed root on a background task and ShowChecks lists the outcome, without touching
 * the settings.
 */
#include "app/windows/archive_dialog.h"

#include <algorithm>
#include <vector>

#include <QButtonGroup>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/host/app_settings.h"
#include "app/host/shared_settings.h"
#include "app/styles/style_sheet.h"
#include "app/windows/level_brush.h"
#include "app/windows/ui.h"
#include "app/windows/window_parts.h"
#include "app/windows/window_task.h"

namespace selvano {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A radio button's content: the label in bold and the description below.
QRadioButton* PolicyButton(BufferPolicy policy) {
    auto* button = new QRadioButton;
    button->setObjectName(QStringLiteral("policy%1").arg(static_cast<int>(policy)));
    // Fifo has its own text here, while the other policies take theirs from BufferPolicyNames.
    const QString label = policy == BufferPolicy::Fifo ? QStringLiteral("FIFO tampon — dolunca en eskiyi sil")
                                                       : Q(BufferPolicyNames::Label(policy, 0));
    auto* column = new QVBoxLayout(button);
    column->setContentsMargins(24, 0, 0, 0);
    column->setSpacing(2);
    QLabel* name = Ui::T(label, {}, std::nullopt, 600);
    QLabel* description = Ui::T(Q(BufferPolicyNames::Description(policy)), QStringLiteral("cap"), 12, std::nullopt,
                                true);
    for (QLabel* l : {name, description}) {
        // The labels lie on top of the radio button and would otherwise take the clicks meant for
        // it.
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(l);
    }
    // A radio button works out its size from its own text, which is empty here, and ignores the
    // layout inside it. Without this height the two labels would be cut off.
    button->setMinimumHeight(column->sizeHint().height());
    return button;
}

}  // namespace

ArchiveDialog::ArchiveDialog(SharedSettings& shared, QWidget* owner) : QDialog(owner), settings_(shared) {
    // A copy, used only to fill the widgets. Save works on the settings as they are at that later
    // moment.
    const AppSettings settings = shared.Get();
    setObjectName(QStringLiteral("ArchiveDialog"));
    setWindowTitle(QStringLiteral("Arşiv kökü ve yerel tampon"));
    setProperty(StyleSheet::WindowProperty, true);
    WindowParts::WheelNeedsFocus(this);
    setFixedSize(640, 620);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->setSpacing(12);

    auto* body = new QWidget;
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(Ui::T(QStringLiteral("Arşiv kökü"), QStringLiteral("h")));
    stack->addWidget(Ui::T(QStringLiteral("Yerel disk, harici HDD ya da NAS paylaşımı (SMB3 önerilir). Selvano kökün "
                                          "altına Selvano/ klasörü ve .selvano-arsiv kimliği yazar; sürücü harfi "
                                          "değişse de arşivi kimliğinden bulur. Dizin (SQLite) her zaman bu "
                                          "bilgisayarda kalır."),
                           QStringLiteral("cap"), std::nullopt, std::nullopt, true));

    root_ = new QLineEdit(Q(settings.ArchiveRoot));
    root_->setObjectName(QStringLiteral("root"));
    root_->setPlaceholderText(QStringLiteral("ör. E:\\  ya da  \\\\nas\\selvano  ya da  /Volumes/Arsiv"));
    QPushButton* browse = Ui::B(QStringLiteral("Gözat…"), [this] { Browse(); });
    QPushButton* test = Ui::B(QStringLiteral("Bağlantıyı dene"), [this] { RunTest(); });
    test->setObjectName(QStringLiteral("test"));
    auto* rootRow = new QHBoxLayout;
    rootRow->setSpacing(8);
    rootRow->addWidget(root_, 1);
    rootRow->addWidget(browse);
    rootRow->addWidget(test);
    stack->addLayout(rootRow);

    auto* resultsHost = new QWidget;
    resultsHost->setObjectName(QStringLiteral("results"));
    results_ = new QVBoxLayout(resultsHost);
    results_->setContentsMargins(0, 0, 0, 0);
    results_->setSpacing(4);
    stack->addWidget(resultsHost);

    QLabel* buffer = Ui::T(QStringLiteral("Yerel tampon"), QStringLiteral("h"));
    buffer->setContentsMargins(0, 8, 0, 0);
    stack->addWidget(buffer);
    stack->addWidget(Ui::T(QStringLiteral("Her iş önce bu bilgisayara yazılır (ağ/NAS beklenmez); ayrı çalışan "
                                          "selvano-tasiyici arşive kopyalar ve geri okuyup doğrular. Doğrulanmamış "
                                          "iş hiçbir seçenekte silinmez."),
                           QStringLiteral("cap"), std::nullopt, std::nullopt, true));
    stack->addWidget(Ui::T(QStringLiteral("Yerel tampon: ") + Q(settings.BufferDir), {}, 12, std::nullopt, true));

    policies_ = new QButtonGroup(this);
    policies_->setObjectName(QStringLiteral("tampon"));
    auto* policyPanel = new QVBoxLayout;
    policyPanel->setSpacing(8);
    for (BufferPolicy p : {BufferPolicy::DeleteAfterVerify, BufferPolicy::Fifo, BufferPolicy::Keep}) {
        QRadioButton* button = PolicyButton(p);
        button->setChecked(p == settings.BufferPolicy);
        // The enum value doubles as the button id. Save turns 0 into DeleteAfterVerify, 1 into
        // Fifo and anything else into Keep, so a change to the enum's values has to be carried
        // over there.
        policies_->addButton(button, static_cast<int>(p));
        policyPanel->addWidget(button);
        if (p != BufferPolicy::Fifo) continue;
        // Created only on the Fifo pass, so that the quota row stands right below that button.
        // Save uses quota_ without a null test, so Fifo must stay in this loop.
        quota_ = new QSpinBox;
        quota_->setLocale(QLocale(QLocale::Turkish, QLocale::Turkey));
        quota_->setObjectName(QStringLiteral("quota"));
        quota_->setRange(20, 20000);
        quota_->setSingleStep(50);
        quota_->setFixedWidth(140);
        // The spin box holds whole numbers and limits them to its range: a stored 499.6 is shown
        // as 500, and a stored 5 as 20. The shown number is what a later save writes.
        quota_->setValue(static_cast<int>(std::lround(settings.FifoQuotaGb)));
        auto* quotaRow = new QHBoxLayout;
        quotaRow->setContentsMargins(28, 0, 0, 0);
        quotaRow->setSpacing(8);
        quotaRow->addWidget(Ui::T(QStringLiteral("Tampon kotası (GB)")));
        quotaRow->addWidget(quota_);
        quotaRow->addStretch();
        policyPanel->addLayout(quotaRow);
    }
    stack->addLayout(policyPanel);
    stack->addStretch();

    // The window has a fixed size, so long content scrolls here while the button row added below
    // stays in view.
    outer->addWidget(WindowParts::Scroll(body), 1);

    QPushButton* cancel = Ui::B(QStringLiteral("Vazgeç"), [this] { reject(); });
    cancel->setObjectName(QStringLiteral("cancel"));
    QPushButton* save = Ui::B(QStringLiteral("Kaydet"), [this] { Save(); }, QStringLiteral("primary"));
    save->setObjectName(QStringLiteral("save"));
    save->setMinimumWidth(120);
    // Push buttons in a QDialog are auto-default, so Enter in a field could otherwise press one of
    // these two.
    for (QPushButton* b : {cancel, save}) b->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    outer->addLayout(buttons);
}

void ArchiveDialog::Apply(AppSettings& settings, const QString& rootText, BufferPolicy policy,
                          std::optional<double> quotaGb) {
    const std::string root = rootText.trimmed().toStdString();
    if (root != settings.ArchiveRoot) {
        settings.ArchiveRoot = root;
        settings.ArchiveId.reset();
    }
    settings.BufferPolicy = policy;
    settings.FifoQuotaGb = quotaGb.value_or(500.0);
}

void ArchiveDialog::Save() {
    const int id = policies_->checkedId();
    const BufferPolicy policy = id == 0 ? BufferPolicy::DeleteAfterVerify
                                : id == 1 ? BufferPolicy::Fifo
                                          : BufferPolicy::Keep;
    std::optional<double> quota;
    // The text is tested because a cleared spin box still has a value. An empty field leaves quota
    // unset, and Apply then writes 500.
    if (!quota_->cleanText().trimmed().isEmpty()) quota = quota_->value();
    const QString root = root_->text();
    // Only the fields set by Apply change, on the current settings, so changes made elsewhere
    // while the dialog was open are kept. The closure refers to locals, so Change has to run it
    // before returning.
    settings_.Change([&](AppSettings& s) { Apply(s, root, policy, quota); });
    accept();
}

void ArchiveDialog::Browse() {
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Arşiv kökü"), root_->text());
    // A cancelled picker returns an empty string, and the typed root then stays.
    if (!folder.isEmpty()) root_->setText(folder);
}

void ArchiveDialog::ClearResults() {
    // takeAt hands over the layout item but not its widget, so both have to be deleted. The loop
    // ends when takeAt(0) finds nothing and returns null.
    while (QLayoutItem* item = results_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
}

bool ArchiveDialog::RunTest() {
    // Comes before the test for an empty root, so that old results disappear even when no trial
    // starts.
    ClearResults();
    const std::string root = root_->text().trimmed().toStdString();
    if (root.empty()) return false;
    results_->addWidget(Ui::T(QStringLiteral("Deneniyor…"), QStringLiteral("cap")));
    // The task gets its own copy of the root and touches no widget. ShowChecks runs as its
    // callback and replaces the waiting text.
    WindowTask::Run<std::vector<RootCheck>>(
        this, [root] { return ArchiveRoot::Test(root); },
        [this](std::vector<RootCheck> checks) { ShowChecks(checks); });
    return true;
}

// A level other than the three named ones is shown as information. LevelKey tells the same levels
// apart and has to be kept in step with this.
QString ArchiveDialog::Symbol(const std::string& level) {
    if (level == "ok") return QStringLiteral("✓");
    if (level == "warn") return QStringLiteral("!");
    if (level == "fail") return QStringLiteral("✕");
    return QStringLiteral("i");
}

QString ArchiveDialog::LevelKey(const std::string& level) {
    if (level == "ok") return QStringLiteral("SvGreenBrush");
    if (level == "warn") return QStringLiteral("SvYellowBrush");
    if (level == "fail") return QStringLiteral("SvRedBrush");
    return QStringLiteral("SvInkMutedBrush");
}

// Builds the rows first and sets the name widths afterwards, because the widest name is known only
// when all rows exist.
void ArchiveDialog::ShowChecks(const std::vector<RootCheck>& checks) {
    ClearResults();
    std::vector<QLabel*> names;
    for (const RootCheck& check : checks) {
        QLabel* symbol = Ui::T(Symbol(check.Level), {}, std::nullopt, 700);
        symbol->setObjectName(QStringLiteral("symbol"));
        symbol->setFixedWidth(14);
        LevelBrush::Paint(symbol, LevelKey(check.Level));
        QLabel* name = Ui::T(Q(check.Name), {}, std::nullopt, 500);
        name->setObjectName(QStringLiteral("checkName"));
        names.push_back(name);
        QLabel* detail = Ui::T(Q(check.Detail), {}, 12, std::nullopt, true);
        detail->setObjectName(QStringLiteral("checkDetail"));
        detail->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        QWidget* row = Ui::Row(16, {symbol, name, detail});
        row->setObjectName(QStringLiteral("check"));
        results_->addWidget(row);
    }
    // One column of names as wide as the widest in its own (bold) font, so
    // no name runs into its details.
    int width = 180;
    for (QLabel* name : names) {
        // Applies the style sheet's font before measuring; otherwise the width could be taken in
        // the default font. With a widest name of 214 pixels the column becomes 216, and it is
        // never narrower than 180.
        name->ensurePolished();
        width = std::max(width, name->fontMetrics().horizontalAdvance(name->text()) + 2);
    }
    for (QLabel* name : names) name->setFixedWidth(width);
}

}  // namespace selvano
