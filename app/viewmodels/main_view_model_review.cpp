// The review step: the checks of the worst photo and the operator's edits,
// each an undo step (slider drags coalesced) rendered in the background.

#include <algorithm>
#include <cmath>

#include "app/services/bitmaps.h"
#include "app/services/edit_render.h"
#include "app/services/fmt.h"
#include "app/services/job_service.h"
#include "app/services/log.h"
#include "app/viewmodels/check_item_vm.h"
#include "app/viewmodels/display_image.h"
#include "app/viewmodels/main_view_model.h"
#include "app/viewmodels/ui_async.h"
#include "core/base/errors.h"

namespace selvano {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Longest gap in milliseconds between two slider commits that still count as one drag.
constexpr double kCoalesceMs = 800;
// Wait in milliseconds before a render begins, so that quick successive edits cost one render.
constexpr double kDebounceMs = 90;

// Any level other than "fail" and "warn" ranks lowest, the same as a pass.
int Rank(const std::string& level) { return level == "fail" ? 2 : level == "warn" ? 1 : 0; }

// The reports in the package's specification order, then any others.
std::vector<const std::pair<const std::string, ComplianceReport>*> OrderedReports(const JobContext& job) {
    // The entries point into job.Reports, so they are valid only while the job and those map
    // entries exist.
    std::vector<const std::pair<const std::string, ComplianceReport>*> out;
    auto add = [&](const std::string& id) {
        // An id without a report is skipped, and one already listed is not added again. A package
        // naming the same specification twice therefore lists its report once, and the second loop
        // below adds just the leftovers.
        auto it = job.Reports.find(id);
        if (it != job.Reports.end() && std::find(out.begin(), out.end(), &*it) == out.end()) out.push_back(&*it);
    };
    for (const PackageItemDef& item : job.Package.Items) add(item.Spec);
    for (const auto& [id, report] : job.Reports) add(id);
    return out;
}

// Only a strictly higher rank replaces the choice, so ties go to the package order: pass, warn,
// warn picks the second. Without reports the result is null.
const std::pair<const std::string, ComplianceReport>* WorstReport(const JobContext& job) {
    const std::pair<const std::string, ComplianceReport>* worst = nullptr;
    for (const auto* entry : OrderedReports(job))
        if (!worst || Rank(entry->second.Overall) > Rank(worst->second.Overall)) worst = entry;
    return worst;
}

// Points arrive as plain vectors. This has to hold before element 1, the y value, is read.
bool IsPoint(const std::vector<double>& p) { return p.size() == 2; }

QString HeadLine(const GeometryInfo& g) {
    return Q("Baş yüksekliği " + Fmt::Int(g.HeadPx) + " px (ana kopya) · tepe: " + g.CrownMode);
}

// Keeps the order of first appearance: items A, B, A give A, B.
std::vector<std::string> DistinctSpecs(const PackageDef& package) {
    std::vector<std::string> ids;
    for (const PackageItemDef& item : package.Items)
        if (std::find(ids.begin(), ids.end(), item.Spec) == ids.end()) ids.push_back(item.Spec);
    return ids;
}

// Editing needs the base picture of the processed result. A resumed job can lack it, and
// CommitEdit then refuses edits.
bool HasEditBase(const JobContext& job) { return job.Result && job.Result->EditBase; }

}  // namespace

Command* MainViewModel::UndoEditCommand() { return Cmd("UndoEdit", [this](const QVariant&) { UndoEdit(); }); }
Command* MainViewModel::ResetEditsCommand() { return Cmd("ResetEdits", [this](const QVariant&) { ResetEdits(); }); }
Command* MainViewModel::ResetGuidesCommand() {
    return Cmd("ResetGuides", [this](const QVariant&) { ResetGuides(); });
}

// Falls back to the first photo in map order when there are no reports. With neither it throws, so
// callers must be sure the job has one of them.
std::string MainViewModel::WorstSpec(const JobContext& job) {
    if (const auto* worst = WorstReport(job)) return worst->first;
    if (!job.Images.empty()) return job.Images.begin()->first;
    throw InvalidOperationError("işte ne uyum raporu ne fotoğraf var");
}

// Fills the review screen from the job and switches the step last. The before picture comes from
// the selected frame, or from the card with the job's source path if that has none.
void MainViewModel::GoReview() {
    if (!job_) return;
    const JobContext& job = *job_;
    // Connected once only. A new connection on every visit would make one slider move commit
    // several times.
    if (!editsHooked_) {
        connect(review_, &ReviewVM::EditsChanged, this, [this] { OnSliderEdit(); });
        editsHooked_ = true;
    }
    FillReviewChecks(job);

    QImage before;
    if (m_Selected) before = m_Selected->Display();
    if (before.isNull())
        for (FrameVM* card : frames_->As<FrameVM>())
            if (card->Path() == job.SourcePath) {
                before = card->Display();
                break;
            }
    review_->SetBefore(before);
    QImage after;
    // The check for photos also keeps WorstSpec from throwing. If no photo is found, the null
    // image clears the after picture of the previous job.
    if (!job.Images.empty())
        if (auto it = job.Images.find(WorstSpec(job)); it != job.Images.end())
            after = DisplayImage(Bitmaps::FromDrawing(it->second));
    review_->SetAfter(after);
    if (std::shared_ptr<const SpecDb> specs = s_->Specs()) review_->SetIsBiometric(job.Biometric(*specs));

    SyncEditControls(job);
    UpdateMasterPreview(job);
    // A job that cannot be edited says so as soon as the screen opens, not at the first slider
    // move.
    review_->SetBusyText(HasEditBase(job) ? QString()
                                          : QStringLiteral("Düzenleme için iş yeniden işlenmeli (devam edilen iş)"));
    SetStep(workflow::Step::Review);
}

// Lists the checks of the worst report with its level and count. It runs when the step opens and
// again after each applied render, since an edit can change both the levels and which report is
// worst.
void MainViewModel::FillReviewChecks(const JobContext& job) {
    // The list does not delete its rows here, so they are queued for deletion before it is
    // cleared.
    for (QObject* item : review_->Items()->Items()) item->deleteLater();
    review_->Items()->Clear();
    review_->SetPrintAllowed(job.PrintAllowed());
    review_->SetHistoryText(Q("Geçmiş: " + JobService::EditSummary(job.Edit)));

    const auto* worst = WorstReport(job);
    if (!worst) {
        // A resumed job whose report files are gone: nothing to list.
        review_->SetTitle(Q(job.Package.Name));
        review_->SetOverallLevel(QStringLiteral("grey"));
        review_->SetOverallText({});
        review_->SetSummary(QStringLiteral("Uyum raporu bulunamadı; iş yeniden işlenmeli."));
        return;
    }
    const ComplianceReport& report = worst->second;
    std::vector<const ComplianceItem*> items;
    // Sorting pointers leaves the order inside the report itself unchanged.
    for (const ComplianceItem& item : report.Items) items.push_back(&item);
    // Failures come first, then warnings, then passes, and all other levels, such as manual, last.
    auto order = [](const std::string& level) {
        return level == "fail" ? 0 : level == "warn" ? 1 : level == "pass" ? 2 : 3;
    };
    // A stable sort keeps the report's own order among items of the same level.
    std::stable_sort(items.begin(), items.end(),
                     [&](const ComplianceItem* a, const ComplianceItem* b) { return order(a->Level) < order(b->Level); });
    std::vector<QObject*> rows;
    int passed = 0, counted = 0;
    for (const ComplianceItem* item : items) {
        rows.push_back(new CheckItemVM(Q(item->Title), Q(item->Detail), Q(item->Level), this));
        // Manual items are listed but not counted. Ten items with two manual and seven passed show
        // 7/8.
        passed += item->Level == "pass";
        counted += item->Level != "manual";
    }
    review_->Items()->Reset(std::move(rows));

    review_->SetTitle(Q(job.Package.Name + " · " + report.SpecName));
    review_->SetOverallLevel(report.Overall == "pass"   ? QStringLiteral("green")
                             : report.Overall == "warn" ? QStringLiteral("yellow")
                                                        : QStringLiteral("red"));
    review_->SetOverallText(QStringLiteral("Uyum ") + QString::number(passed) + QStringLiteral("/") +
                            QString::number(counted));
    if (report.Overall == "pass") {
        review_->SetSummary(QStringLiteral("uyum yeşil"));
    } else {
        QString text = (report.Overall == "fail" ? QStringLiteral("kırmızı") : QStringLiteral("sarı")) +
                       QStringLiteral(" uyum maddesi yüzünden duruldu; yeşilde bu ekran atlanır.");
        if (!job.PrintAllowed()) text += QStringLiteral(" Resmî baskı engelli (çözünürlük yetersiz).");
        review_->SetSummary(text);
    }
}

// Copies the job's edit state into the controls, after undo and reset as well as on opening the
// step.
void MainViewModel::SyncEditControls(const JobContext& job) {
    // All sliders are written between the two Hold calls. If EditsChanged reached OnSliderEdit
    // half way through, it would commit a mix of old and new slider values as an edit.
    review_->Hold(true);
    const LightEdit light = job.Edit.L();
    review_->SetTemperature(light.Temperature);
    review_->SetTint(light.Tint);
    review_->SetExposure(light.ExposureEv);
    review_->SetContrast(light.Contrast);
    review_->SetLook(light.Look);
    review_->SetSharpen(light.Sharpen);
    // An explicit edit comes first, then the value used when the base was made, and 0.25 when
    // there is neither.
    review_->SetSkinSmooth(job.Edit.SkinSmooth    ? *job.Edit.SkinSmooth
                           : HasEditBase(job) ? job.Result->EditBase->Retouch.SkinSmooth
                                              : 0.25);
    review_->Hold(false);
    review_->SetStrokeCount(job.Edit.Mask ? static_cast<int>(job.Edit.Mask->size()) : 0);
    review_->SetSpotCount(job.Edit.Spots ? static_cast<int>(job.Edit.Spots->size()) : 0);
    review_->SetCanUndo(!job.Undo.empty());
    // The guides are set only when all three points are present, so a partial geometry never moves
    // just some of them.
    if (job.Result && job.Result->Recipe) {
        const GeometryInfo& g = job.Result->Recipe->Geometry;
        if (IsPoint(g.Crown) && IsPoint(g.Chin) && IsPoint(g.EyeMid)) {
            review_->SetCrownY(g.Crown[1]);
            review_->SetChinY(g.Chin[1]);
            review_->SetEyeY(g.EyeMid[1]);
            review_->SetHeadText(HeadLine(g));
        }
    }
}

// Renders a preview of the master in a task. The task captures job_ because the parameter is a
// mere reference that cannot keep the job alive, so callers must pass the current job.
void MainViewModel::UpdateMasterPreview(const JobContext& job) {
    if (!job.Result || !job.Result->Master) {
        review_->SetMasterPreview({});
        return;
    }
    // Stays null when there is no database, and BackgroundOf is called with that null.
    const PhotoSpec* spec = nullptr;
    if (std::shared_ptr<const SpecDb> specs = s_->Specs()) specs->TryGet(WorstSpec(job), spec);
    const std::array<float, 3> background = EditRender::BackgroundOf(spec);
    // Read before the task starts, since the master may be replaced while the preview is on its
    // way.
    const double width = job.Result->Master->Width();
    // The gate keeps an applied render from replacing the master while it
    // is read here.
    UiTask::Run<Bitmap>(
        this,
        [job = job_, gate = renderGate_, background] {
            std::lock_guard lock(*gate);
            return EditRender::PreviewOf(*job->Result->Master, background);
        },
        std::function<void(Bitmap)>([this, width](Bitmap preview) {
            review_->SetMasterPreview(DisplayImage(preview));
            review_->SetMasterWidth(width);
        }));
}

// Starts from a copy of the current edit and replaces only the slider values, so strokes, spots
// and guides survive a slider move.
void MainViewModel::OnSliderEdit() {
    if (!job_) return;
    EditParams edit = job_->Edit;
    LightEdit light;
    light.Temperature = review_->Temperature();
    light.Tint = review_->Tint();
    light.ExposureEv = review_->Exposure();
    light.Contrast = review_->Contrast();
    light.Look = review_->Look();
    light.Sharpen = review_->Sharpen();
    // Sliders all at their defaults are stored as no light edit, so moving them back leaves no
    // trace in the edit.
    edit.Light = light == LightEdit{} ? std::nullopt : std::optional<LightEdit>(light);
    const double skin = review_->SkinSmooth();
    // A value within a millionth of the base's own smoothing counts as untouched. With a base of
    // 0.25, a slider back at 0.25 removes the edit instead of storing it.
    if (HasEditBase(*job_) && std::abs(skin - job_->Result->EditBase->Retouch.SkinSmooth) < 0.000001)
        edit.SkinSmooth.reset();
    else
        edit.SkinSmooth = skin;
    CommitEdit(job_, std::move(edit), true);
}

// Takes the points as one flat list of numbers. An entry that does not convert to a number becomes
// 0.
void MainViewModel::AddStroke(const QVariantList& points, bool add, double radius) {
    std::vector<float> xy;
    for (const QVariant& v : points) xy.push_back(v.toFloat());
    AddStroke(std::move(xy), add, radius);
}

void MainViewModel::AddStroke(std::vector<float> points, bool add, double radius) {
    if (!job_) return;
    EditParams edit = job_->Edit;
    // The strokes are copied and put in a new list instead of being appended in place, so the edit
    // that goes onto the undo stack keeps the strokes it had.
    std::vector<MaskStroke> strokes = edit.Mask ? *edit.Mask : std::vector<MaskStroke>{};
    MaskStroke stroke;
    stroke.Add = add;
    stroke.Radius = static_cast<float>(radius);
    stroke.Feather = static_cast<float>(review_->BrushFeather());
    stroke.Points = MakeList(std::move(points));
    strokes.push_back(std::move(stroke));
    edit.Mask = MakeList(std::move(strokes));
    CommitEdit(job_, std::move(edit), false);
}

// A spot takes 40 percent of the brush radius but never less than 3: a brush of 20 gives 8, while
// a brush of 5 would give 2 and is raised to 3.
void MainViewModel::AddSpot(double x, double y) {
    if (!job_) return;
    EditParams edit = job_->Edit;
    std::vector<SpotHeal> spots = edit.Spots ? *edit.Spots : std::vector<SpotHeal>{};
    spots.push_back({static_cast<float>(x), static_cast<float>(y),
                     static_cast<float>(std::max(3.0, review_->BrushRadius() * 0.4))});
    edit.Spots = MakeList(std::move(spots));
    CommitEdit(job_, std::move(edit), false);
}

// Any name other than "crown" moves the chin. The other guide keeps its earlier edit, if it had
// one.
void MainViewModel::MoveGuide(const QString& which, double y) {
    if (!job_) return;
    EditParams edit = job_->Edit;
    GuideEdit guides = edit.Guides.value_or(GuideEdit{});
    if (which == QLatin1String("crown"))
        guides.CrownY = y;
    else
        guides.ChinY = y;
    edit.Guides = guides;
    CommitEdit(job_, std::move(edit), false);
}

// Takes back one step. The undone edit is not kept, so there is no way forward again.
void MainViewModel::UndoEdit() {
    if (!job_ || job_->Undo.empty()) return;
    job_->Edit = job_->Undo.top();
    job_->Undo.pop();
    // Forgetting the last slider commit makes the next slider move open a new undo step instead of
    // merging into the one just restored.
    lastSliderCommit_ = std::numeric_limits<double>::quiet_NaN();
    SyncEditControls(*job_);
    RenderEdits(job_);
}

// The reset goes through CommitEdit and can itself be undone. The controls are synchronised
// afterwards because they still show the old values.
void MainViewModel::ResetEdits() {
    if (!job_ || job_->Edit.IsEmpty()) return;
    CommitEdit(job_, EditParams::None(), false);
    SyncEditControls(*job_);
}

// Drops only the moved guides; light, smoothing, strokes and spots stay.
void MainViewModel::ResetGuides() {
    if (!job_ || !job_->Edit.Guides) return;
    EditParams edit = job_->Edit;
    edit.Guides.reset();
    CommitEdit(job_, std::move(edit), false);
}

// New edits from sliders, strokes, spots, guides and resets all pass through here: it records the
// undo step, stores the edit and starts a render. Undo bypasses it, or it would push a new step
// while removing one.
void MainViewModel::CommitEdit(const std::shared_ptr<JobContext>& job, EditParams edit, bool coalesce) {
    // The refusal comes before any change, so the edit and the undo stack stay as they were.
    if (!HasEditBase(*job)) {
        review_->SetBusyText(QStringLiteral("Bu işte düzenleme tabanı yok (yeniden işleyin)."));
        return;
    }
    const double now = clock_();
    // A slider drag is one undo step: a commit soon after the last one of
    // a drag replaces it instead of stacking.
    const bool continues = coalesce && !std::isnan(lastSliderCommit_) && now - lastSliderCommit_ < kCoalesceMs &&
                           !job->Undo.empty();
    // The gap is measured from the previous slider commit, not from the start of the drag. Commits
    // at 0, 300 and 900 ms make one step; another at 1800 ms comes 900 ms later and starts a
    // second one.
    if (!continues) job->Undo.push(job->Edit);
    // A stroke, spot or guide clears the mark, so a slider move right after it is not merged into
    // that step.
    lastSliderCommit_ = coalesce ? now : std::numeric_limits<double>::quiet_NaN();
    job->Edit = std::move(edit);
    review_->SetCanUndo(!job->Undo.empty());
    review_->SetStrokeCount(job->Edit.Mask ? static_cast<int>(job->Edit.Mask->size()) : 0);
    review_->SetSpotCount(job->Edit.Spots ? static_cast<int>(job->Edit.Spots->size()) : 0);
    RenderEdits(job);
}

// Each call takes a new generation number, which makes every render still under way outdated.
// Tasks compare their own number with the shared counter to find out whether they are still
// wanted.
void MainViewModel::RenderEdits(const std::shared_ptr<JobContext>& job) {
    const std::uint32_t generation = ++*renderGeneration_;
    review_->SetBusyText(QStringLiteral("Uygulanıyor…"));
    review_->SetHistoryText(Q("Geçmiş: " + JobService::EditSummary(job->Edit)));
    if (!job->Result || !job->Result->Recipe || !job->Result->Analysis || !job->Result->EditBase) return;

    // Copies: the task shares nothing the UI thread changes.
    auto input = std::make_shared<EditRenderInput>();
    input->Base = job->Result->EditBase;
    input->Analysis = *job->Result->Analysis;
    input->Recipe = *job->Result->Recipe;
    input->Edit = job->Edit;
    if (std::shared_ptr<const SpecDb> specs = s_->Specs()) input->Biometric = job->Biometric(*specs);
    input->SpecIds = DistinctSpecs(job->Package);

    // The task works on its own copies of these handles, so it does not reach through the view
    // model from another thread.
    auto current = renderGeneration_;
    auto gate = renderGate_;
    auto delay = RenderDelay;
    UiTask::Run<std::optional<EditRenderResult>>(
        this,
        [s = s_, input, generation, current, gate, delay]() -> std::optional<EditRenderResult> {
            // Edits at 0, 30 and 60 ms each wait 90 ms. The first two wake at about 90 and 120 ms,
            // find a newer generation and stop, so only the third is rendered.
            delay(kDebounceMs);
            if (*current != generation) return std::nullopt;
            std::lock_guard lock(*gate);
            // Checked again because a newer edit may have arrived while this task waited for
            // another render to release the gate.
            if (*current != generation) return std::nullopt;
            EditRenderResult result = s->RenderEdits(*input);
            // An edit made during the render itself makes the finished result obsolete too.
            if (*current != generation) return std::nullopt;
            return result;
        },
        std::function<void(std::optional<EditRenderResult>)>(
            [this, job, generation](std::optional<EditRenderResult> result) {
                // An empty result means a newer render is on its way, and that one will update the
                // screen.
                if (result) ApplyRender(job, generation, std::move(*result));
            }),
        [this, generation](std::exception_ptr failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                Log::Write(std::string("düzeltme önizleme hatası: ") + e.what());
                // Failures are always logged, but only the newest render may write to the busy
                // text, otherwise an old error would hide the state of the current edit.
                if (*renderGeneration_ == generation) review_->SetBusyText(Q(std::string("Uygulanamadı: ") + e.what()));
            }
        });
}

// Puts a finished render into the job and then refreshes the review screen from it. The job must
// be updated first, because the checks and the worst specification are read back from it.
void MainViewModel::ApplyRender(const std::shared_ptr<JobContext>& job, std::uint32_t generation,
                                EditRenderResult result) {
    // The result is dropped if the operator has changed jobs or made another edit since the render
    // was requested.
    if (job != job_ || *renderGeneration_ != generation || !job->Result) return;
    // While the edits are being saved the job's files are read on another
    // thread; a render arriving then is dropped.
    if (review_->BusyText() == QStringLiteral("Kaydediliyor…")) return;
    {
        // The preview task reads the master under the same gate. The lock covers only the swap,
        // not the screen updates below.
        std::lock_guard lock(*renderGate_);
        job->Result->Master = std::move(result.Master);
        job->Result->Recipe = std::move(result.Recipe);
    }
    // Photos and reports are merged by id, so those the render did not produce stay in place.
    for (auto& [id, photo] : result.Photos) job->Images[id] = std::move(photo);
    for (auto& [id, report] : result.Reports) job->Reports[id] = std::move(report);
    // Tells DigitalSend that the edits must be saved before the job is sent.
    job->EditsDirty = true;

    FillReviewChecks(*job);
    // Determined again after the merge, since the edit may have changed which report is the worst.
    const std::string worst = WorstSpec(*job);
    if (auto it = job->Images.find(worst); it != job->Images.end())
        review_->SetAfter(DisplayImage(Bitmaps::FromDrawing(it->second)));
    review_->SetMasterPreview(DisplayImage(result.Preview));
    if (job->Result->Master) review_->SetMasterWidth(job->Result->Master->Width());

    const GeometryInfo& g = result.Geometry;
    // Each guide is taken on its own here, so a missing point leaves only its own line where it
    // was.
    if (IsPoint(g.Crown)) review_->SetCrownY(g.Crown[1]);
    if (IsPoint(g.Chin)) review_->SetChinY(g.Chin[1]);
    if (IsPoint(g.EyeMid)) review_->SetEyeY(g.EyeMid[1]);
    QString head = HeadLine(g);
    // Only the first item whose id begins with "head" adds its detail to the line.
    if (auto it = job->Reports.find(worst); it != job->Reports.end())
        for (const ComplianceItem& item : it->second.Items)
            if (item.Id.starts_with("head")) {
                // The line names the crown's source already; the detail ends with it too.
                std::string detail = item.Detail;
                const std::string crown = "; tepe: " + g.CrownMode;
                // With the crown mode "auto", a detail of "34 mm; tepe: auto" is cut to "34 mm".
                if (detail.ends_with(crown)) detail.resize(detail.size() - crown.size());
                head += QStringLiteral(" · ") + Q(detail);
                break;
            }
    review_->SetHeadText(head);

    std::string busy = "Uygulandı " + Fmt::Sec(result.Ms);
    // The first note follows a dot and the others a semicolon: notes A and B are appended as " ·
    // A; B".
    for (std::size_t i = 0; i < result.Notes.size(); ++i) busy += (i == 0 ? " · " : "; ") + result.Notes[i];
    review_->SetBusyText(Q(busy));
    Log::Write("düzeltme önizleme " + job->No + ": " + JobService::EditSummary(job->Edit) + " " +
               std::to_string(std::llround(result.Ms)) + " ms");
}

}  // namespace selvano
