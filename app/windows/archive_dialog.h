#pragma once

#include <QDialog>

#include <optional>
#include <string>
#include <vector>

#include "archive/archive_root.h"
#include "archive/buffer_policy.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QVBoxLayout;

namespace selvano {

struct AppSettings;
class SharedSettings;

// The archive root and the local buffer: the root with a folder picker and a
// trial of it, the buffer policy and the FIFO quota. Edits the shared
// settings object in place and writes ayarlar.json on "Kaydet" (accepted);
// "Vazgeç" and closing change nothing (rejected).
//
// UI thread only; the trial runs on a background task per click.
class ArchiveDialog : public QDialog {
    Q_OBJECT

public:
    // Reads the settings once; they must outlive the dialog.
    explicit ArchiveDialog(SharedSettings& settings, QWidget* owner = nullptr);

    // What "Kaydet" does to the settings, without writing them: the trimmed
    // root (the id cleared when it changed), the policy and the quota (500
    // for an empty field).
    static void Apply(AppSettings& settings, const QString& rootText, BufferPolicy policy,
                      std::optional<double> quotaGb);

    // "Bağlantıyı dene"; false when the root is empty and no trial starts.
    bool RunTest();
    void Save();
    // The symbol and the colour key of a check's level.
    static QString Symbol(const std::string& level);
    static QString LevelKey(const std::string& level);

private:
    void Browse();
    void ShowChecks(const std::vector<RootCheck>& checks);
    void ClearResults();

    SharedSettings& settings_;
    QLineEdit* root_ = nullptr;
    QVBoxLayout* results_ = nullptr;
    QButtonGroup* policies_ = nullptr;
    QSpinBox* quota_ = nullptr;
};

}  // namespace selvano
