// The compare strip: selection texts and the viewers' zoom.

#include <algorithm>

#include "app/services/fmt.h"
#include "app/viewmodels/main_view_model.h"

namespace selvano {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Gives null when the hook is unset, when it returns no object, or when the object is not a
// ZoomViewer, so one null check in the caller covers all three cases.
ZoomViewer* ViewerOf(const std::function<QObject*()>& hook) {
    if (!hook) return nullptr;
    return dynamic_cast<ZoomViewer*>(hook());
}

}  // namespace

Command* MainViewModel::ZoomFitCommand() { return Cmd("ZoomFit", [this](const QVariant&) { ZoomFit(); }); }
Command* MainViewModel::Zoom100Command() { return Cmd("Zoom100", [this](const QVariant&) { Zoom100(); }); }
Command* MainViewModel::ZoomEyesCommand() { return Cmd("ZoomEyes", [this](const QVariant&) { ZoomEyes(); }); }

// An index below zero or past the last frame is ignored and the current selection stays.
void MainViewModel::SelectIndex(int index) {
    if (index >= 0 && index < frames_->Count()) Select(static_cast<FrameVM*>(frames_->At(index)));
}

// Builds the strip's texts from the current frame list and selection. The caption and the
// selection texts are written on each call, and an empty list blanks the caption.
void MainViewModel::UpdateCompareTexts() {
    const int n = frames_->Count();
    SetCompareCaption(n > 0 ? QString::number(n) +
                                  QStringLiteral(" kare, en iyisi solda ve seçili · tekerlek: hepsinde aynı noktaya "
                                                 "yakınlaştır")
                            : QString());

    // Frames without an analysis or without a gate result take no part in the summary, so the
    // total shown can be lower than the number of frames in the caption.
    std::vector<FrameVM*> gated;
    for (FrameVM* card : frames_->As<FrameVM>())
        if (card->Frame().Analysis && card->Frame().Analysis->Gate) gated.push_back(card);
    if (!gated.empty()) {
        int greens = 0;
        bool red = false, yellow = false;
        // The range starts from the first gated card, which is why the list must not be empty
        // here.
        double lo = gated.front()->HeadPx(), hi = lo;
        for (FrameVM* card : gated) {
            const QString level = card->GateLevel();
            greens += level == QLatin1String("green");
            red = red || level == QLatin1String("red");
            yellow = yellow || level == QLatin1String("yellow");
            lo = std::min(lo, card->HeadPx());
            hi = std::max(hi, card->HeadPx());
        }
        // The worst level present wins. With green, yellow and green the summary is yellow and
        // reads 2 / 3, because the count is of green frames only.
        SetGateSummaryLevel(red ? QStringLiteral("red") : yellow ? QStringLiteral("yellow") : QStringLiteral("green"));
        SetGateSummary((red ? QStringLiteral("KIRMIZI") : yellow ? QStringLiteral("SARI") : QStringLiteral("YEŞİL")) +
                       QStringLiteral("  ") + QString::number(greens) + QStringLiteral(" / ") +
                       QString::number(gated.size()));
        // The smallest head decides: one frame taken from too far away is
        // enough to need a closer shot.
        const char* verdict = lo >= 800   ? "600 dpi'ye yeter."
                              : lo >= 400 ? "300 dpi baskıya yeter; RAW ya da yakın kadraj önerilir."
                                          : "resmî baskı için yetersiz.";
        // Heads of 450 and 900 px show that whole range, but the verdict follows 450, which lands
        // in the band from 400 up to 800.
        SetGateDetail(Q("Baş " + Fmt::Int(lo) + "–" + Fmt::Int(hi) + " px; ") + QString::fromUtf8(verdict));
    }

    if (!m_Selected) {
        SetSelectedSummary(n > 0 ? QStringLiteral("Kare seçin") : QString());
        SetSelectedDetail({});
    } else {
        SetSelectedSummary(QString::number(m_Selected->Rank()) + QStringLiteral(". kare seçili · ") +
                           m_Selected->ScoreText());
        SetSelectedDetail(m_Selected->Detail());
    }
}

// With sync on, the one shared state stands for every frame; otherwise each card contributes its
// own. Callers loop over the result and need not know the mode.
std::vector<ZoomState*> MainViewModel::AllStates() const {
    if (m_Sync) return {sharedZoom_};
    std::vector<ZoomState*> states;
    for (FrameVM* card : frames_->As<FrameVM>()) states.push_back(card->OwnZoom());
    return states;
}

// Covers all frames, unlike Zoom100 and ZoomEyes, which go through the selected viewer alone.
void MainViewModel::ZoomFit() {
    for (ZoomState* state : AllStates()) state->SetFit(true);
    SetZoomText(QStringLiteral("Sığdır"));
}

void MainViewModel::Zoom100() {
    ZoomViewer* viewer = ViewerOf(SelectedViewerHook);
    if (!viewer) return;
    ZoomState* state = viewer->State();
    double x = state->OffsetX(), y = state->OffsetY();
    // While the state is in fit mode the offsets come from the viewer's fit calculation, otherwise
    // from the state itself. They have to be read before Set turns fit mode off.
    if (state->Fit()) {
        const ZoomViewer::Fit fit = viewer->FitParams();
        x = fit.OffsetX;
        y = fit.OffsetY;
    }
    state->Set(false, viewer->D() / viewer->Scaling(), x, y);
    SetZoomText(QStringLiteral("%100"));
}

void MainViewModel::ZoomEyes() {
    ZoomViewer* viewer = ViewerOf(SelectedViewerHook);
    if (!viewer) return;
    viewer->Eyes100();
    SetZoomText(QStringLiteral("Gözler %100"));
}

}  // namespace selvano
