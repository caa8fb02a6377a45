#include "report/checkprotocol.h"

#include "catalogue/catalogue.h"
#include "check/checktableformat.h"
#include "platform/numbers.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPdfWriter>
#include <QScreen>
#include <QTextDocument>
#include <QTextFrame>

namespace {

const QString kDegrees = QStringLiteral("°C");
// Page margins, millimetres.
constexpr double kSideMarginMm = 18;
constexpr double kTopMarginMm = 14;

QString escaped(const QString &text) {
    return text.trimmed().toHtmlEscaped();
}

QString row(const QString &name, const QString &value) {
    return QStringLiteral("<tr><td>%1&nbsp;&nbsp;&nbsp;</td><td>%2</td></tr>").arg(name, value);
}

QString paragraph(const QString &text) {
    return QStringLiteral("<p style=\"margin-top: 0; margin-bottom: 4px;\">%1</p>").arg(text);
}

QString heading(const QString &text) {
    return QStringLiteral("<p style=\"font-size: 11pt; font-weight: bold; margin-top: 13px; "
                          "margin-bottom: 4px;\">%1</p>")
            .arg(text);
}

QDateTime protocolTime(const AccuracyCheck &check) {
    const auto phase = check.lastPhase();
    if (phase && check.table(*phase) && check.table(*phase)->finished.isValid())
        return check.table(*phase)->finished;
    return QDateTime::currentDateTime();
}

// The unit of the text layout's lengths (margins, paddings): a pixel of
// the screen, scaled to the device when laid out there; as Qt reckons it.
double layoutDpi() {
    if (QCoreApplication::testAttribute(Qt::AA_Use96Dpi))
        return 96;
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        return qRound(screen->logicalDotsPerInchY());
    return 100;
}

} // namespace

CheckProtocol::CheckProtocol(const AccuracyCheck &check, QChar separator)
    : m_check(check), m_separator(separator) {}

QString CheckProtocol::number(const QString &pattern, double value) const {
    return formatFloat(pattern, value, m_separator);
}

QString CheckProtocol::html() const {
    const AccuracyCheck::Header &h = m_check.header();
    const Configuration &c = m_check.configuration();
    const AccuracyCheck::Method &m = m_check.method();
    const TablDat &range = TablDatTable.at(size_t(c.rangeCode));
    const QString limit = QStringLiteral("###0.0");

    // Inline styles, margins in pixels (the rich text takes no other unit
    // for them).
    QString text = QStringLiteral("<html><body style=\"font-size: 10pt;\">");
    text += QStringLiteral("<p align=\"center\" style=\"font-size: 14pt; font-weight: bold; "
                           "margin-top: 0; margin-bottom: 5px;\">%1</p>")
                    .arg(Title.toHtmlEscaped());
    text += QStringLiteral("<p align=\"center\" style=\"margin-top: 0; margin-bottom: 13px;\">№ %1 "
                           "&nbsp;&nbsp;&nbsp; %2</p>")
                    .arg(escaped(m_check.protocolNumber()),
                         protocolTime(m_check).toString(QStringLiteral("dd.MM.yyyy HH:mm")));

    text += QStringLiteral("<table cellspacing=\"0\" cellpadding=\"1\">");
    text += row(QStringLiteral("Заводской номер:"),
                QStringLiteral("<b>%1</b>").arg(escaped(h.serialNumber)));
    text += row(QStringLiteral("Поверитель:"), escaped(h.verifier));
    text += row(QStringLiteral("Эталон:"), escaped(h.reference));
    text += row(QStringLiteral("Условия:"), escaped(h.conditions));
    text += QStringLiteral("</table>");

    text += heading(QStringLiteral("Конфигурация"));
    text += QStringLiteral("<table cellspacing=\"0\" cellpadding=\"1\">");
    text += row(QStringLiteral("Датчик и диапазон:"),
                QStringLiteral("%1, %2 %3")
                        .arg(SpravkaTable.at(size_t(range.typeIndex)).name.toHtmlEscaped(),
                             range.rangeText.trimmed().toHtmlEscaped(), kDegrees));
    text += row(QStringLiteral("Рабочий диапазон:"),
                QStringLiteral("%1 ... %2 %3 (ширина %4 %3)")
                        .arg(number(limit, c.workingMin), number(limit, c.workingMax), kDegrees,
                             number(limit, m_check.span())));
    text += row(QStringLiteral("Уровень сигнала «Обрыв»:"),
                number(Pattern::BreakLevel, c.breakLevel) + QStringLiteral(" %"));
    text += row(
            QStringLiteral("Компенсация:"),
            (c.compensation ? QStringLiteral("%1, датчик холодных концов: %2")
                                      .arg(compensationItemText(true), sensorItemText(c.sensor))
                            : compensationItemText(false)) +
                    QStringLiteral("; коррекция %1 %2")
                            .arg(number(Pattern::Correction, c.coldJunctionCorrection), kDegrees));
    text += row(QStringLiteral("Тип выхода:"), outputItemText(c.outputType).toHtmlEscaped());
    if (!m_check.port().isEmpty())
        text += row(QStringLiteral("Порт:"), escaped(m_check.port()));
    text += QStringLiteral("</table>");

    text += heading(QStringLiteral("Допуск и методика"));
    text += paragraph(QStringLiteral("Допуск: %1.").arg(m_check.toleranceText(m_separator)));
    QStringList points;
    for (const double r : m.references)
        points.append(CheckTableFormat::reference(r, m_separator));
    text += paragraph(QStringLiteral("Точки, %1: %2. В каждой точке - среднее из %3 показаний, по "
                                     "одному в 0,5 с; погрешность = среднее - эталон; в % "
                                     "рабочего диапазона - погрешность / (max - min) × 100.")
                              .arg(kDegrees, points.join(QStringLiteral("; ")))
                              .arg(m.samples));
    using Column = CheckTableFormat::Column;
    const QString unit = AccuracyCheck::outputUnit(c.outputType);
    const auto columnName = [&unit](Column column) {
        return CheckTableFormat::heading(column, CheckTableFormat::View::Csv, unit);
    };
    text += paragraph(
            QStringLiteral("Значения в таблицах округлены, половина - от нуля: °C и % - до %1, "
                           "В и мА - до %2; каждое вычислено из показанных. Решает столбец "
                           "«%3»: округлённая погрешность сравнивается с допуском, как он задан.")
                    .arg(number(QStringLiteral("0.000"), 0.001),
                         number(QStringLiteral("0.0000"), 0.0001),
                         columnName(CheckTableFormat::decidingColumn(m.tolerance.unit))));
    if (m.outputCheck)
        text += paragraph(
                QStringLiteral("Выход измерен прибором. Ожидаемый выход = %1&nbsp;%2 × "
                               "(эталон - min) / (max - min), в пределах 0 ... %1&nbsp;%2; "
                               "его погрешность - в % полной шкалы, допуск - ±%3 %; решает "
                               "столбец «%4», у входа и выхода - свой результат.")
                        .arg(number(QStringLiteral("#0"), AccuracyCheck::fullScale(c.outputType)),
                             unit, number(QStringLiteral("0.##########"), m_check.outputLimit()),
                             columnName(Column::OutputError)));

    for (const AccuracyCheck::Phase phase :
         {AccuracyCheck::Phase::AsFound, AccuracyCheck::Phase::AsLeft}) {
        if (m_check.table(phase))
            text += tableHtml(phase);
    }

    const auto verdict = m_check.verdict();
    const QString conclusion =
            verdict ? QStringLiteral("%1 (по таблице «%2»)")
                              .arg(AccuracyCheck::verdictText(*verdict),
                                   AccuracyCheck::phaseTitle(*m_check.lastPhase()))
                    : QStringLiteral("нет: проверка не завершена");
    text += QStringLiteral("<p style=\"font-size: 12pt; font-weight: bold; margin-top: 16px; "
                           "margin-bottom: 0;\">"
                           "Заключение: %1</p>")
                    .arg(conclusion);

    const QString line = QStringLiteral("______________________");
    text += QStringLiteral(
                    "<p style=\"margin-top: 37px; margin-bottom: 0;\">Поверитель: &nbsp;%1 &nbsp;%2"
                    "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp; Дата: &nbsp;%3</p>")
                    .arg(line, escaped(h.verifier), QStringLiteral("______________"));
    text += QStringLiteral(
                    "<p style=\"margin-top: 27px; margin-bottom: 0;\">Руководитель: &nbsp;%1</p>")
                    .arg(line);
    text += QStringLiteral("</body></html>");
    return text;
}

QString CheckProtocol::tableHtml(AccuracyCheck::Phase phase) const {
    using Column = CheckTableFormat::Column;
    using View = CheckTableFormat::View;
    const AccuracyCheck::Table &table = *m_check.table(phase);
    const AccuracyCheck::Method &m = m_check.method();
    const bool output = m.outputCheck;
    const QList<Column> columns = CheckTableFormat::columns(View::Protocol, output);
    const QStringList head = CheckTableFormat::headings(
            View::Protocol, output, AccuracyCheck::outputUnit(m_check.configuration().outputType));

    QString text = heading(AccuracyCheck::phaseTitle(phase));
    text += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" "
                           "width=\"100%\" style=\"border-collapse: collapse; border-color: "
                           "#444444; font-size: 9pt;\">");
    // The widths of the columns, percent of the line, 100 in all.
    const QList<int> widths = output ? QList<int>{3, 9, 10, 11, 11, 9, 9, 12, 13, 13}
                                     : QList<int>{6, 17, 18, 18, 18, 23};
    text += QStringLiteral("<tr>");
    for (qsizetype i = 0; i < head.size(); ++i)
        text += QStringLiteral(
                        "<td width=\"%1%\" align=\"center\" bgcolor=\"#eeeeee\"><b>%2</b></td>")
                        .arg(widths.at(i))
                        .arg(head.at(i));
    text += QStringLiteral("</tr>");

    for (qsizetype i = 0; i < m.references.size(); ++i) {
        if (i >= table.points.size()) {
            // The number and the reference, the rest in one cell.
            text += QStringLiteral("<tr><td align=\"center\">%1</td><td align=\"right\">%2</td>"
                                   "<td colspan=\"%3\" align=\"center\">не измерена</td></tr>")
                            .arg(i + 1)
                            .arg(CheckTableFormat::number(Column::Reference, m.references.at(i),
                                                          m_separator))
                            .arg(columns.size() - 2);
            continue;
        }
        const AccuracyCheck::Point &p = table.points.at(i);
        text += QStringLiteral("<tr>");
        for (const Column column : columns) {
            const QString value =
                    CheckTableFormat::cell(column, View::Protocol, p, int(i), phase, m_separator);
            if (column == Column::Number) {
                text += QStringLiteral("<td align=\"center\">%1</td>").arg(value);
            } else if (column == Column::Verdict || column == Column::InputVerdict ||
                       column == Column::OutputVerdict) {
                text += QStringLiteral("<td align=\"center\">%1</td>").arg(value);
            } else if (value.isEmpty()) {
                text += QStringLiteral("<td></td>");
            } else {
                text += QStringLiteral("<td align=\"right\">%1</td>").arg(value);
            }
        }
        text += QStringLiteral("</tr>");
    }
    text += QStringLiteral("</table>");

    int failed = 0;
    for (const AccuracyCheck::Point &p : table.points)
        failed += p.pass ? 0 : 1;
    if (m_check.complete(phase))
        text += QStringLiteral(
                        "<p style=\"margin-top: 4px; margin-bottom: 0;\">По таблице: %1%2.</p>")
                        .arg(AccuracyCheck::verdictText(failed == 0).toLower(),
                             failed == 0 ? QString()
                                         : QStringLiteral(", вне допуска точек: %1").arg(failed));
    else
        text += QStringLiteral("<p style=\"margin-top: 4px; margin-bottom: 0;\">Таблица не "
                               "завершена: измерено "
                               "точек %1 из %2.</p>")
                        .arg(table.points.size())
                        .arg(m.references.size());
    return text;
}

void CheckProtocol::layOut(QTextDocument &document, QPagedPaintDevice *device) const {
    // Laid out at the device's own resolution, so what is measured is what
    // is painted, one document page to one page of the device.
    document.documentLayout()->setPaintDevice(device);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSizeF(10);
    document.setDefaultFont(font);
    document.setHtml(html());
    // The device's own margins count towards ours.
    const QPageLayout layout = device->pageLayout();
    const QMarginsF own = layout.margins(QPageLayout::Millimeter);
    const double unitsPerMm = layoutDpi() / 25.4;
    QTextFrameFormat frame = document.rootFrame()->frameFormat();
    frame.setLeftMargin(qMax(0.0, kSideMarginMm - own.left()) * unitsPerMm);
    frame.setRightMargin(qMax(0.0, kSideMarginMm - own.right()) * unitsPerMm);
    frame.setTopMargin(qMax(0.0, kTopMarginMm - own.top()) * unitsPerMm);
    frame.setBottomMargin(qMax(0.0, kTopMarginMm - own.bottom()) * unitsPerMm);
    document.rootFrame()->setFrameFormat(frame);
    // The page itself is in the device's pixels.
    document.setPageSize(QSizeF(device->width(), device->height()));
}

void CheckProtocol::print(QPagedPaintDevice *device) const {
    QTextDocument document;
    layOut(document, device);
    document.print(device);
}

bool CheckProtocol::writePdf(const QString &path, QString *error) const {
    // QPdfWriter says nothing of a file it could not open; look first.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    file.close();
    QPdfWriter writer(path);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
    writer.setResolution(300);
    writer.setTitle(Title + QStringLiteral(" № ") + m_check.protocolNumber());
    writer.setCreator(QStringLiteral("vilan8-configurator"));
    print(&writer);
    return true;
}
