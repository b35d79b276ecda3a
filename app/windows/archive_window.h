#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/archive_service.h"
#include "archive/index/job_archive.h"

class QComboBox;
class QDateEdit;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTimer;
class QVBoxLayout;

namespace selvano {

// The search timer of the archive window: restarted by every change, it
// fires once 160 ms after the last. Tests put a hand-fired one in its place.
class SearchTimer {
public:
    virtual ~SearchTimer() = default;
    virtual void Restart() = 0;
    virtual void Stop() = 0;
    std::function<void()> Fired;
};

struct ArchiveWindowOptions {
    // The 160 ms one-shot timer of the UI thread when none.
    std::unique_ptr<SearchTimer> Timer;
    // Opens the digital delivery dialog for a row, modal to the window, and
    // returns when it has closed; the real dialog when none.
    std::function<void(QWidget* owner, const JobRow& row)> OpenDigital;
};

// The archive browser: search over the job index by name, telephone or job
// number with product, dates and one quick filter, result rows with their
// thumbnails and the job card with reprint, digital delivery, the job folder
// and the deletion of a person's data.
//
// UI thread only. The search with its count and the card's details run on
// background tasks (a job folder on a stalled share must not freeze the
// program): the status line and the card show a busy state meanwhile, and
// only the newest answer is shown.
class ArchiveWindow : public QDialog {
    Q_OBJECT

public:
    explicit ArchiveWindow(const std::optional<QString>& initialSearch = std::nullopt,
                           ArchiveWindowOptions options = {}, QWidget* owner = nullptr);
    ~ArchiveWindow() override;

    void Run();
    void ShowCard(const std::optional<JobRow>& row);
    // Reprints with the package or, without one, the job's own (rebuilt from
    // its record when the catalogue lost it).
    void Reprint(const JobRow& row, const std::optional<PackageDef>& package, bool toPdf,
                 const std::optional<std::string>& printer, int copies);
    void DeletePerson(const JobRow& row);
    void SetFilter(const std::optional<QString>& key);

    // Display forms.
    static QString MaskPhone(const std::optional<std::string>& phone);
    static QString CustomerText(const JobRow& row);
    static QString StatusText(std::size_t rows, const QString& text, double ms, std::int64_t total,
                              const std::optional<std::string>& archiveBase);
    // The package a reprint without a chosen package uses: the catalogue's
    // of the record's id, else one rebuilt from the record.
    static std::optional<PackageDef> OwnPackage(const PackageCatalog& catalog, const std::optional<JobTarif>& record);

    std::optional<JobRow> Selected() const;
    const std::vector<JobRow>& Rows() const { return rows_; }

signals:
    void Message(const QString& text);
    // A search or a card has been shown (for tests and screenshots).
    void Searched();
    void CardShown();
    void Deleted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Found {
        std::vector<JobRow> Rows;
        double Ms = 0;
        std::int64_t Total = 0;
        std::optional<std::string> Base;
    };
    struct Card {
        JobDetail Detail;
        std::string Placement;
    };

    void Changed();
    void Clear();
    void Fill(Found found, const QString& text);
    QWidget* RowView(const JobRow& row);
    QWidget* BuildCard(const Card& card);
    void SetCard(QWidget* content);
    QWidget* Empty(const QString& text);
    std::optional<std::string> ChosenPrinter() const;

    ArchiveWindowOptions options_;
    std::optional<QString> initial_;
    std::shared_ptr<ArchiveService> service_;
    bool opened_ = false;

    QLineEdit* search_ = nullptr;
    QComboBox* product_ = nullptr;
    QDateEdit* from_ = nullptr;
    QDateEdit* to_ = nullptr;
    std::vector<std::pair<QString, QPushButton*>> filters_;
    std::optional<QString> filter_;
    QListWidget* list_ = nullptr;
    QLabel* status_ = nullptr;
    QVBoxLayout* cardHost_ = nullptr;
    QPointer<QWidget> card_;
    std::vector<JobRow> rows_;
    std::optional<QString> notice_;
    int searchGen_ = 0;
    int cardGen_ = 0;

    // The shown card's reprint inputs.
    QSpinBox* copies_ = nullptr;
    QComboBox* printers_ = nullptr;
    QComboBox* packages_ = nullptr;
};

}  // namespace selvano
