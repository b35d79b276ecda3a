#pragma once

#include <QDialog>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "app/services/archive_service.h"
#include "archive/time_stamp.h"

class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace selvano {

class PhotoSpec;
class SpecDb;

// Digital photo files of one archived job for a customer: the photo
// specification, the quality, a note, the customer's e-mail and consent.
// "Gönder" prepares the files into dijital/<delivery id>/ of the job folder
// and records a pending delivery with the masked address: nothing leaves the
// computer until the delivery service is in operation.
//
// UI thread only; the preparation and the log entry run on background tasks
// one after the other, one send at a time.
class DigitalSendDialog : public QDialog {
    Q_OBJECT

public:
    // The delivery waits for the delivery service.
    static constexpr const char* PendingStatus = "bekliyor";

    // Without details the job's are read here.
    explicit DigitalSendDialog(const JobRow& row, std::optional<JobDetail> detail = std::nullopt,
                               QWidget* owner = nullptr);

    // The job's specification ids: its package's items, then its outputs'
    // (kind "cikti"), first occurrence kept; "tr-biometric" when none.
    static std::vector<std::string> SpecList(const std::optional<JobTarif>& record);
    static QString StdText(const PhotoSpec& spec);
    static QString HqText(const PhotoSpec& spec);
    static QString SuperText(const std::optional<Recipe>& recipe);
    // The consent is given and the address has "@" and ".".
    static bool Valid(const QString& email, bool consent);
    // "label W×H px N KB" joined by " + ".
    static QString Describe(const std::vector<DigitalFile>& files);
    // The log entry of a send.
    static DeliveryEntry Entry(const QString& describe, int quality, const std::string& email,
                               const TimeStamp& sent, const TimeStamp& consent, const std::string& deliveryId);

    const std::vector<std::string>& Specs() const { return specs_; }
    // When the consent box was ticked; none while it is not.
    const std::optional<TimeStamp>& ConsentAt() const { return consentAt_; }
    void Send();

signals:
    // A send has ended (prepared or failed).
    void Sent();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Refresh();
    void Check();
    int Quality() const;

    JobRow row_;
    JobDetail detail_;
    std::vector<std::string> specs_;
    QComboBox* files_ = nullptr;
    std::vector<QRadioButton*> qualities_;
    std::vector<QLabel*> sizes_;
    QCheckBox* png_ = nullptr;
    QPlainTextEdit* note_ = nullptr;
    QLineEdit* email_ = nullptr;
    QCheckBox* consent_ = nullptr;
    std::optional<TimeStamp> consentAt_;
    QLabel* status_ = nullptr;
    QPushButton* send_ = nullptr;
};

}  // namespace selvano
