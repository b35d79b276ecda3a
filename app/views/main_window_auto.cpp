// The main window's part of the automatic run: screenshots, the extra
// screenshots and the end of the run.

#include <QDir>
#include <QImage>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

#include "app/host/task.h"
#include "app/services/log.h"
#include "app/styles/theme.h"
#include "app/viewmodels/ui_async.h"
#include "app/views/main_window.h"
#include "core/base/errors.h"

namespace selvano {

namespace {

// Both kinds of screenshot end here. A null image, which is what a failed grab gives, counts as a
// failure just like an unwritable path, and the log line is written only once the file is saved.
void Save(const QImage& image, const std::string& path) {
    if (image.isNull() || !image.save(QString::fromStdString(path), "PNG"))
        throw IoError("ekran görüntüsü yazılamadı: " + path);
    Log::Write("ekran görüntüsü " + path);
}

// One picture per unit, whatever the screen's scaling.
QImage AtUnitScale(QImage image, int width, int height) {
    // On a screen scaled by 2, a 1280x800 window is grabbed as 2560x1600 pixels and comes down to
    // 1280x800 here, so the file's size agrees with the size in its name.
    if (image.size() != QSize(width, height))
        image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image.setDevicePixelRatio(1);
    return image;
}

// Calls work after ms on the UI thread (when the window is still there),
// handing what it throws to taken.
void After(MainWindow* window, int ms, std::function<void()> work, MainWindowHooks::Done taken) {
    // The timer is tied to the window: if the window is destroyed first, neither work nor taken
    // runs.
    QTimer::singleShot(ms, window, [work = std::move(work), taken = std::move(taken)] {
        try {
            work();
        } catch (...) {
            return taken(std::current_exception());
        }
        // Called outside the try, so an exception thrown by taken itself isn't caught and handed
        // to taken a second time.
        taken(nullptr);
    });
}

}  // namespace

// Needs args_.Shots to be set. Each call uses up a number, even if the save then fails. The third
// shot named "x" of a 1280x800 window in the light theme, or with no theme, becomes
// "1280x800-acik-03-x.png". ShotOf's files carry the main window's size too, not that of the
// window pictured.
std::string MainWindow::ShotPath(const std::string& name) {
    const Theme* theme = Theme::Current();
    const char* word = theme && theme->IsDark() ? "koyu" : "acik";
    ++shots_;
    const QString file = QString::asprintf("%dx%d-%s-%02d-", window_->width(), window_->height(), word, shots_) +
                         QString::fromStdString(name) + QStringLiteral(".png");
    return QDir(QString::fromStdString(*args_.Shots)).filePath(file).toStdString();
}

void MainWindow::TakeShot(const std::string& name, MainWindowHooks::Done taken) {
    if (!args_.Shots) return taken(nullptr);
    // The second, empty wait lets pending layout and painting run first.
    QTimer::singleShot(350, this, [this, name, taken = std::move(taken)]() mutable {
        After(
            this, 0,
            [this, name] {
                // Done before ShotPath is called, so a folder that can't be made uses up no
                // number.
                if (!QDir().mkpath(QString::fromStdString(*args_.Shots)))
                    throw IoError("ekran görüntüsü klasörü yapılamadı: " + *args_.Shots);
                const QImage image = AtUnitScale(window_->grabWindow(), window_->width(), window_->height());
                Save(image, ShotPath(name));
            },
            std::move(taken));
    });
}

void MainWindow::ShotOf(QWidget* window, const std::string& name, MainWindowHooks::Done taken) {
    QPointer<QWidget> target(window);
    After(
        this, 700,
        [this, target, name] {
            // The window may have been closed and deleted during the wait; the QPointer is null
            // then and the shot fails instead of touching a dead widget.
            if (!target) throw InvalidOperationError("pencere kapandı: " + name);
            QImage image(target->size(), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(1);
            // A new QImage holds uninitialised pixels, so whatever the widget doesn't paint would
            // otherwise show up as noise.
            image.fill(Qt::transparent);
            target->render(&image);
            Save(image, ShotPath(name));
        },
        std::move(taken));
}

// Runs the archive work first, if there is any, then the windows one after another. The first
// failure goes to done and the remaining windows are skipped.
void MainWindow::ExtraShots(MainWindowHooks::Done done) {
    struct Shot {
        std::function<QWidget*()> Make;
        std::string Name;
    };
    auto shots = std::make_shared<std::vector<Shot>>();
    auto add = [&](const std::function<QWidget*(const QString&)>& maker, const char* arg, const char* name) {
        // A missing maker isn't a failure: its shot is left out and the others still run.
        if (!maker) {
            Log::Write(std::string("otomatik: ") + name + " için pencere yok; atlandı");
            return;
        }
        shots->push_back({[maker, text = QString::fromUtf8(arg)] { return maker(text); }, name});
    };
    add(hooks_.ArchiveWindowFor, "deneme", "e5-arsiv");
    add(hooks_.SettingsWindowFor, "Paketler", "e6-paketler");
    add(hooks_.SettingsWindowFor, "Taşıyıcı hizmeti", "e6-tasiyici");
    add(hooks_.SettingsWindowFor, "İç ağ iş numarası", "e6-icag");

    // One window at a time: made, photographed, closed.
    auto next = std::make_shared<std::function<void(std::size_t)>>();
    *next = [this, shots, next, done](std::size_t i) {
        if (i == shots->size()) return done(nullptr);
        QWidget* window = nullptr;
        try {
            window = (*shots)[i].Make();
            if (!window) throw InvalidOperationError("pencere açılamadı: " + (*shots)[i].Name);
        } catch (...) {
            return done(std::current_exception());
        }
        ShotOf(window, (*shots)[i].Name, [window = QPointer<QWidget>(window), next, done, i](std::exception_ptr f) {
            // Closed before the failure is looked at, so a failed shot leaves no window open
            // either.
            if (window) {
                window->close();
                window->deleteLater();
            }
            if (f) return done(f);
            (*next)(i + 1);
        });
    };

    if (!hooks_.ExtraArchiveWork) return (*next)(0);
    QStringList own;
    // Asked for here on the UI thread, because the work below runs on a background task and gets
    // its own copy of the list.
    QMetaObject::invokeMethod(vm_, "AutoJobs", Q_RETURN_ARG(QStringList, own));
    UiTask::Run(
        this, [work = hooks_.ExtraArchiveWork, own] { work(own); }, [next] { (*next)(0); }, done);
}

void MainWindow::OnAutoFinished(bool ok, const QString&) {
    if (autoEnded_) return;
    // Set before the extra shots start, so a second finish signal or the time limit firing
    // meanwhile can't end the run twice.
    autoEnded_ = true;
    // A failed walk-through goes straight to the end, without extra shots.
    if (!ok || !args_.ExtraShots || !args_.Shots) return EndAuto(ok);
    ExtraShots([this, self = QPointer<MainWindow>(this)](std::exception_ptr failure) {
        if (!self) return;
        if (failure) Log::Write("otomatik ek ekran görüntüleri başarısız — " + TaskFailures::Message(failure));
        // A failure in the extra shots fails the whole run, even though the walk-through
        // succeeded.
        EndAuto(!failure);
    });
}

void MainWindow::WatchAuto() {
    QTimer::singleShot(AutoRunLimitMs, this, [this] {
        if (autoEnded_) return;
        Log::Write("otomatik çalıştırma " + std::to_string(AutoRunLimitMs / 60000) + " dakika içinde bitmedi");
        // Takes the same way out as a normal finish; with ok false it skips the extra shots and
        // sets the exit code.
        OnAutoFinished(false, {});
    });
}

void MainWindow::EndAuto(bool ok) {
    // Set before the --exit check, so the failure is kept for ExitCode() even when the window
    // stays open.
    if (!ok) exitCode_ = 1;
    if (!args_.Exit) return;
    QTimer::singleShot(args_.Shots ? 1200 : 300, this, [this, ok] {
        Log::Write(ok ? "otomatik çalıştırma bitti; kapanıyor" : "otomatik çalıştırma başarısız; kapanıyor (çıkış kodu 1)");
        window_->close();
    });
}

}  // namespace selvano
