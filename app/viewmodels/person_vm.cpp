/*
 * Builds the texts that describe one person from the index, the name and the frames. They are
 * computed at each read and not stored, so Refresh must be called after the frames change for
 * views to read them again.
 */
#include "app/viewmodels/person_vm.h"

#include <algorithm>

#include "app/viewmodels/frame_vm.h"

namespace selvano {

PersonVM::PersonVM(int index, bool noPersonRow, QObject* parent)
    : QObject(parent), index_(index), noPersonRow_(noPersonRow), frames_(new ObjectList(this)) {}

QString PersonVM::Label() const { return QStringLiteral("Kişi ") + QString::number(index_); }

QString PersonVM::ChipText() const {
    QString text = Label();
    if (!m_Name.isEmpty()) text += QStringLiteral(" · ") + m_Name;
    if (!m_DoneText.isEmpty()) text += QStringLiteral(" · ") + m_DoneText;
    return text;
}

QString PersonVM::Info() const {
    if (frames_->Empty()) return QStringLiteral("0 kare");
    std::vector<std::string> taken;
    for (FrameVM* f : FrameList()) taken.push_back(f->TakenText().toStdString());
    // The span follows text order, not the order of the frames. The list is not empty here, so
    // both iterators may be dereferenced.
    const auto [lo, hi] = std::minmax_element(taken.begin(), taken.end());
    // Frames taken within one second show that time once.
    QString text = QString::number(frames_->Count()) + QStringLiteral(" kare · ") + QString::fromStdString(*lo);
    if (*hi != *lo) text += QStringLiteral("–") + QString::fromStdString(*hi);
    if (!m_SubJob.isEmpty()) text += QStringLiteral(" · alt iş ") + m_SubJob;
    return text;
}

void PersonVM::Refresh() {
    emit InfoChanged();
    emit ChipTextChanged();
}

}  // namespace selvano
