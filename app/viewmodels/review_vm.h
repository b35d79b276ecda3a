/*
 * Keeps the state of the review screen and turns changes into two signals of its own. Changes of
 * the tab or of SpotMode lead to ModeChanged, and changes of the light and retouch values go
 * through Edited to EditsChanged, which tells the listener that the edits differ. Code that loads
 * values instead of editing them must wrap the setters in Hold(true) and Hold(false), or the
 * loading would look like edits by the user.
 */
#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <limits>

#include "app/viewmodels/object_list.h"
#include "app/viewmodels/vm_property.h"

namespace selvano {

// The canvas mode of the review screen.
enum class EditMode { View = 0, Brush = 1, Spot = 2, Guides = 3 };

// The review screen's view model: the checks of the worst photo, before and
// after, and the edit controls. UI thread only.
//
// EditsChanged follows every change of a light or retouch control, except
// while the main view model copies the job's edits in (Hold).
class ReviewVM : public QObject {
    Q_OBJECT
    SV_PROPERTY(QImage, Before, {})
    SV_PROPERTY(QImage, After, {})
    SV_PROPERTY(QString, Title, {})
    SV_PROPERTY(QString, Summary, {})
    SV_PROPERTY(QString, OverallText, {})
    SV_PROPERTY_HOOK(QString, OverallLevel, QStringLiteral("grey"))
    Q_PROPERTY(bool IsGreen READ IsGreen NOTIFY OverallLevelChanged)
    Q_PROPERTY(bool IsYellow READ IsYellow NOTIFY OverallLevelChanged)
    Q_PROPERTY(bool IsRed READ IsRed NOTIFY OverallLevelChanged)
    Q_PROPERTY(selvano::ObjectList* Items READ Items CONSTANT)
    SV_PROPERTY(bool, PrintAllowed, true)
    SV_PROPERTY(QImage, MasterPreview, {})
    SV_PROPERTY(double, MasterWidth, 1)
    SV_PROPERTY(double, CrownY, std::numeric_limits<double>::quiet_NaN())
    SV_PROPERTY(double, ChinY, std::numeric_limits<double>::quiet_NaN())
    SV_PROPERTY(double, EyeY, std::numeric_limits<double>::quiet_NaN())
    SV_PROPERTY_HOOK(int, TabIndex, 0)
    SV_PROPERTY_HOOK(bool, SpotMode, false)
    Q_PROPERTY(int Mode READ Mode NOTIFY ModeChanged)
    SV_PROPERTY_HOOK(double, Temperature, 0)
    Q_PROPERTY(QString TemperatureText READ TemperatureText NOTIFY TemperatureChanged)
    SV_PROPERTY_HOOK(double, Tint, 0)
    Q_PROPERTY(QString TintText READ TintText NOTIFY TintChanged)
    SV_PROPERTY_HOOK(double, Exposure, 0)
    Q_PROPERTY(QString ExposureText READ ExposureText NOTIFY ExposureChanged)
    SV_PROPERTY_HOOK(double, Contrast, 0)
    Q_PROPERTY(QString ContrastText READ ContrastText NOTIFY ContrastChanged)
    SV_PROPERTY_HOOK(bool, Look, true)
    SV_PROPERTY_HOOK(double, Sharpen, 1)
    Q_PROPERTY(QString SharpenText READ SharpenText NOTIFY SharpenChanged)
    Q_PROPERTY(double SharpenMax READ SharpenMax NOTIFY IsBiometricChanged)
    SV_PROPERTY_HOOK(double, SkinSmooth, 0.25)
    Q_PROPERTY(QString SkinText READ SkinText NOTIFY SkinSmoothChanged)
    Q_PROPERTY(double SkinSmoothMax READ SkinSmoothMax NOTIFY IsBiometricChanged)
    SV_PROPERTY(double, BrushRadius, 24)
    Q_PROPERTY(QString BrushText READ BrushText NOTIFY BrushRadiusChanged)
    SV_PROPERTY(double, BrushFeather, 8)
    SV_PROPERTY(bool, BrushAdd, false)
    SV_PROPERTY(bool, IsBiometric, true)
    Q_PROPERTY(bool ShowExpression READ ShowExpression NOTIFY IsBiometricChanged)
    Q_PROPERTY(QString RetouchNote READ RetouchNote NOTIFY IsBiometricChanged)
    SV_PROPERTY(QString, HistoryText, QStringLiteral("Geçmiş: otomatik"))
    SV_PROPERTY(QString, BusyText, {})
    SV_PROPERTY(QString, HeadText, {})
    SV_PROPERTY(bool, CanUndo, false)
    SV_PROPERTY(int, SpotCount, 0)
    SV_PROPERTY(int, StrokeCount, 0)

public:
    // The list belongs to this object as its child, so the CONSTANT property Items stays valid as
    // long as the view model lives.
    explicit ReviewVM(QObject* parent = nullptr) : QObject(parent), items_(new ObjectList(this)) {}

    ObjectList* Items() const { return items_; }
    // The level starts as "grey", for which none of the three flags is true.
    bool IsGreen() const { return m_OverallLevel == QLatin1String("green"); }
    bool IsYellow() const { return m_OverallLevel == QLatin1String("yellow"); }
    bool IsRed() const { return m_OverallLevel == QLatin1String("red"); }
    int Mode() const;

    QString TemperatureText() const;
    QString TintText() const;
    QString ExposureText() const;
    QString ContrastText() const;
    QString SharpenText() const;
    QString SkinText() const;
    QString BrushText() const;
    // These limits are only reported to the views; the getters do not clamp values already set. A
    // biometric product gets the lower ones.
    double SharpenMax() const { return m_IsBiometric ? 1.5 : 2.5; }
    // The 0.3 is the same limit that RetouchNote states as %30, so the two must change together.
    double SkinSmoothMax() const { return m_IsBiometric ? 0.3 : 1.0; }
    bool ShowExpression() const { return !m_IsBiometric; }
    QString RetouchNote() const;

    // Holds EditsChanged back while held (nesting).
    void Hold(bool on) { held_ += on ? 1 : -1; }

signals:
    // Raised for each change of SpotMode, also on tabs where Mode does not depend on it; views
    // then simply read the same value again.
    void ModeChanged();
    void EditsChanged();

private:
    // Empty on purpose, as a property declared with a hook needs one; the colour flags are
    // refreshed by OverallLevelChanged.
    void OverallLevelHook() {}
    // Mode has no setter and depends on two properties, so both hooks must announce it.
    void TabIndexHook() { emit ModeChanged(); }
    void SpotModeHook() { emit ModeChanged(); }
    void Edited() {
        // Changes made while held are dropped, not saved up: releasing the hold emits nothing, and
        // a caller that needs a refresh must start it.
        if (held_ == 0) emit EditsChanged();
    }
    // A new light or retouch control needs such a hook, or its changes would not reach the
    // listener of EditsChanged.
    void TemperatureHook() { Edited(); }
    void TintHook() { Edited(); }
    void ExposureHook() { Edited(); }
    void ContrastHook() { Edited(); }
    void LookHook() { Edited(); }
    void SharpenHook() { Edited(); }
    void SkinSmoothHook() { Edited(); }

    ObjectList* items_;
    // A depth and not a flag: after two holds and one release it is 1 and the signal is still held
    // back. Each Hold(true) needs its Hold(false), as a depth other than zero silences
    // EditsChanged.
    int held_ = 0;
};

}  // namespace selvano
