/*
 * Puts a ReferenceStandard into text controls and reads one back. The constructor builds the
 * controls, setFields fills them from an existing standard, and fields parses and checks them
 * without changing them. OK leads to accept, which calls fields only to decide whether the dialog
 * may close and drops the standard it gets. A caller that wants the values therefore calls fields
 * itself, which is possible as long as the dialog object exists.
 */
#include "tools/standarddialog.h"

#include "check/standardsregister.h"
#include "platform/numbers.h"
#include "widgets/dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// Numbers are shown with a decimal comma, like the placeholders; what is written here is read back
// by StandardsRegister::numberFrom in fields.
QString decimalText(double value) {
    return plainDecimal(value, QLatin1Char(','));
}

} // namespace

StandardDialog::StandardDialog(const QString &title, QWidget *parent)
    : QDialog(parent), m_name(new QLineEdit(this)), m_type(new QLineEdit(this)),
      m_serial(new QLineEdit(this)), m_certificate(new QLineEdit(this)),
      m_validUntil(new QLineEdit(this)), m_constant(new QLineEdit(this)),
      m_perDegree(new QLineEdit(this)), m_meterU(new QLineEdit(this)),
      m_meterUnit(new QComboBox(this)), m_certificateDate(new QLineEdit(this)),
      m_certificateK(new QLineEdit(this)), m_certificateDof(new QLineEdit(this)),
      m_drift(new QLineEdit(this)), m_driftDistribution(new QComboBox(this)) {
    setWindowTitle(title);
    // The object names are those listed in the header under Controls, so a control can be found by
    // name; renaming one breaks such a lookup.
    const QList<std::pair<QWidget *, const char *>> names{
            {m_name, "Name"},
            {m_type, "Type"},
            {m_serial, "Serial"},
            {m_certificate, "Certificate"},
            {m_validUntil, "ValidUntil"},
            {m_constant, "UConstant"},
            {m_perDegree, "UPerDegree"},
            {m_meterU, "MeterU"},
            {m_meterUnit, "MeterUnit"},
            {m_certificateDate, "CertificateDate"},
            {m_certificateK, "CertificateK"},
            {m_certificateDof, "CertificateDof"},
            {m_drift, "Drift"},
            {m_driftDistribution, "DriftDistribution"}};
    for (const auto &[widget, name] : names)
        widget->setObjectName(QLatin1String(name));
    m_validUntil->setPlaceholderText(QStringLiteral("ГГГГ-ММ-ДД"));
    m_constant->setPlaceholderText(QStringLiteral("0,1"));
    m_perDegree->setPlaceholderText(QStringLiteral("0,0002"));
    m_perDegree->setToolTip(QStringLiteral("Доля |t|: 0,0002 - это 0,02 % от |t|"));
    // The item data, not the visible text, is the unit that setFields looks up and fields stores.
    // "нет" carries an empty string, which both treat as no meter.
    m_meterUnit->addItem(QStringLiteral("нет"), QString());
    m_meterUnit->addItem(QStringLiteral("В"), QStringLiteral("В"));
    m_meterUnit->addItem(QStringLiteral("мА"), QStringLiteral("мА"));
    // Adding the first item has already made index 0 current, before the connection below exists,
    // so the starting state has to be set by hand.
    m_meterU->setEnabled(false);
    m_certificateDate->setPlaceholderText(QStringLiteral("ГГГГ-ММ-ДД"));
    m_certificateK->setPlaceholderText(QStringLiteral("2"));
    m_certificateDof->setPlaceholderText(QStringLiteral("∞"));
    m_certificateDof->setToolTip(QStringLiteral("Когда свидетельство даёт степени свободы, а не "
                                                "k: k - по Стьюденту для 95,45 %"));
    m_drift->setPlaceholderText(QStringLiteral("0"));
    using Distribution = UncertaintyContribution::Distribution;
    // The enum value travels as an int in the item data: setFields searches for the same int and
    // fields casts it back, so the order of the items is free.
    for (const Distribution d :
         {Distribution::Rectangular, Distribution::Triangular, Distribution::UShaped})
        m_driftDistribution->addItem(UncertaintyContribution::distributionName(d), int(d));
    // Relies on "нет" being the first item: index 0 disables the uncertainty, 1 and 2 enable it.
    // The text stays in the disabled edit.
    connect(m_meterUnit, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_meterU->setEnabled(index > 0); });

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Название:"), m_name);
    form->addRow(QStringLiteral("Тип:"), m_type);
    form->addRow(QStringLiteral("Заводской номер:"), m_serial);
    form->addRow(QStringLiteral("Свидетельство:"), m_certificate);
    form->addRow(QStringLiteral("Действует до:"), m_validUntil);
    form->addRow(QStringLiteral("U (k = 2), постоянная часть, °C:"), m_constant);
    form->addRow(QStringLiteral("U (k = 2), доля |t|:"), m_perDegree);
    form->addRow(QStringLiteral("Измеритель выхода:"), m_meterUnit);
    form->addRow(QStringLiteral("U измерителя (k = 2):"), m_meterU);
    form->addRow(QStringLiteral("Дата свидетельства:"), m_certificateDate);
    form->addRow(QStringLiteral("k свидетельства:"), m_certificateK);
    form->addRow(QStringLiteral("или степени свободы:"), m_certificateDof);
    form->addRow(QStringLiteral("Дрейф, °C в год:"), m_drift);
    form->addRow(QStringLiteral("Распределение дрейфа:"), m_driftDistribution);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &StandardDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &StandardDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    m_name->setMinimumWidth(m_name->fontMetrics().averageCharWidth() * 36);
}

void StandardDialog::setFields(const ReferenceStandard &s) {
    m_name->setText(s.name);
    m_type->setText(s.type);
    m_serial->setText(s.serial);
    m_certificate->setText(s.certificate);
    m_validUntil->setText(s.validUntil.toString(Qt::ISODate));
    m_constant->setText(decimalText(s.constant));
    m_perDegree->setText(decimalText(s.perDegree));
    // findData gives -1 for a unit that is not in the list, and qMax turns that into 0, the "нет"
    // item.
    const int unit = m_meterUnit->findData(s.meterUnit);
    m_meterUnit->setCurrentIndex(qMax(0, unit));
    m_meterU->setText(s.meterUnit.isEmpty() ? QString() : decimalText(s.meterUncertainty));
    m_certificateDate->setText(s.certificateDate.isValid() ? s.certificateDate.toString(Qt::ISODate)
                                                           : QString());
    // Of k and the degrees of freedom at most one may be filled in, or fields refuses the form.
    // With degrees of 30 the k edit stays blank whatever k is; without degrees, k = 2 is blank as
    // the default and k = 3 is written out.
    m_certificateK->setText(
            s.certificateDegrees || s.certificateK == 2 ? QString() : decimalText(s.certificateK));
    m_certificateDof->setText(s.certificateDegrees ? decimalText(*s.certificateDegrees)
                                                   : QString());
    // Blank stands for no drift, so a zero is not written.
    m_drift->setText(s.driftPerYear > 0 ? decimalText(s.driftPerYear) : QString());
    m_driftDistribution->setCurrentIndex(
            qMax(0, m_driftDistribution->findData(int(s.driftDistribution))));
}

// Checks run from top to bottom and stop at the first failure, so why names one field at a time.
// It is written only on failure and must not be null.
std::optional<ReferenceStandard> StandardDialog::fields(QString *why) const {
    auto fail = [why](const QString &text) -> std::optional<ReferenceStandard> {
        *why = text;
        return std::nullopt;
    };
    // Optional fields left blank are never assigned below and keep the defaults of
    // ReferenceStandard.
    ReferenceStandard s;
    s.name = m_name->text().trimmed();
    s.type = m_type->text().trimmed();
    s.serial = m_serial->text().trimmed();
    s.certificate = m_certificate->text().trimmed();
    // Blank or unreadable text both end as an invalid QDate, so this date is required, unlike the
    // certificate's date further down.
    s.validUntil = ReferenceStandard::dateFrom(m_validUntil->text().trimmed()).value_or(QDate());
    if (!s.validUntil.isValid())
        return fail(QStringLiteral("Действует до: «%1» - не дата (ГГГГ-ММ-ДД)")
                            .arg(m_validUntil->text()));
    const QList<std::tuple<QLineEdit *, double *, QString>> numbers{
            {m_constant, &s.constant, QStringLiteral("U (k = 2), постоянная часть")},
            {m_perDegree, &s.perDegree, QStringLiteral("U (k = 2), доля |t|")},
            {m_meterU, &s.meterUncertainty, QStringLiteral("U измерителя")}};
    // Must be read before the loop, which skips the meter's uncertainty when there is no unit;
    // text left in the disabled edit then cannot fail the form.
    s.meterUnit = m_meterUnit->currentData().toString();
    for (const auto &[edit, field, label] : numbers) {
        if (edit == m_meterU && s.meterUnit.isEmpty())
            continue;
        const auto value = StandardsRegister::numberFrom(edit->text());
        // Zero is accepted, a negative number is not.
        if (!value || *value < 0)
            return fail(
                    QStringLiteral("%1: «%2» - не число или меньше нуля").arg(label, edit->text()));
        *field = *value;
    }
    if (const QString date = m_certificateDate->text().trimmed(); !date.isEmpty()) {
        const auto day = ReferenceStandard::dateFrom(date);
        if (!day)
            return fail(
                    QStringLiteral("Дата свидетельства: «%1» - не дата (ГГГГ-ММ-ДД)").arg(date));
        s.certificateDate = *day;
    }
    // Refused before either is parsed; an edit holding only spaces counts as blank.
    if (!m_certificateK->text().trimmed().isEmpty() &&
        !m_certificateDof->text().trimmed().isEmpty())
        return fail(QStringLiteral("k свидетельства или степени свободы: одно из двух"));
    const QList<std::tuple<QLineEdit *, QString>> terms{
            {m_certificateK, QStringLiteral("k свидетельства")},
            {m_certificateDof, QStringLiteral("Степени свободы")},
            {m_drift, QStringLiteral("Дрейф")}};
    // Only the parse is checked here, not the sign; the values go on to s.problem(). Typing 30 as
    // the degrees sets certificateDegrees to 30 and leaves certificateK at its default.
    for (const auto &[edit, label] : terms) {
        if (edit->text().trimmed().isEmpty())
            continue;
        const auto value = StandardsRegister::numberFrom(edit->text());
        if (!value)
            return fail(QStringLiteral("%1: «%2» - не число").arg(label, edit->text()));
        if (edit == m_certificateK)
            s.certificateK = *value;
        else if (edit == m_certificateDof)
            s.certificateDegrees = *value;
        else
            s.driftPerYear = *value;
    }
    s.driftDistribution =
            UncertaintyContribution::Distribution(m_driftDistribution->currentData().toInt());
    // Comes last because it judges the standard as a whole. Its text is capitalised to stand alone
    // as a message, and must not be empty since at(0) is read.
    if (const auto problem = s.problem())
        return fail(problem->at(0).toUpper() + problem->mid(1));
    return s;
}

// Overrides the slot behind OK. On failure QDialog::accept is not reached, so the dialog stays
// open with the typed text intact.
void StandardDialog::accept() {
    QString why;
    if (!fields(&why)) {
        Dialogs::current().message(why);
        return;
    }
    QDialog::accept();
}
