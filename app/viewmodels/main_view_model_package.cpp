// The package step: cards, their enablement and copies, the sheet sketch.

#include <QPointer>

#include <cairo.h>

#include "app/services/bitmaps.h"
#include "app/viewmodels/display_image.h"
#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/ui_async.h"
#include "core/print/paper.h"
#include "core/print/sheet_renderer.h"

namespace selvano {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The top byte of the colour is ignored. For 0xffcfd3dd the red part is 0xcf, that is 207 / 255 or
// about 0.81.
void SetRgb(cairo_t* cr, std::uint32_t argb) {
    cairo_set_source_rgb(cr, ((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0, (argb & 0xff) / 255.0);
}

}  // namespace

Command* MainViewModel::CopiesUpCommand() {
    return Cmd("CopiesUp", [this](const QVariant& card) { CopiesUp(card.value<PackageCardVM*>()); });
}
Command* MainViewModel::CopiesDownCommand() {
    return Cmd("CopiesDown", [this](const QVariant& card) { CopiesDown(card.value<PackageCardVM*>()); });
}

// Refills the cards while keeping the selection by package id, since the card itself may not
// survive the refill. If the id is gone, no card is selected again here.
void MainViewModel::ReloadPackages() {
    std::optional<std::string> selectedId;
    if (m_SelectedPackage) selectedId = m_SelectedPackage->Def().Id;
    SetSelectedPackage(nullptr);
    FillPackages();
    if (selectedId)
        for (PackageCardVM* card : packages_->As<PackageCardVM>())
            if (card->Def().Id == *selectedId) {
                card->SetIsSelected(true);
                SetSelectedPackage(card);
                break;
            }
    // A running job holds its own copy of the package and has to receive the new definition too.
    // If the catalogue no longer has that id, the job keeps the old one.
    if (job_)
        if (std::shared_ptr<const PackageCatalog> catalog = s_->Catalog())
            for (const PackageDef& def : catalog->Packages())
                if (def.Id == job_->Package.Id) {
                    job_->Package = def;
                    break;
                }
    UpdatePackagePreview();
    // The print screen's texts were built from the old definition, so an open print step is filled
    // again.
    if (m_Step == workflow::Step::Print) GoPrint();
}

// A red gate on the selected frame disables the biometric packages only. A selection that became
// disabled is dropped, and the first enabled card takes its place.
void MainViewModel::UpdatePackageEnablement() {
    const bool red = m_Selected && m_Selected->GateLevel() == QLatin1String("red");
    for (PackageCardVM* card : packages_->As<PackageCardVM>()) {
        const bool enabled = !red || !card->IsBiometric();
        card->SetIsEnabled(enabled);
        card->SetNote(enabled ? QString() : QStringLiteral("çözünürlük yetersiz (KIRMIZI kapı)"));
    }
    if (m_SelectedPackage && !m_SelectedPackage->IsEnabled()) {
        m_SelectedPackage->SetIsSelected(false);
        SetSelectedPackage(nullptr);
    }
    // If no card is enabled, the selection stays empty and the preview update below returns at
    // once.
    if (!m_SelectedPackage)
        for (PackageCardVM* card : packages_->As<PackageCardVM>())
            if (card->IsEnabled()) {
                SetSelectedPackage(card);
                break;
            }
    if (m_SelectedPackage) m_SelectedPackage->SetIsSelected(true);
    UpdatePackagePreview();
}

// Compares the key as text, so 3 picks the first card whose key is "3". An unmatched key does
// nothing.
void MainViewModel::ChoosePackageKey(int key) {
    const QString text = QString::number(key);
    for (PackageCardVM* card : packages_->As<PackageCardVM>())
        if (card->Key() == text) {
            ChoosePackage(card);
            return;
        }
}

// Copies on a card stay between 1 and 20. The job follows only when the changed card is the
// selected one.
void MainViewModel::CopiesUp(PackageCardVM* card) {
    if (!card) return;
    card->SetCopies(std::min(card->Copies() + 1, 20));
    if (job_ && card == m_SelectedPackage) job_->Copies = card->Copies();
}

void MainViewModel::CopiesDown(PackageCardVM* card) {
    if (!card) return;
    card->SetCopies(std::max(card->Copies() - 1, 1));
    if (job_ && card == m_SelectedPackage) job_->Copies = card->Copies();
}

// The layout and the info line are worked out directly, and the sketch is drawn in a task. An
// unknown paper or a failing layout puts its message in the info line and starts no drawing.
void MainViewModel::UpdatePackagePreview() {
    PackageCardVM* card = m_SelectedPackage;
    if (!card) return;
    const PackageDef def = card->Def();
    SheetLayout layout;
    const Paper* paper = nullptr;
    try {
        std::shared_ptr<const PackageCatalog> catalog = s_->Catalog();
        if (!catalog) return;
        layout = catalog->Layout(def);
        paper = &Presets::PaperById(def.Paper);
        std::string info = def.Name + " · " + std::to_string(card->Copies()) + " kâğıt · " +
                           std::to_string(layout.Cells.size()) + " hücre";
        if (!layout.Warnings.empty()) info += " · " + layout.Warnings.front();
        SetPackageInfo(Q(info));
    } catch (const std::exception& e) {
        SetPackageInfo(Q(def.Name + ": " + e.what()));
        return;
    }

    // The card may be deleted while the sketch is being drawn; the QPointer then turns null
    // instead of dangling.
    QPointer<PackageCardVM> target(card);
    UiTask::Run<Bitmap>(
        this,
        [paper, cells = layout.Cells] {
            const SheetDrawing draw = [&cells](cairo_t* cr) {
                cairo_set_source_rgb(cr, 1, 1, 1);
                cairo_paint(cr);
                cairo_set_line_width(cr, 0.7);
                for (const Cell& c : cells) {
                    cairo_rectangle(cr, c.X, c.Y, c.W, c.H);
                    SetRgb(cr, 0xffcfd3dd);
                    // Keeps the rectangle's path for the outline. A plain fill would clear it and
                    // the stroke would have nothing to draw.
                    cairo_fill_preserve(cr);
                    SetRgb(cr, 0xff7a8093);
                    cairo_stroke(cr);
                }
            };
            return Bitmaps::FromDrawing(SheetRenderer::RenderBitmap(*paper, draw, 60));
        },
        std::function<void(Bitmap)>([this, target](Bitmap sketch) {
            // A sketch that arrives after the selection has changed belongs to another package and
            // is dropped.
            if (!target || target != m_SelectedPackage) return;
            // Once the job has photos, the empty cell sketch must not cover a preview of the real
            // sheet.
            if (job_ && !job_->Images.empty()) return;
            SetPackagePreview(DisplayImage(sketch));
        }));
}

}  // namespace selvano
