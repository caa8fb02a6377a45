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

QString decimalText(double value) {
    return plainDecimal(value, QLatin1Char(','));
}

} // namespace

StandardDialog::StandardDialog(const QString &title, QWidget *parent)
    : QDialog(parent), m_name(new QLineEdit(this)), m_type(new QLineEdit(this)),
      m_serial(new QLineEdit(this)), m_certificate(new QLineEdit(this)),
      m_validUntil(new QLineEdit(this)), m_constant(new QLineEdit(this)),
      m_perDegree(new QLineEdit(this)), m_meterU(new QLineEdit(this)),
      m_meterUnit(new QComboBox(this)) {
    setWindowTitle(title);
    const QList<std::pair<QWidget *, const char *>> names{{m_name, "Name"},
                                                          {m_type, "Type"},
                                                          {m_serial, "Serial"},
                                                          {m_certificate, "Certificate"},
                                                          {m_validUntil, "ValidUntil"},
                                                          {m_constant, "UConstant"},
                                                          {m_perDegree, "UPerDegree"},
                                                          {m_meterU, "MeterU"},
                                                          {m_meterUnit, "MeterUnit"}};
    for (const auto &[widget, name] : names)
        widget->setObjectName(QLatin1String(name));
    m_validUntil->setPlaceholderText(QStringLiteral("ГГГГ-ММ-ДД"));
    m_constant->setPlaceholderText(QStringLiteral("0,1"));
    m_perDegree->setPlaceholderText(QStringLiteral("0,0002"));
    m_perDegree->setToolTip(QStringLiteral("Доля |t|: 0,0002 - это 0,02 % от |t|"));
    m_meterUnit->addItem(QStringLiteral("нет"), QString());
    m_meterUnit->addItem(QStringLiteral("В"), QStringLiteral("В"));
    m_meterUnit->addItem(QStringLiteral("мА"), QStringLiteral("мА"));
    m_meterU->setEnabled(false);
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
    const int unit = m_meterUnit->findData(s.meterUnit);
    m_meterUnit->setCurrentIndex(qMax(0, unit));
    m_meterU->setText(s.meterUnit.isEmpty() ? QString() : decimalText(s.meterUncertainty));
}

std::optional<ReferenceStandard> StandardDialog::fields(QString *why) const {
    auto fail = [why](const QString &text) -> std::optional<ReferenceStandard> {
        *why = text;
        return std::nullopt;
    };
    ReferenceStandard s;
    s.name = m_name->text().trimmed();
    s.type = m_type->text().trimmed();
    s.serial = m_serial->text().trimmed();
    s.certificate = m_certificate->text().trimmed();
    s.validUntil = ReferenceStandard::dateFrom(m_validUntil->text().trimmed()).value_or(QDate());
    if (!s.validUntil.isValid())
        return fail(QStringLiteral("Действует до: «%1» - не дата (ГГГГ-ММ-ДД)")
                            .arg(m_validUntil->text()));
    const QList<std::tuple<QLineEdit *, double *, QString>> numbers{
            {m_constant, &s.constant, QStringLiteral("U (k = 2), постоянная часть")},
            {m_perDegree, &s.perDegree, QStringLiteral("U (k = 2), доля |t|")},
            {m_meterU, &s.meterUncertainty, QStringLiteral("U измерителя")}};
    s.meterUnit = m_meterUnit->currentData().toString();
    for (const auto &[edit, field, label] : numbers) {
        if (edit == m_meterU && s.meterUnit.isEmpty())
            continue;
        const auto value = StandardsRegister::numberFrom(edit->text());
        if (!value || *value < 0)
            return fail(
                    QStringLiteral("%1: «%2» - не число или меньше нуля").arg(label, edit->text()));
        *field = *value;
    }
    if (const auto problem = s.problem())
        return fail(problem->at(0).toUpper() + problem->mid(1));
    return s;
}

void StandardDialog::accept() {
    QString why;
    if (!fields(&why)) {
        Dialogs::current().message(why);
        return;
    }
    QDialog::accept();
}
