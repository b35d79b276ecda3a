/*
 * Turns a copy of an import record into what a frame card shows: pictures, score, chips, component
 * rows and texts. The constructor and Update both store the copy and run Refresh, which sets the
 * stored properties and sends the signals; the remaining getters work their values out from the
 * copy when read. The large display image takes its own path: the card keeps a weak pointer,
 * Display asks for the image when it is gone, and SetDisplay brings the answer.
 */
#include "app/viewmodels/frame_vm.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "app/services/bitmaps.h"
#include "app/services/fmt.h"
#include "app/viewmodels/chip_vm.h"
#include "app/viewmodels/component_vm.h"
#include "app/viewmodels/level.h"

namespace selvano {

namespace {

// Borrows the pixels without copying or owning them, so the bitmap must outlive the result unless
// the caller copies it.
QImage Wrap(const Bitmap& bitmap) {
    return QImage(bitmap.Pixels.data(), bitmap.Width, bitmap.Height, static_cast<qsizetype>(bitmap.RowBytes),
                  QImage::Format_RGBA8888);
}

// The bitmap's pixels as a read-only image that keeps the bitmap alive for
// as long as the image or any copy of it lives.
QImage Holding(std::shared_ptr<const Bitmap> bitmap) {
    // Bound before the move empties the parameter; the bitmap itself lives on through keep, which
    // the image's cleanup function deletes with the last copy.
    const Bitmap& b = *bitmap;
    auto* keep = new std::shared_ptr<const Bitmap>(std::move(bitmap));
    return QImage(
        b.Pixels.data(), b.Width, b.Height, static_cast<qsizetype>(b.RowBytes), QImage::Format_RGBA8888,
        [](void* held) { delete static_cast<std::shared_ptr<const Bitmap>*>(held); }, keep);
}

QString Str(const std::string& s) { return QString::fromStdString(s); }

// Fills the list with one item per row unless it shows these rows already,
// so a card's delegates are built again only when what they show changes.
template <class T, class Row, class Same, class Make>
void Refill(ObjectList* list, const std::vector<Row>& rows, Same same, Make make) {
    const std::vector<T*> now = list->As<T>();
    // The four-iterator form compares lengths too, so an added or dropped row counts as a change.
    if (std::equal(now.begin(), now.end(), rows.begin(), rows.end(), same)) return;
    std::vector<QObject*> made;
    for (const Row& row : rows) made.push_back(make(row));
    // Deletion waits for the event loop, so delegates still bound to the old items can read them
    // until Reset has replaced them.
    for (QObject* o : list->Items()) o->deleteLater();
    list->Reset(std::move(made));
}

using Chip = std::pair<QString, QString>;  // text, level

void SetChips(ObjectList* list, const std::vector<Chip>& chips, QObject* parent) {
    Refill<ChipVM>(
        list, chips, [](const ChipVM* c, const Chip& chip) { return c->Text() == chip.first && c->Level() == chip.second; },
        [parent](const Chip& chip) { return new ChipVM(chip.first, chip.second, parent); });
}

}  // namespace

QString ComponentVM::ScoreText() const { return Str(Fmt::Int(score_)); }
// The colour goes through the same Lv::OfScore as the card's total, so rows and total share their
// limits.
QColor ComponentVM::Brush() const { return Lv::Brush(Lv::OfScore(score_)).color(); }

FrameVM::FrameVM(std::shared_ptr<const FrameSnapshot> frame, QObject* parent)
    : QObject(parent),
      frame_(std::move(frame)),
      reasons_(new ObjectList(this)),
      components_(new ObjectList(this)),
      ownZoom_(new ZoomState(this)) {
    m_ActiveZoom = new ZoomState(this);
    // Comes last, since it reads frame_ and fills both lists.
    Refresh();
}

void FrameVM::Update(std::shared_ptr<const FrameSnapshot> frame) {
    frame_ = std::move(frame);
    Refresh();
}

QImage FrameVM::Display() const {
    if (std::shared_ptr<const Bitmap> image = display_.lock()) return Holding(std::move(image));
    if (ask_ && !asking_ && (displayId_ || frame_->Shown())) {
        // Set before the call, as the source may answer at once through SetDisplay, which clears
        // it. While it is set, repeated reads do not ask again.
        asking_ = true;
        ask_(const_cast<FrameVM*>(this));
    }
    return {};
}

void FrameVM::SetDisplay(std::shared_ptr<const Bitmap> image) {
    // Cleared for a null answer as well, so that a later read may ask again. No signal goes out in
    // that case, which keeps the bindings from asking in a loop.
    asking_ = false;
    // The address alone is not enough: once the old bitmap is freed, a new one may get the same
    // address, hence the check for expiry.
    if (!image || (image.get() == displayId_ && !display_.expired())) return;
    display_ = image;
    displayId_ = image.get();
    emit DisplayChanged();
}

void FrameVM::Refresh() {
    bool changed = false;
    if (frame_->Thumb) {
        // Take the display image out of the kept copy of the record.
        std::shared_ptr<const Bitmap> image = frame_->Thumb;
        // The record is shared and const, so a copy is stripped instead. Keeping Thumb in it would
        // hold the display image for the card's whole life and defeat the weak pointer.
        auto bare = std::make_shared<FrameSnapshot>(*frame_);
        bare->Thumb.reset();
        frame_ = std::move(bare);
        if (image.get() != displayId_ || display_.expired()) {
            display_ = image;
            displayId_ = image.get();
            asking_ = false;
            // Without a card picture the thumbnail is made from the display image. Wrap only
            // borrows the pixels, so the copy gives thumb_ its own.
            if (!frame_->CardImage) thumb_ = Wrap(Bitmaps::Thumb(*image, ImportSession::CardSide)).copy();
            changed = true;
        }
    }
    // The card picture changes on its own too (a frame turned upright, shown
    // before its display image was made).
    if (frame_->CardImage && frame_->CardImage.get() != cardId_) {
        cardId_ = frame_->CardImage.get();
        thumb_ = Holding(frame_->CardImage);
        changed = true;
    }
    // One signal covers Display and Thumb, sent after both are up to date.
    if (changed) emit DisplayChanged();
    const FrameSnapshot& f = *frame_;

    if (f.Analysis && f.Analysis->Face) {
        // Kps starts with the two eye points as x, y pairs. With eyes at (400, 300) and (500, 300)
        // and a ThumbScale of 0.5, the anchor is (225, 150) and the eye distance 50.
        const auto& k = f.Analysis->Face->Kps;
        const double s = f.ThumbScale;
        SetAnchor(QPointF((k[0] + k[2]) * 0.5f * s, (k[1] + k[3]) * 0.5f * s));
        SetIod(std::sqrt(double(k[2] - k[0]) * (k[2] - k[0]) + double(k[3] - k[1]) * (k[3] - k[1])) * s);
    }

    if (f.Score) {
        const double t = f.Score->Total;
        const std::optional<double> rounded = std::nearbyint(t);
        // Compared after rounding: going from 84.6 to 85.2 stays at 85 and sends nothing. An empty
        // score_ differs from every number, so a first score of 0 is still announced.
        if (rounded != score_) {
            score_ = rounded;
            emit ScoreChanged();
        }
        SetScoreText(Str(Fmt::Int(t)));
        SetLevel(Str(Lv::OfScore(t)));
        SetStatus({});

        std::vector<Chip> chips;
        const bool hasReasons = f.Score->Reasons && !f.Score->Reasons->empty();
        if (!hasReasons) chips.emplace_back(QStringLiteral("sorun yok"), QStringLiteral("green"));
        if (hasReasons) {
            // From 85 up the reason chips are yellow whatever the level; below that they are red
            // only when the total's own level is red. The list stops at three.
            const QString level = t >= 85 || Lv::OfScore(t) != "red" ? QStringLiteral("yellow") : QStringLiteral("red");
            const auto& reasons = *f.Score->Reasons;
            for (std::size_t i = 0; i < reasons.size() && i < 3; ++i) chips.emplace_back(Str(reasons[i]), level);
        }
        SetChips(reasons_, chips, this);

        using Row = std::pair<QString, double>;  // short name, score
        std::vector<Row> rows;
        if (f.Score->Components)
            for (const ScoreComponent& c : *f.Score->Components) rows.emplace_back(ShortName(c.Id, c.Name), c.Score);
        Refill<ComponentVM>(
            components_, rows,
            [](const ComponentVM* c, const Row& row) { return c->Name() == row.first && c->Score() == row.second; },
            [this](const Row& row) { return new ComponentVM(row.first, row.second, this); });
    } else if (!f.Analysis || f.Analysis->HasFace()) {
        if (!f.Error) {
            // displayId_ is tested as well because Thumb was taken out of the copy above, so Shown
            // alone could miss a frame that had only a display image.
            SetStatus(displayId_ || f.Shown() ? QStringLiteral("puanlanıyor…") : QStringLiteral("önizleme…"));
        } else {
            SetScoreText(QStringLiteral("—"));
            SetLevel(QStringLiteral("grey"));
            SetStatus(QStringLiteral("Okunamadı"));
            SetReasons({{QStringLiteral("okunamadı"), QStringLiteral("red")}});
        }
    } else {
        SetScoreText(QStringLiteral("—"));
        SetLevel(QStringLiteral("grey"));
        SetStatus(QStringLiteral("Yüz yok"));
        SetReasons({{QStringLiteral("yüz bulunamadı"), QStringLiteral("grey")}});
    }

    if (f.Analysis && f.Analysis->Gate) {
        const ResolutionGate& gate = *f.Analysis->Gate;
        const bool yellow = gate.Level == GateLevel::Yellow;
        const bool green = gate.Level == GateLevel::Green;
        // A gate level other than yellow or green reads as red, here and in the text. A yellow
        // gate with a head of 412 gives "SARI 412 px".
        SetGateLevel(yellow ? QStringLiteral("yellow") : green ? QStringLiteral("green") : QStringLiteral("red"));
        SetGateText((yellow ? QStringLiteral("SARI") : green ? QStringLiteral("YEŞİL") : QStringLiteral("KIRMIZI")) +
                    QStringLiteral(" ") + Str(Fmt::Int(gate.HeadPx)) + QStringLiteral(" px"));
    }

    // Sent on every refresh without comparing, since these values are read from the copy that was
    // just replaced.
    emit DetailChanged();
    emit HasFaceChanged();
    emit IodTextChanged();
}

QRectF FrameVM::FaceBox() const {
    const FrameSnapshot& f = *frame_;
    if (!f.Analysis || !f.Analysis->Face) return {};
    // The box is in pixels of the image that was measured, so that size comes first; the frame's
    // own size stands in when it is not known.
    const double w = f.Analysis->SourceWidth > 0 ? f.Analysis->SourceWidth : f.Width;
    const double h = f.Analysis->SourceHeight > 0 ? f.Analysis->SourceHeight : f.Height;
    if (w <= 0 || h <= 0) return {};
    const Face& face = *f.Analysis->Face;
    QRectF box(face.X, face.Y, face.W, face.H);
    if (box.width() <= 0 || box.height() <= 0) {
        // Only the eyes known: a head's box about them.
        const auto& k = face.Kps;
        const double iod = std::hypot(double(k[2] - k[0]), double(k[3] - k[1]));
        if (iod <= 0) return {};
        const QPointF mid((k[0] + k[2]) * 0.5, (k[1] + k[3]) * 0.5);
        // Eyes at (400, 300) and (500, 300) are 100 apart, which gives a box at (350, 210), 200
        // wide and 240 high. In a 1000×800 source it is returned as 0.35, 0.2625, 0.2, 0.3.
        box = QRectF(mid.x() - iod, mid.y() - 0.9 * iod, 2 * iod, 2.4 * iod);
    }
    return QRectF(box.x() / w, box.y() / h, box.width() / w, box.height() / h);
}

void FrameVM::SetReasons(std::initializer_list<std::pair<QString, QString>> chips) {
    SetChips(reasons_, std::vector<Chip>(chips), this);
}

QString FrameVM::Name() const {
    const std::string& name = frame_->Name;
    // Only the last extension goes: "a.1.jpg" becomes "a.1".
    const auto dot = name.rfind('.');
    return Str(dot == std::string::npos ? name : name.substr(0, dot));
}

QString FrameVM::RankKey() const {
    // Only single-digit ranks have a key; the default rank 0 and ranks from 10 up give an empty
    // text.
    return m_Rank >= 1 && m_Rank <= 9 ? QString::number(m_Rank) : QString();
}

bool FrameVM::HasFace() const { return frame_->Analysis && frame_->Analysis->HasFace(); }

double FrameVM::HeadPx() const {
    return frame_->Analysis && frame_->Analysis->Gate ? frame_->Analysis->Gate->HeadPx : 0.0;
}

QString FrameVM::Detail() const {
    const FrameSnapshot& f = *frame_;
    // The frame's own size, not that of the reduced image it was measured on.
    const bool full = f.FullWidth > 0 && f.FullHeight > 0;
    // The full size is used only when both sides are known, so the two sides never come from
    // different sizes.
    QString text = Str(f.Name) + QStringLiteral(" · ") + QString::number(full ? f.FullWidth : f.Width) +
                   QStringLiteral("×") + QString::number(full ? f.FullHeight : f.Height) + QStringLiteral(" (") +
                   Str(f.Label) + QStringLiteral(")");
    if (HeadPx() > 0) text += QStringLiteral(" · baş ") + Str(Fmt::Int(HeadPx())) + QStringLiteral(" px");
    return text;
}

QString FrameVM::TakenText() const {
    using namespace std::chrono;
    // The capture time wins over the file's modification time. Either is UTC and is shown in the
    // machine's local zone.
    const auto utc = frame_->CaptureTime ? frame_->CaptureTime->Utc : frame_->MtimeUtc;
    const std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(floor<seconds>(utc)));
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return QString::fromLatin1(text);
}

QString FrameVM::IodText() const {
    if (m_Iod <= 0) return {};
    // In the frame's own pixels, also when it was measured on a reduced decode.
    const FrameSnapshot& f = *frame_;
    // m_Iod was multiplied by ThumbScale in Refresh, so it is divided back and then scaled up to
    // the full width. An Iod of 50 at scale 0.5 is 100 measured pixels; with a Width of 3000 and a
    // FullWidth of 6000 that makes 200. The lower bound keeps a zero scale from dividing by zero.
    const double toFrame = f.FullWidth > 0 && f.Width > 0 ? static_cast<double>(f.FullWidth) / f.Width : 1.0;
    return QStringLiteral("göz arası ") + Str(Fmt::Int(m_Iod / std::max(0.000001, f.ThumbScale) * toFrame)) +
           QStringLiteral(" px");
}

// Follows Level, whose hook sends ScoreBrushChanged.
QColor FrameVM::ScoreBrush() const { return Lv::Brush(m_Level.toStdString()).color(); }

QString FrameVM::ShortName(const std::string& id, const std::string& name) {
    static const std::pair<const char*, const char*> names[] = {
        {"mouth_neutral", "Nötr ifade"}, {"resolution", "Çözünürlük"}, {"eyes_open", "Göz açık"},
        {"sharpness", "Keskinlik"},      {"yaw_pitch", "Baş duruşu"},  {"exposure", "Işık"},
        {"shadow", "Gölge"},             {"gaze", "Bakış"},            {"roll", "Baş eğimi"},
    };
    for (const auto& [key, shortName] : names)
        if (id == key) return QString::fromUtf8(shortName);
    const QString full = Str(name);
    // An id not in the table falls back to the name cut to 12 characters: "Background tone"
    // becomes "Background t".
    return full.size() > 12 ? full.left(12) : full;
}

}  // namespace selvano
