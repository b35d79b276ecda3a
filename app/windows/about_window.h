#pragma once

#include <QDialog>
#include <QString>

namespace selvano {

// The about box: the program's name, "Sürüm " and its three-part version, one
// line on what it is for, and "Tamam". UI thread only.
class AboutWindow : public QDialog {
public:
    // version: the program's version (its first three parts are shown);
    // empty when the program carries none.
    explicit AboutWindow(const QString& version, QWidget* owner = nullptr);

    // "1.2.3" of "1.2.3.0"; empty stays empty.
    static QString ThreeParts(const QString& version);
};

}  // namespace selvano
