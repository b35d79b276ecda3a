#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

#include "app/viewmodels/frame_snapshot.h"
#include "app/viewmodels/object_list.h"
#include "app/viewmodels/vm_property.h"
#include "app/viewmodels/zoom_state.h"

namespace selvano {

// The card of one frame of the open source. UI thread only: Update reads the
// latest copy of the import record it is given.
class FrameVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QImage Display READ ViewerImage NOTIFY DisplayChanged)
    Q_PROPERTY(QImage Thumb READ Thumb NOTIFY DisplayChanged)
    Q_PROPERTY(selvano::ObjectList* Reasons READ Reasons CONSTANT)
    Q_PROPERTY(selvano::ObjectList* Components READ Components CONSTANT)
    Q_PROPERTY(QVariant Score READ ScoreValue NOTIFY ScoreChanged)
    Q_PROPERTY(QString Name READ Name CONSTANT)
    Q_PROPERTY(QString RankKey READ RankKey NOTIFY RankKeyChanged)
    Q_PROPERTY(bool HasFace READ HasFace NOTIFY HasFaceChanged)
    Q_PROPERTY(double HeadPx READ HeadPx NOTIFY DetailChanged)
    Q_PROPERTY(QString Detail READ Detail NOTIFY DetailChanged)
    // The face's box as parts of the frame's width and height (0 to 1);
    // empty without a face.
    Q_PROPERTY(QRectF FaceBox READ FaceBox NOTIFY DetailChanged)
    Q_PROPERTY(QString TakenText READ TakenText CONSTANT)
    Q_PROPERTY(QString IodText READ IodText NOTIFY IodTextChanged)
    Q_PROPERTY(QColor ScoreBrush READ ScoreBrush NOTIFY ScoreBrushChanged)
    SV_PROPERTY(QString, ScoreText, QStringLiteral("…"))
    SV_PROPERTY_HOOK(QString, Level, QStringLiteral("grey"))
    SV_PROPERTY(QString, Status, QStringLiteral("önizleme…"))
    SV_PROPERTY(QString, GateText, {})
    SV_PROPERTY(QString, GateLevel, QStringLiteral("grey"))
    SV_PROPERTY(selvano::ZoomState*, ActiveZoom, nullptr)
    SV_PROPERTY(double, Iod, 0)
    SV_PROPERTY_HOOK(int, Rank, 0)
    SV_PROPERTY(bool, IsBest, false)
    SV_PROPERTY(bool, IsSelected, false)
    SV_PROPERTY(bool, IsPicked, false)
    SV_PROPERTY(bool, LowConfidence, false)
    SV_PROPERTY(QPointF, Anchor, {})
    // Whether the card's viewer is on or near the screen: only then does
    // the bound Display hold the display image. Off until a viewer says so:
    // a viewer being made reads Display before it knows its place.
    SV_PROPERTY_HOOK(bool, InView, false)

public:
    explicit FrameVM(std::shared_ptr<const FrameSnapshot> frame, QObject* parent = nullptr);

    // The record as of the last Update.
    const FrameSnapshot& Frame() const { return *frame_; }
    const std::string& Path() const { return frame_->Path; }
    ZoomState* OwnZoom() const { return ownZoom_; }

    // The display image. The card holds it only weakly: the session's
    // display budget and the viewers showing it keep it alive. When it is
    // gone the card asks for it again (SetDisplaySource) and returns a null
    // image until SetDisplay brings it.
    QImage Display() const;
    // Display while InView, else a null image.
    QImage ViewerImage() const { return m_InView ? Display() : QImage(); }
    QImage Thumb() const { return thumb_; }
    // Asks for the display image once it is gone (UI thread; answered by
    // SetDisplay, possibly later).
    void SetDisplaySource(std::function<void(FrameVM*)> ask) { ask_ = std::move(ask); }
    // A display image made again; null when it could not be had.
    void SetDisplay(std::shared_ptr<const Bitmap> image);
    ObjectList* Reasons() const { return reasons_; }
    ObjectList* Components() const { return components_; }
    std::optional<double> Score() const { return score_; }
    QVariant ScoreValue() const { return score_ ? QVariant(*score_) : QVariant(); }

    QString Name() const;
    QString RankKey() const;
    bool HasFace() const;
    double HeadPx() const;
    QString Detail() const;
    QRectF FaceBox() const;
    QString TakenText() const;
    QString IodText() const;
    QColor ScoreBrush() const;

    // Refreshes the card from a newer copy of its record.
    void Update(std::shared_ptr<const FrameSnapshot> frame);

    // The short Turkish label of a score component.
    static QString ShortName(const std::string& id, const std::string& name);

signals:
    void DisplayChanged();
    void ScoreChanged();
    void RankKeyChanged();
    void HasFaceChanged();
    void DetailChanged();
    void IodTextChanged();
    void ScoreBrushChanged();

private:
    void LevelHook() { emit ScoreBrushChanged(); }
    void RankHook() { emit RankKeyChanged(); }
    void InViewHook() { emit DisplayChanged(); }
    void Refresh();
    void SetReasons(std::initializer_list<std::pair<QString, QString>> chips);

    std::shared_ptr<const FrameSnapshot> frame_;  // without the display image
    std::weak_ptr<const Bitmap> display_;
    const Bitmap* displayId_ = nullptr;  // the last display image taken, to tell a new one
    const Bitmap* cardId_ = nullptr;     // the card picture thumb_ holds
    std::function<void(FrameVM*)> ask_;
    mutable bool asking_ = false;
    QImage thumb_;
    ObjectList* reasons_;
    ObjectList* components_;
    ZoomState* ownZoom_;
    std::optional<double> score_;
};

}  // namespace selvano
