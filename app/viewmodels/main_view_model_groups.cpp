// The person rows of a family and moving between persons.

#include "app/viewmodels/main_view_model.h"

namespace selvano {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

Command* MainViewModel::MergeDownCommand() {
    return Cmd("MergeDown", [this](const QVariant& row) { MergeDown(row.value<PersonVM*>()); });
}
Command* MainViewModel::SplitPickedCommand() {
    return Cmd("SplitPicked", [this](const QVariant& row) { SplitPicked(row.value<PersonVM*>()); });
}
Command* MainViewModel::MarkNotPersonCommand() {
    return Cmd("MarkNotPerson", [this](const QVariant& row) { MarkNotPerson(row.value<PersonVM*>()); });
}
Command* MainViewModel::AllOnePersonCommand() {
    return Cmd("AllOnePerson", [this](const QVariant&) { AllOnePerson(); });
}
Command* MainViewModel::NextPersonCommand() {
    return Cmd("NextPerson", [this](const QVariant&) { NextPerson(); });
}

// The source row is found by searching, so callers name only the frame and the target. Nothing
// happens for a null argument, a frame found in no row, or a move onto its own row. Renumber may
// replace row objects, so a caller must not keep using its target pointer afterwards.
void MainViewModel::MoveFrame(FrameVM* frame, PersonVM* target) {
    if (!frame || !target) return;
    PersonVM* source = nullptr;
    for (PersonVM* row : persons_->As<PersonVM>())
        if (row->Frames()->IndexOf(frame) >= 0) {
            source = row;
            break;
        }
    // The rejected frames live outside persons_, so they need a lookup of their own; this is how a
    // frame gets back to a person.
    if (!source && notPerson_->Frames()->IndexOf(frame) >= 0) source = notPerson_;
    if (!source || source == target) return;

    source->Frames()->RemoveAt(source->Frames()->IndexOf(frame));
    target->Frames()->Append(frame);
    RankFrames(target->Frames());
    // A person row that loses its last frame disappears, while notPerson_ stays even when empty.
    if (source != notPerson_ && source->Frames()->Empty()) {
        persons_->RemoveAt(persons_->IndexOf(source));
        source->deleteLater();
    }
    Renumber();
}

// Moves the frames of the next row into this one and drops that row. The last row has nothing
// below it and is left alone.
void MainViewModel::MergeDown(PersonVM* row) {
    const int i = persons_->IndexOf(row);
    if (i < 0 || i + 1 >= persons_->Count()) return;
    auto* below = static_cast<PersonVM*>(persons_->At(i + 1));
    for (QObject* frame : below->Frames()->Items()) row->Frames()->Append(frame);
    persons_->RemoveAt(i + 1);
    below->deleteLater();
    RankFrames(row->Frames());
    Renumber();
}

// Picked frames leave for a new row directly below, and the unpicked ones stay.
void MainViewModel::SplitPicked(PersonVM* row) {
    const int i = persons_->IndexOf(row);
    if (i < 0) return;
    std::vector<FrameVM*> marked, kept;
    for (FrameVM* frame : row->FrameList()) (frame->IsPicked() ? marked : kept).push_back(frame);
    // Both halves need at least one frame, otherwise the split would leave an empty row. The
    // operator gets a hint and nothing changes.
    if (marked.empty() || kept.empty()) {
        SetDragHint(QStringLiteral("Bölmek için önce satırdaki karelere tıklayıp işaretleyin, sonra Böl…"));
        return;
    }
    // The position i counts from 0 and row numbers from 1, so splitting the row at 0 creates
    // number 2. The rows further down keep their old numbers until Renumber runs.
    auto* split = new PersonVM(i + 2, false, this);
    row->Frames()->Reset(std::vector<QObject*>(kept.begin(), kept.end()));
    for (FrameVM* frame : marked) {
        frame->SetIsPicked(false);
        split->Frames()->Append(frame);
    }
    std::vector<QObject*> rows(persons_->Items());
    rows.insert(rows.begin() + i + 1, split);
    persons_->Reset(std::move(rows));
    RankFrames(row->Frames());
    RankFrames(split->Frames());
    Renumber();
}

// The frames are kept under notPerson_ and still count in the group title.
void MainViewModel::MarkNotPerson(PersonVM* row) {
    const int i = persons_->IndexOf(row);
    if (i < 0) return;
    for (QObject* frame : row->Frames()->Items()) notPerson_->Frames()->Append(frame);
    persons_->RemoveAt(i);
    row->deleteLater();
    Renumber();
}

// Joins the frames of all person rows in row order. Those in notPerson_ are left out.
void MainViewModel::AllOnePerson() {
    auto* one = new PersonVM(1, false, this);
    std::vector<QObject*> frames;
    // The rows are still readable in this loop because deleteLater only queues the deletion for
    // the event loop.
    for (PersonVM* row : persons_->As<PersonVM>()) {
        frames.insert(frames.end(), row->Frames()->Items().begin(), row->Frames()->Items().end());
        row->deleteLater();
    }
    one->Frames()->Reset(std::move(frames));
    persons_->Reset({one});
    RankFrames(one->Frames());
    Renumber();
}

// Every change to the rows ends here: it restores the numbering 1, 2, 3 without gaps, refreshes
// the rows and rebuilds the title. Rows already carrying the right number keep their object.
void MainViewModel::Renumber() {
    const std::vector<PersonVM*> rows = persons_->As<PersonVM>();
    std::vector<QObject*> renumbered;
    int frames = notPerson_->Frames()->Count();
    for (std::size_t k = 0; k < rows.size(); ++k) {
        PersonVM* row = rows[k];
        const int i = static_cast<int>(k + 1);
        if (row->Index() != i) {
            // The number is fixed for a row's lifetime: a new row takes over
            // the name and the cards, everything else starts afresh.
            auto* fresh = new PersonVM(i, false, this);
            fresh->SetName(row->Name());
            fresh->Frames()->Reset(std::vector<QObject*>(row->Frames()->Items()));
            // The current person must not go on pointing at a row that is queued for deletion.
            if (m_CurrentPerson == row) SetCurrentPerson(nullptr);
            row->deleteLater();
            row = fresh;
        }
        row->Refresh();
        frames += row->Frames()->Count();
        renumbered.push_back(row);
    }
    persons_->Reset(std::move(renumbered));
    notPerson_->Refresh();
    // Rejected frames are included in the frame total but add no person: rows of 3 and 2 frames
    // with 1 rejected give 6 frames and 2 persons.
    SetGroupsTitle(Q(std::to_string(frames) + " karede " + std::to_string(persons_->Count()) + " kişi"));
}

// Looks for the next unfinished person below the current one, then from the top. When everyone
// else is done, the running job is left untouched.
void MainViewModel::NextPerson() {
    if (!m_CurrentPerson) return;
    const std::vector<PersonVM*> rows = persons_->As<PersonVM>();
    const int at = persons_->IndexOf(m_CurrentPerson);
    PersonVM* candidate = nullptr;
    for (int i = at + 1; i < static_cast<int>(rows.size()) && !candidate; ++i)
        if (!rows[static_cast<std::size_t>(i)]->IsDone()) candidate = rows[static_cast<std::size_t>(i)];
    // Reached without a candidate only when all later rows are done, so a hit here is a row above
    // the current one. The candidate check makes the first hit win.
    for (PersonVM* row : rows)
        if (!candidate && !row->IsDone() && row != m_CurrentPerson) candidate = row;
    if (!candidate) return;
    // The old job is cancelled only once a successor is certain, and before that successor starts.
    CancelJob("sonraki kişiye geçildi");
    StartPerson(candidate);
}

}  // namespace selvano
