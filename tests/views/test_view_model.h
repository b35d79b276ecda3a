/*
 * Stands in for the main view model and its parts so that the main window can be bound and driven
 * without real services. StubViewModel creates the strip entries and the review and print stubs as
 * its QObject children. SetStep is the centre: it stores the step, recomputes the state of the
 * strip entries, then emits StepChanged, on which the step flags are read again. Plain values come
 * from STUB_PROPERTY, whose setters emit when the value changes. Invokable commands do no work;
 * they append their name to Calls, so a test can check what was invoked and in which order.
 */
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <string>
#include <type_traits>
#include <vector>

// A bindable stand-in property with its change signal.
#define STUB_PROPERTY(Type, Name, Init)                                    \
    Q_PROPERTY(Type Name READ Name WRITE Set##Name NOTIFY Name##Changed)   \
public:                                                                    \
    Type Name() const { return m_##Name; }                                 \
    void Set##Name(const Type& v) {                                        \
        if (m_##Name == v && (!std::is_same_v<Type, QString> || IsNull(m_##Name) == IsNull(v))) return; \
        m_##Name = v;                                                      \
        emit Name##Changed();                                              \
    }                                                                      \
    Q_SIGNAL void Name##Changed();                                         \
                                                                           \
private:                                                                   \
    Type m_##Name = Init;

namespace selvano::test {

// The setter in STUB_PROPERTY calls this for types other than QString. Both sides then give false,
// so the extra null check never blocks the early return and plain equality decides.
template <class T>
bool IsNull(const T&) { return false; }
// Qt treats a null QString and an empty one as equal. Comparing nullness as well lets a change
// from null to "" store the new value and emit, where equality alone would drop it.
inline bool IsNull(const QString& s) { return s.isNull(); }

// One strip entry, as the step strip reads it.
class StubStep : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Index MEMBER index CONSTANT)
    Q_PROPERTY(QString Title MEMBER title CONSTANT)
    Q_PROPERTY(bool IsCur READ IsCur NOTIFY StateChanged)
    Q_PROPERTY(bool IsDone READ IsDone NOTIFY StateChanged)
    Q_PROPERTY(QString NText READ NText NOTIFY StateChanged)
public:
    // The index counts from 1, because NText shows it to the user and SetStep compares it with the
    // current entry.
    StubStep(int i, QString t, QObject* parent) : QObject(parent), index(i), title(std::move(t)) {}
    int index;
    QString title;
    QString state = QStringLiteral("todo");
    bool IsCur() const { return state == QLatin1String("cur"); }
    bool IsDone() const { return state == QLatin1String("done"); }
    // A finished entry shows the tick in place of its number: entry 2 gives "2" while to do or
    // current, and "✓" once done.
    QString NText() const { return IsDone() ? QStringLiteral("✓") : QString::number(index); }
    // Emits even when the state stays the same. The one signal serves IsCur, IsDone and NText, so
    // the three are read again together.
    void SetState(const QString& s) { state = s; emit StateChanged(); }
signals:
    void StateChanged();
};

// Handed out through StubViewModel::Review as a plain QObject*, so views reach these values by
// property name. A property that a view starts to read has to be added here.
class StubReview : public QObject {
    Q_OBJECT
    STUB_PROPERTY(double, BrushRadius, 24)
    STUB_PROPERTY(int, TabIndex, 0)
public:
    using QObject::QObject;
};

class StubPrint : public QObject {
    Q_OBJECT
    STUB_PROPERTY(QStringList, Printers, {})
public:
    using QObject::QObject;
};

// The main view model as far as the main window reads it.
class StubViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Step READ Step WRITE SetStep NOTIFY StepChanged)
    Q_PROPERTY(bool IsWait READ IsWait NOTIFY StepChanged)
    Q_PROPERTY(bool IsGroups READ IsGroups NOTIFY StepChanged)
    Q_PROPERTY(bool IsCompare READ IsCompare NOTIFY StepChanged)
    Q_PROPERTY(bool IsPackage READ IsPackage NOTIFY StepChanged)
    Q_PROPERTY(bool IsReview READ IsReview NOTIFY StepChanged)
    Q_PROPERTY(bool IsPrint READ IsPrint NOTIFY StepChanged)
    Q_PROPERTY(bool ShowPersonStrip READ ShowPersonStrip NOTIFY StepChanged)
    Q_PROPERTY(bool ShowChrome READ ShowChrome NOTIFY CustomerViewChanged)
    Q_PROPERTY(QVariantList Steps READ Steps CONSTANT)
    Q_PROPERTY(QVariantList Persons READ Persons NOTIFY PersonsChanged)
    Q_PROPERTY(QString Mod READ Mod CONSTANT)
    Q_PROPERTY(QObject* Review READ Review CONSTANT)
    Q_PROPERTY(QObject* Print READ Print CONSTANT)
    STUB_PROPERTY(bool, CustomerView, false)
    STUB_PROPERTY(bool, MultiPerson, false)
    STUB_PROPERTY(bool, CompareMode, false)
    STUB_PROPERTY(bool, Sync, true)
    STUB_PROPERTY(bool, ShowOld, false)
    STUB_PROPERTY(QString, WindowTitle, QStringLiteral("Selvano"))
    STUB_PROPERTY(QString, StripeHint, QStringLiteral("İş no otomatik; ad ve telefon Bas adımında, isteğe bağlı."))
    STUB_PROPERTY(QString, BannerText, {})
    STUB_PROPERTY(bool, BannerIsResume, false)
    STUB_PROPERTY(QString, UpdateTitle, {})
    STUB_PROPERTY(QString, UpdateNotes, {})
    STUB_PROPERTY(QString, UpdateHint, {})
    STUB_PROPERTY(QString, UpdateAction, QStringLiteral("Yeniden başlat ve güncelle"))
    STUB_PROPERTY(bool, UpdateBusy, false)
    STUB_PROPERTY(QString, ErrorText, {})
    STUB_PROPERTY(QString, ArchiveText, QStringLiteral("Arşiv açılıyor…"))
    STUB_PROPERTY(QColor, MoverBrush, QColor(0xFF, 0x9B, 0xA3))
    STUB_PROPERTY(QString, MoverText, QStringLiteral("Taşıyıcı: bağlanıyor…"))
    STUB_PROPERTY(QString, PrinterText, QStringLiteral("Yazıcı: aranıyor…"))
    STUB_PROPERTY(QString, ProgressText, QStringLiteral("Modeller yükleniyor…"))
    STUB_PROPERTY(QString, LanText, QStringLiteral("İç ağ: tek bilgisayar"))
    STUB_PROPERTY(QString, SourceLabel, QStringLiteral("Kart bekleniyor"))
    STUB_PROPERTY(QString, SourceDetail, {})
    STUB_PROPERTY(QString, OldCountText, QStringLiteral("Eskileri göster"))
    STUB_PROPERTY(QString, WaitTitle, QStringLiteral("SD kartı takın ya da klasörden açın"))
    STUB_PROPERTY(QString, WaitDetail,
                  QStringLiteral("Kart takılınca yalnız son işten sonraki kareler kendiliğinden açılır."))

public:
    explicit StubViewModel(QObject* parent = nullptr) : QObject(parent) {
        const char* titles[] = {"Kare seç", "Paket", "İşle", "Bas", "Arşiv"};
        // The titles are UTF-8 literals, hence fromUtf8. The loop bound has to match the length of
        // the titles array.
        for (int i = 0; i < 5; ++i) steps_.push_back(new StubStep(i + 1, QString::fromUtf8(titles[i]), this));
        review_ = new StubReview(this);
        print_ = new StubPrint(this);
        SetStep(0);
    }

    int Step() const { return step_; }
    // The strip follows the step: entry 1 for Wait to Compare, then 2 to 4.
    void SetStep(int step) {
        step_ = step;
        const int cur = step <= 2 ? 1 : step - 1;
        for (StubStep* s : steps_)
            s->SetState(s->index < cur ? QStringLiteral("done") : s->index == cur ? QStringLiteral("cur") : QStringLiteral("todo"));
        // Comes last, so a slot that reads the strip on this signal finds the states already
        // updated. It is emitted even when the step is unchanged.
        emit StepChanged();
    }
    bool IsWait() const { return step_ == 0; }
    bool IsGroups() const { return step_ == 1; }
    bool IsCompare() const { return step_ == 2; }
    bool IsPackage() const { return step_ == 3; }
    bool IsReview() const { return step_ == 4; }
    bool IsPrint() const { return step_ == 5; }
    // Its notify signal is StepChanged, so set MultiPerson before calling SetStep for a binding to
    // pick up both.
    bool ShowPersonStrip() const { return m_MultiPerson && step_ >= 2; }
    bool ShowChrome() const { return !m_CustomerView; }
    // Wraps the entries as QObject* so that QML can read them through their meta-object. The list
    // can be CONSTANT because the same objects live as long as the view model; changes arrive
    // through their own StateChanged.
    QVariantList Steps() const {
        QVariantList l;
        for (StubStep* s : steps_) l.push_back(QVariant::fromValue<QObject*>(s));
        return l;
    }
    QVariantList Persons() const { return persons_; }
    // Replaces the whole list and emits without comparing, so setting an equal list still makes
    // bindings read it again.
    void SetPersons(QVariantList persons) { persons_ = std::move(persons); emit PersonsChanged(); }
    QString Mod() const { return QStringLiteral("Ctrl"); }
    QObject* Review() const { return review_; }
    QObject* Print() const { return print_; }
    // The typed twins of Review and Print let a test call the stub setters without a cast.
    StubReview* ReviewStub() const { return review_; }
    StubPrint* PrintStub() const { return print_; }
    const std::vector<StubStep*>& StepList() const { return steps_; }

    // What the key map called, in order.
    std::vector<std::string> Calls;
    Q_INVOKABLE void Next() { Calls.push_back("Next"); }
    Q_INVOKABLE void Back() { Calls.push_back("Back"); }
    Q_INVOKABLE void NewJob() { Calls.push_back("NewJob"); }
    Q_INVOKABLE void DoPrint() { Calls.push_back("DoPrint"); }
    Q_INVOKABLE void UndoEdit() { Calls.push_back("UndoEdit"); }
    Q_INVOKABLE void NextPerson() { Calls.push_back("NextPerson"); }
    // The argument becomes part of the entry after one blank: SelectIndex(3) records "SelectIndex
    // 3".
    Q_INVOKABLE void SelectIndex(int i) { Calls.push_back("SelectIndex " + std::to_string(i)); }
    Q_INVOKABLE void ChoosePackageKey(int d) { Calls.push_back("ChoosePackageKey " + std::to_string(d)); }

signals:
    void StepChanged();
    void PersonsChanged();

private:
    int step_ = 0;
    std::vector<StubStep*> steps_;
    QVariantList persons_;
    StubReview* review_;
    StubPrint* print_;
};

}  // namespace selvano::test
