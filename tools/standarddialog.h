#pragma once

#include "check/referencestandard.h"

#include <QDialog>
#include <optional>

class QComboBox;
class QLineEdit;

// The fields of one version of a register entry: a new entry, or a new
// version filled in from the entry's head. OK takes them only when they
// make a standard; otherwise the field is named in a message and the
// dialog stays open.
//
// Controls: Name, Type, Serial, Certificate, ValidUntil (YYYY-MM-DD),
// UConstant and UPerDegree (the expanded uncertainty, k = 2), MeterU and
// MeterUnit (the output's meter; none, "В" or "мА"); the certificate's
// terms: CertificateDate, CertificateK or CertificateDof, Drift (°C a
// year) and DriftDistribution; empty ones are k = 2, infinite degrees, no
// drift.
class StandardDialog : public QDialog {
    Q_OBJECT
public:
    explicit StandardDialog(const QString &title, QWidget *parent = nullptr);

    void setFields(const ReferenceStandard &standard);
    // The fields as a standard; why not, naming the field.
    std::optional<ReferenceStandard> fields(QString *why) const;

    void accept() override;

private:
    QLineEdit *m_name;
    QLineEdit *m_type;
    QLineEdit *m_serial;
    QLineEdit *m_certificate;
    QLineEdit *m_validUntil;
    QLineEdit *m_constant;
    QLineEdit *m_perDegree;
    QLineEdit *m_meterU;
    QComboBox *m_meterUnit;
    QLineEdit *m_certificateDate;
    QLineEdit *m_certificateK;
    QLineEdit *m_certificateDof;
    QLineEdit *m_drift;
    QComboBox *m_driftDistribution;
};
