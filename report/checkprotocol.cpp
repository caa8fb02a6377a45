/*
 * Turns an accuracy check into a paged protocol. The check is first written out as one rich text
 * string, which is laid out in a document at the resolution of the output device, corrected so
 * that titles and closing are not torn apart, tested for completeness, and only then painted page
 * by page with a running head and foot. The PDF takes the same path through a writer in memory,
 * and its bytes are saved when that succeeded. Three units meet here: millimetres of paper, units
 * of the text layout and device pixels, so sizes must be converted where they cross over.
 */
#include "report/checkprotocol.h"

#include "catalogue/catalogue.h"
#include "check/checktableformat.h"
#include "platform/numbers.h"
#include "platform/wholefile.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageRanges>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QScreen>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>

namespace {

const QString kDegrees = QStringLiteral("°C");
// Serves twice: html() opens the conclusion with it, and closingBlocks() finds the closing by it
// in the finished document. No later paragraph may begin with these words, since the search runs
// from the end and stops at the first match.
const QString kConclusion = QStringLiteral("Заключение: ");
// Must stay the whole text of the document's last paragraph: incompleteness() compares that block
// with it exactly, and anything added beside or after it makes print() refuse the document.
const QString kEndMark = QStringLiteral("Конец протокола");
const QString kFontFamily = QStringLiteral("Liberation Sans");
// Page margins, millimetres.
constexpr double kSideMarginMm = 18;
// Serves for the bottom as well. It equals 8 + 4 + 2, the band's distance from the edge, its line
// and its gap, so on a device with no margins of its own the text begins exactly where the gap
// ends. If one of the three grows, bands() moves the text by itself.
constexpr double kTopMarginMm = 14;
// The running head and foot: their line's distance from the paper's edge
// at least, its height, and the space from it to the text of the page.
constexpr double kBandEdgeMm = 8;
constexpr double kBandLineMm = 4;
constexpr double kBandGapMm = 2;
constexpr double kBandPointSize = 8;

// For plain text that goes into the markup: without it a "<" or "&" typed into a field would be
// read as a tag or an entity. The result is markup and must not be escaped a second time.
QString escaped(const QString &text) {
    return text.trimmed().toHtmlEscaped();
}

// Both arguments go in as markup, which lets a caller pass bold text or a line break; plain text
// has to be escaped before it comes here. The two are filled in by one arg() call, so a "%1"
// inside a name is not taken for a place to fill.
QString row(const QString &name, const QString &value) {
    return QStringLiteral("<tr><td>%1&nbsp;&nbsp;&nbsp;</td><td>%2</td></tr>").arg(name, value);
}

QString paragraph(const QString &text) {
    return QStringLiteral("<p style=\"margin-top: 0; margin-bottom: 4px;\">%1</p>").arg(text);
}

// The 13 pixel top margin is more than looks: keepTitlesWithTables() knows a title by a top margin
// of at least 10. Made smaller than that, titles could be left behind at the foot of a page.
QString heading(const QString &text) {
    return QStringLiteral("<p style=\"font-size: 11pt; font-weight: bold; margin-top: 13px; "
                          "margin-bottom: 4px;\">%1</p>")
            .arg(text);
}

QString timeText(const QDateTime &time) {
    return time.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

// The time the protocol is dated by: the finish of the last phase's table. While that table is
// missing or unfinished the present moment stands in, so a protocol of an unfinished check bears a
// new time whenever it is made.
QDateTime protocolTime(const AccuracyCheck &check) {
    const auto phase = check.lastPhase();
    if (phase && check.table(*phase) && check.table(*phase)->finished.isValid())
        return check.table(*phase)->finished;
    return QDateTime::currentDateTime();
}

// The unit of the text layout's lengths (margins, paddings): a pixel of
// the screen, scaled to the device when laid out there; as Qt reckons it.
double layoutDpi() {
    // The order of these cases matters: the attribute overrides what the screen reports. The
    // result must match the figure the layout itself uses, or the margins set in layOut() and the
    // borders repainted by print() would be off in the same proportion.
    if (QCoreApplication::testAttribute(Qt::AA_Use96Dpi))
        return 96;
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        return qRound(screen->logicalDotsPerInchY());
    // Without a screen there is nothing to ask, and the value must still not be zero, because
    // print() divides by it.
    return 100;
}

// Where a table runs on to the next page, the text layout draws the last
// row of the page down to the page's end and leaves it open at the bottom:
// that row's own bottom border, and the blank below it to paint over.
struct TableBreak {
    int page; // from 0
    // In the document's coordinates, like the border: y counts from the top of the first page, not
    // of this one. It spans the full width of the page, from the lower edge of the border to the
    // page's end.
    QRectF blank;
    QLineF border;
    QPen pen;
};

// scale: device pixels to a unit of the layout's lengths.
QList<TableBreak> tableBreaks(const QTextDocument &document, double scale) {
    QList<TableBreak> breaks;
    const QAbstractTextDocumentLayout *layout = document.documentLayout();
    const double pageHeight = document.pageSize().height();
    for (QTextFrame *frame : document.rootFrame()->childFrames()) {
        const auto *table = qobject_cast<const QTextTable *>(frame);
        // Tables without a border, such as the name and value lists at the start of the protocol,
        // have no lines to close at a page's end.
        if (!table || table->format().border() <= 0)
            continue;
        const QTextTableFormat format = table->format();
        // The text of a row, wherever its page put it.
        auto rowText = [&](int row) {
            // Starts as a null rectangle, which a union ignores, so the result is not stretched to
            // the document's origin. A cell may hold several blocks, hence the walk from its first
            // to its last position.
            QRectF text;
            for (int column = 0; column < table->columns(); ++column) {
                const QTextTableCell cell = table->cellAt(row, column);
                if (cell.row() != row || cell.column() != column)
                    continue; // spanned from another cell
                for (QTextBlock block = cell.firstCursorPosition().block();
                     block.isValid() && block.position() <= cell.lastPosition();
                     block = block.next())
                    text |= layout->blockBoundingRect(block);
            }
            return text;
        };
        const double border = format.border() * scale;
        const double padding = format.cellPadding() * scale;
        // The search begins at the first row under the heading, and each row's rectangle is handed
        // on as the next step's "here", so a row is measured once. The last row has no successor
        // and never makes a break.
        QRectF next = rowText(format.headerRowCount());
        for (int row = format.headerRowCount(); row + 1 < table->rows(); ++row) {
            const QRectF here = next;
            next = rowText(row + 1);
            // A row belongs to the page on which its text begins. With pages 3500 high, a row at
            // 3400 lies on page 0 and the next at 3600 on page 1, so the table breaks between
            // them.
            const int page = int(here.top() / pageHeight);
            if (int(next.top() / pageHeight) == page)
                continue;
            // The lines of a cell are as wide as the cell, whatever their
            // alignment; the borders lie on the cells' edges. Nothing but
            // the table is below the row on its page.
            const double bottom = here.bottom() + padding + border / 2;
            // The border is given by its centre line, hence the halves. With a scale of 3.125, a
            // border of 1 and a padding of 3, a row whose text ends at 3000 gets its line at 3000
            // + 9.375 + 1.5625 = 3010.9375, and the blank begins at 3012.5, just under the line's
            // lower edge.
            TableBreak b;
            b.page = page;
            b.border = QLineF(here.left() - padding - border / 2, bottom,
                              here.right() + padding + border / 2, bottom);
            b.blank = QRectF(QPointF(0, bottom + border / 2),
                             QPointF(document.pageSize().width(), (page + 1) * pageHeight));
            b.pen = QPen(format.borderBrush(), border);
            // A square cap carries the line half its width past both ends, which fills the corners
            // where it meets the side borders.
            b.pen.setCapStyle(Qt::SquareCap);
            breaks.append(b);
        }
    }
    return breaks;
}

// The text layout lays a long document out a step at a time, and a format
// changed while it is under way can leave the blocks past that step never
// laid out: the end of the protocol lost from its sheets. Every change of
// format is followed by a layout of the whole, from its start to its end.
void layOutAgain(QTextDocument &document) {
    // Setting the same size again is deliberate: it makes the layout start over from the beginning
    // of the document.
    document.setPageSize(document.pageSize());
    // Called for its effect, not its result: the number of pages is known only when the layout has
    // reached the end, so the call drives it there. Positions read before that could be out of
    // date.
    document.pageCount();
}

// Counts from 0, with y in the document's coordinates; the page size must be set before. A y
// exactly on the boundary belongs to the following page: 3500 with a height of 3500 gives 1.
int pageOf(const QTextDocument &document, double y) {
    return int(y / document.pageSize().height());
}

// The closing: the conclusion, the signatures, the statement and the end
// mark, the document's last blocks from the conclusion on; none without it.
QList<QTextBlock> closingBlocks(const QTextDocument &document) {
    QList<QTextBlock> blocks;
    // Walks backwards and puts each block in front, so the list comes out in reading order, the
    // conclusion first and the end mark last.
    for (QTextBlock block = document.lastBlock(); block.isValid(); block = block.previous()) {
        blocks.prepend(block);
        if (block.text().startsWith(kConclusion))
            return blocks;
    }
    // The whole document was passed without a conclusion. The blocks gathered on the way are
    // dropped: an empty list tells keepClosingTogether() to do nothing and incompleteness() to
    // report a failure.
    return {};
}

// The closing is signed under the conclusion: when it would run over the
// foot of a page, it starts on the next.
void keepClosingTogether(QTextDocument &document) {
    const QList<QTextBlock> closing = closingBlocks(document);
    if (closing.isEmpty())
        return;
    const QAbstractTextDocumentLayout *layout = document.documentLayout();
    const QRectF first = layout->blockBoundingRect(closing.first());
    const QRectF last = layout->blockBoundingRect(closing.last());
    // Comparing the top of the first block with the bottom of the last is enough, since the blocks
    // between them follow in order. A closing taller than a page is still split after the move;
    // incompleteness() then catches it.
    if (pageOf(document, first.top()) == pageOf(document, last.bottom()))
        return;
    QTextBlockFormat format = closing.first().blockFormat();
    format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    QTextCursor(closing.first()).setBlockFormat(format);
    layOutAgain(document);
}

// A table's title goes with its first row: when the text layout starts a
// table on the next page, the title (with the note under it) would stay
// alone at the foot of the page before. Titles are the blocks with a top
// margin of their own, one or two blocks above their table.
void keepTitlesWithTables(QTextDocument &document) {
    const QAbstractTextDocumentLayout *layout = document.documentLayout();
    const double pageHeight = document.pageSize().height();
    const auto page = [&](const QTextBlock &block) {
        return int(layout->blockBoundingRect(block).top() / pageHeight);
    };
    // The blocks met since the last table or other frame. The list is emptied at each frame, so a
    // title is not credited to a table further down.
    QList<QTextBlock> above;
    for (auto it = document.rootFrame()->begin(); !it.atEnd(); ++it) {
        const QTextBlock block = it.currentBlock();
        if (block.isValid()) {
            above.append(block);
            continue;
        }
        auto *table = qobject_cast<QTextTable *>(it.currentFrame());
        // Title and note, or the title and whatever paragraph stands before it. Must be taken
        // before the list is cleared; with fewer than two blocks qMax keeps the start at 0.
        const QList<QTextBlock> candidates = above.mid(qMax(0, int(above.size()) - 2));
        above.clear();
        if (!table || table->format().border() <= 0)
            continue;
        for (const QTextBlock &title : candidates) {
            // Tells the title from its neighbours: heading() gives 13, while paragraph(), used for
            // the note, gives 0 and is passed over.
            if (title.blockFormat().topMargin() < 10)
                continue;
            const QTextBlock first = table->cellAt(0, 0).firstCursorPosition().block();
            // The tables are visited from the top down and the document is laid out again after
            // each move, so the pages compared for a later table already include the shifts made
            // above it.
            if (page(title) != page(first)) {
                QTextBlockFormat format = title.blockFormat();
                format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
                QTextCursor(title).setBlockFormat(format);
                layOutAgain(document);
            }
            break;
        }
    }
}

} // namespace

// Where the running head and foot go on a page of the device, in its
// pixels, and the margins of the text that make room for them, in
// millimetres from the paper's edge.
struct CheckProtocol::Bands {
    QRectF head;
    QRectF foot;
    QMarginsF textMm;
};

CheckProtocol::CheckProtocol(const AccuracyCheck &check, QChar separator)
    : m_check(check), m_separator(separator) {}

QString CheckProtocol::number(const QString &pattern, double value) const {
    return formatFloat(pattern, value, m_separator);
}

QString CheckProtocol::html() const {
    const AccuracyCheck::Header &h = m_check.header();
    const Configuration &c = m_check.configuration();
    const AccuracyCheck::Method &m = m_check.method();
    // The range code picks a row of this table, and that row's typeIndex picks the name in
    // SpravkaTable further down. Both serve as indexes, so a configuration must hold a code that
    // lies within the table.
    const TablDat &range = TablDatTable.at(size_t(c.rangeCode));
    const QString limit = QStringLiteral("###0.0");

    // Inline styles, margins in pixels (the rich text takes no other unit
    // for them).
    QString text = QStringLiteral("<html><body style=\"font-size: 10pt;\">");
    // Without a laboratory name the letterhead is left out, address included, and the list below
    // carries a row saying that the laboratory is not given.
    if (!h.laboratory.trimmed().isEmpty()) {
        text += QStringLiteral("<p align=\"center\" style=\"font-size: 11pt; font-weight: bold; "
                               "margin-top: 0; margin-bottom: 0;\">%1</p>")
                        .arg(escaped(h.laboratory));
        if (!h.laboratoryAddress.trimmed().isEmpty())
            text += QStringLiteral("<p align=\"center\" style=\"margin-top: 0; margin-bottom: "
                                   "0;\">%1</p>")
                            .arg(escaped(h.laboratoryAddress));
        text += QStringLiteral("<p style=\"margin-top: 0; margin-bottom: 8px;\"></p>");
    }
    text += QStringLiteral("<p align=\"center\" style=\"font-size: 14pt; font-weight: bold; "
                           "margin-top: 0; margin-bottom: 5px;\">%1</p>")
                    .arg(Title.toHtmlEscaped());
    text += QStringLiteral("<p align=\"center\" style=\"margin-top: 0; margin-bottom: 13px;\">№ %1 "
                           "&nbsp;&nbsp;&nbsp; %2</p>")
                    .arg(escaped(numberText()),
                         protocolTime(m_check).toString(QStringLiteral("dd.MM.yyyy HH:mm")));

    text += QStringLiteral("<table cellspacing=\"0\" cellpadding=\"1\">");
    text += row(QStringLiteral("Заводской номер:"),
                QStringLiteral("<b>%1</b>").arg(escaped(h.serialNumber)));
    const QString none = QStringLiteral("не указан");
    if (h.laboratory.trimmed().isEmpty())
        text += row(QStringLiteral("Лаборатория:"), QStringLiteral("не указана"));
    text += row(QStringLiteral("Заказчик:"),
                h.customer.trimmed().isEmpty() ? none : escaped(h.customer));
    text += row(QStringLiteral("Методика:"), h.procedure.trimmed().isEmpty()
                                                     ? QStringLiteral("не указана")
                                                     : escaped(h.procedure));
    text += row(QStringLiteral("Поверитель:"), escaped(h.verifier));
    text += row(QStringLiteral("Эталон:"), standardText());
    // The instruments as they named themselves, under the standard.
    for (const AccuracyCheck::BenchInstrument &instrument : h.instruments) {
        // The line is cut at its first colon: the label keeps the colon, the rest is the value,
        // and later colons stay in it. With no colon indexOf() gives -1, so the label is empty and
        // the whole line lands in the value's cell.
        const QString line = instrument.description();
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        text += row(line.left(colon + 1), escaped(line.mid(colon + 1).trimmed()));
    }
    text += row(QStringLiteral("Условия:"), conditionsText());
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
    // The correction is written whether compensation is on or off; the cold junction sensor is
    // named only when it is on. The parentheses around the choice are what make the correction
    // follow both.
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
    // The arguments go in by two steps: the first call fills %1 and %2 together, and the number of
    // samples then takes the lowest place left, %3.
    text += paragraph(QStringLiteral("Точки, %1: %2. В каждой точке - среднее из %3 показаний, по "
                                     "одному в 0,5 с; погрешность = среднее - эталон; в % "
                                     "рабочего диапазона - погрешность / (max - min) × 100.")
                              .arg(kDegrees, points.join(QStringLiteral("; ")))
                              .arg(m.samples));
    using Column = CheckTableFormat::Column;
    const QString unit = AccuracyCheck::outputUnit(c.outputType);
    // These sentences name columns as the CSV view heads them, while tableHtml() heads its tables
    // with the protocol view. A change to the CSV headings therefore changes the wording here.
    const auto columnName = [&unit](Column column) {
        return CheckTableFormat::heading(column, CheckTableFormat::View::Csv, unit);
    };
    text += paragraph(
            QStringLiteral("Значения в таблицах округлены, половина - от нуля: °C и % - до %1, "
                           "В и мА - до %2; каждое вычислено из показанных. Решает столбец "
                           "«%3»: округлённая погрешность сравнивается с допуском, как он задан.%4")
                    .arg(number(QStringLiteral("0.000"), 0.001),
                         number(QStringLiteral("0.0000"), 0.0001),
                         columnName(CheckTableFormat::decidingColumn(m.tolerance.unit)),
                         // Without a standard the rule is the simple one, said in
                         // the sentence before; its name keeps to the same line.
                         m_check.hasUncertainty()
                                 ? QString()
                                 : QStringLiteral(" Правило принятия решения: «%1».")
                                           .arg(AccuracyCheck::ruleName(m.rule))));
    if (m_check.hasUncertainty()) {
        text += paragraph(
                QStringLiteral("Правило принятия решения: <b>%1</b> — %2")
                        .arg(AccuracyCheck::ruleName(m.rule), AccuracyCheck::ruleSentence(m.rule)));
        text += uncertaintyHtml();
    }
    if (m.outputCheck)
        text += paragraph(
                QStringLiteral("Выход измерен прибором. Ожидаемый выход = %1&nbsp;%2 × "
                               "(эталон - min) / (max - min), в пределах 0 ... %1&nbsp;%2; "
                               "его погрешность - в % полной шкалы, допуск - ±%3 %; решает "
                               "столбец «%4», у входа и выхода - свой результат.")
                        .arg(number(QStringLiteral("#0"), AccuracyCheck::fullScale(c.outputType)),
                             unit, number(QStringLiteral("0.##########"), m_check.outputLimit()),
                             columnName(Column::OutputError)));

    // Gathered over both phases, because the sentence explaining repeated runs is printed once,
    // after the tables, even if just one of the phases was repeated.
    bool repeated = false;
    for (const AccuracyCheck::Phase phase :
         {AccuracyCheck::Phase::AsFound, AccuracyCheck::Phase::AsLeft}) {
        const QList<AccuracyCheck::Table> runs = m_check.runs(phase);
        const QString title = AccuracyCheck::phaseTitle(phase);
        // A table begun and not yet measured: its points, none measured.
        if (runs.isEmpty() && m_check.table(phase))
            text += tableHtml(phase, *m_check.table(phase), title);
        repeated = repeated || runs.size() > 1;
        for (qsizetype i = 0; i < runs.size(); ++i) {
            const AccuracyCheck::Table &run = runs.at(i);
            if (runs.size() == 1) {
                text += tableHtml(phase, run, title);
                continue;
            }
            // Only the last run of a phase counts. Of three runs, those with i = 0 and 1 are
            // marked as not counted and the one with i = 2 as counted. A single run takes the
            // branch above and bears neither a run number nor times.
            const bool counts = i + 1 == runs.size();
            text += tableHtml(
                    phase, run,
                    QStringLiteral("%1, прогон %2 из %3: %4")
                            .arg(title)
                            .arg(i + 1)
                            .arg(runs.size())
                            .arg(counts ? QStringLiteral("учитывается")
                                        : QStringLiteral("не учитывается")),
                    QStringLiteral("Начат %1, %2.")
                            .arg(timeText(run.started),
                                 run.finished.isValid()
                                         ? QStringLiteral("закончен %1").arg(timeText(run.finished))
                                         : QStringLiteral("не закончен")));
        }
    }
    if (repeated)
        text += paragraph(QStringLiteral("Таблица проводилась повторно: приведены все её "
                                         "прогоны, заключение - по последнему."));

    if (m_check.adjustment())
        text += paragraph(QStringLiteral("Регулировка между таблицами: %1.")
                                  .arg(m_check.adjustmentText().toHtmlEscaped()));

    // Empty while the check is not finished, and the conclusion then says so. When there is a
    // verdict, the last phase is dereferenced without a test, so the two have to come together.
    const auto verdict = m_check.verdict();
    const QString conclusion =
            verdict ? QStringLiteral("%1 (по таблице «%2»)")
                              .arg(AccuracyCheck::verdictText(*verdict),
                                   AccuracyCheck::phaseTitle(*m_check.lastPhase()))
                    : QStringLiteral("нет: проверка не завершена");
    // From here to the end of the document is the closing, which must fit one page: a paragraph
    // added below this point is moved to the next page together with the rest and counts towards
    // that limit.
    text += QStringLiteral("<p style=\"font-size: 12pt; font-weight: bold; margin-top: 16px; "
                           "margin-bottom: 0;\">"
                           "%1%2</p>")
                    .arg(kConclusion, conclusion);

    const QString line = QStringLiteral("______________________");
    text += QStringLiteral(
                    "<p style=\"margin-top: 30px; margin-bottom: 0;\">Поверитель: &nbsp;%1 &nbsp;%2"
                    "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp; Дата: &nbsp;%3</p>")
                    .arg(line, escaped(h.verifier), QStringLiteral("______________"));
    // An approval on record is printed with name and role beside the line; without one a blank
    // line is left for the head to sign by hand.
    if (const auto &who = m_check.authorisation())
        text += QStringLiteral("<p style=\"margin-top: 27px; margin-bottom: 0;\">Утвердил: "
                               "&nbsp;%1 &nbsp;%2, %3</p>")
                        .arg(line, escaped(who->name), escaped(who->role));
    else
        text += QStringLiteral("<p style=\"margin-top: 27px; margin-bottom: 0;\">Руководитель: "
                               "&nbsp;%1</p>")
                        .arg(line);
    text += QStringLiteral("<p style=\"margin-top: 12px; margin-bottom: 0;\">%1 Протокол составлен "
                           "программой vilan8, версия %2.</p>")
                    .arg(AccuracyCheck::closingStatement().toHtmlEscaped(),
                         programVersion().toHtmlEscaped());
    // Needs a paragraph to itself, after everything else, for the check of completeness to find
    // it.
    text += QStringLiteral("<p align=\"center\" style=\"font-size: 9pt; margin-top: 12px; "
                           "margin-bottom: 0;\">%1</p>")
                    .arg(kEndMark);
    text += QStringLiteral("</body></html>");
    return text;
}

// A standard chosen from the register goes before the free text, which is used only without one;
// with neither, a phrase says that none was chosen. The result is ready markup in each case.
QString CheckProtocol::standardText() const {
    const AccuracyCheck::Header &h = m_check.header();
    if (!h.standard)
        return h.reference.trimmed().isEmpty() ? QStringLiteral("не выбран из реестра")
                                               : escaped(h.reference);
    return h.standard->description().toHtmlEscaped();
}

QString CheckProtocol::conditionsText() const {
    const AccuracyCheck::Header &h = m_check.header();
    const QString figure = QStringLiteral("0.##########");
    QStringList parts;
    if (h.ambient)
        parts.append(QStringLiteral("температура воздуха %1 %2")
                             .arg(number(figure, *h.ambient), kDegrees));
    if (h.humidity)
        parts.append(
                QStringLiteral("относительная влажность %1 %").arg(number(figure, *h.humidity)));
    if (!h.conditions.trimmed().isEmpty())
        parts.append(escaped(h.conditions));
    QString text =
            parts.isEmpty() ? QStringLiteral("не указаны") : parts.join(QStringLiteral("; "));
    // Asked after the parts are joined, so figures outside their limits are still printed as
    // measured, and the second line of the same cell names the limits and the reason. The line
    // break is markup: the result must not be escaped again.
    const QStringList outside = AccuracyCheck::conditionsOutside(h, m_check.conditionLimits());
    if (!outside.isEmpty())
        text += QStringLiteral("<br>Вне пределов (%1); причина: %2")
                        .arg(outside.join(QStringLiteral("; ")).toHtmlEscaped(),
                             escaped(h.conditionsReason));
    return text;
}

QString CheckProtocol::uncertaintyHtml() const {
    const AccuracyCheck::Method &m = m_check.method();
    const Configuration &c = m_check.configuration();
    // Dereferenced without a test, so this method may be called only for a check that has a
    // standard; html() calls it under hasUncertainty().
    const ReferenceStandard &standard = *m_check.header().standard;
    const QString up = QStringLiteral("0.##########");
    // The fifth figure is the resolution's text cut at its first blank, so that a text such as
    // "0,1 °C" enters the fraction as "0,1", without its unit.
    QString text = paragraph(
            QStringLiteral("Разрешение отсчёта: %1. Неопределённость в каждой точке (k = 2): "
                           "U = 2 × √(u<sub>эт</sub>² + u<sub>р</sub>² + u<sub>п</sub>²), где "
                           "u<sub>эт</sub> = (%2 °C + %3 × |t|) / 2 - эталона «%4» при эталонном "
                           "t, u<sub>р</sub> = %5 / √12 - разрешения отсчёта, u<sub>п</sub> = "
                           "s / √n - повторяемости (s - выборочное СКО n показаний точки, при "
                           "одном показании 0); U округлена вверх до %6 °C%7. TUR = допуск / U "
                           "в единицах допуска, отсечено до %8; TUR ниже 4 отмечено в строке.")
                    .arg(AccuracyCheck::readingResolutionText(m.readingResolution, m_separator),
                         number(up, standard.constant), number(up, standard.perDegree),
                         escaped(standard.name),
                         AccuracyCheck::readingResolutionText(m.readingResolution, m_separator)
                                 .section(QLatin1Char(' '), 0, 0),
                         number(QStringLiteral("0.000"), 0.001),
                         m.tolerance.unit == AccuracyCheck::ToleranceUnit::PercentOfSpan
                                 ? QStringLiteral(", в % рабочего диапазона - U / (max - min) × "
                                                  "100, вверх до %1 %")
                                           .arg(number(QStringLiteral("0.000"), 0.001))
                                 : QString(),
                         number(QStringLiteral("0.00"), 0.01)));
    if (!m.outputCheck)
        return text;
    QString missing;
    // A probe: the first reference shows whether the output's uncertainty can be estimated at all,
    // and the value itself is not used. When it cannot, the call leaves the reason in missing,
    // which is printed in place of the formula.
    if (m_check.outputUncertainty(m.references.value(0), &missing))
        text += paragraph(
                QStringLiteral("U выхода = 2 × √((U<sub>изм</sub> / 2)² + (u<sub>эт</sub> × "
                               "%1&nbsp;%2 / (max - min))²), U<sub>изм</sub> = %3 %2 - "
                               "измерителя выхода; вверх до %4 %2, в % полной шкалы - вверх "
                               "до %5 %; TUR выхода = %6 % / U.")
                        .arg(number(QStringLiteral("#0"), AccuracyCheck::fullScale(c.outputType)),
                             AccuracyCheck::outputUnit(c.outputType),
                             number(up, standard.meterUncertainty),
                             number(QStringLiteral("0.0000"), 0.0001),
                             number(QStringLiteral("0.000"), 0.001),
                             number(up, m_check.outputLimit())));
    else
        text += paragraph(QStringLiteral("U выхода не оценена: %1.").arg(missing.toHtmlEscaped()));
    return text;
}

// Revision 0 leaves the bare number; revision 2 of number 17 reads "17, Изм. 2". The heading, the
// running head, the document's title and the file name take it from here, so they agree. It is
// plain text, and html() escapes it.
QString CheckProtocol::numberText() const {
    const int revision = m_check.revision();
    return revision > 0 ? QStringLiteral("%1, Изм. %2").arg(m_check.protocolNumber()).arg(revision)
                        : m_check.protocolNumber();
}

QString CheckProtocol::tableHtml(AccuracyCheck::Phase phase, const AccuracyCheck::Table &table,
                                 const QString &title, const QString &note) const {
    using Column = CheckTableFormat::Column;
    using View = CheckTableFormat::View;
    const AccuracyCheck::Method &m = m_check.method();
    const bool output = m.outputCheck;
    const bool uncertainty = m_check.hasUncertainty();
    // Columns and headings are asked for with the same view and flags, so that they match one to
    // one: the cells follow the first list, the heading row the second.
    const QList<Column> columns = CheckTableFormat::columns(View::Protocol, output, uncertainty);
    const QStringList head = CheckTableFormat::headings(
            View::Protocol, output, AccuracyCheck::outputUnit(m_check.configuration().outputType),
            uncertainty);

    QString text = heading(title.toHtmlEscaped());
    if (!note.isEmpty())
        text += paragraph(note.toHtmlEscaped());
    // Thirteen columns take a smaller type to keep to the line.
    text += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"%1\" "
                           "width=\"100%\" style=\"border-collapse: collapse; border-color: "
                           "#444444; font-size: %2pt;\">")
                    .arg(uncertainty && output ? 2 : 3)
                    .arg(uncertainty && output ? 7 : 9);
    // The widths of the columns, percent of the line, 100 in all.
    const QList<int> widths =
            uncertainty ? (output ? QList<int>{4, 7, 8, 8, 8, 6, 7, 8, 8, 8, 7, 11, 10}
                                  : QList<int>{5, 13, 14, 13, 14, 11, 12, 18})
                        : (output ? QList<int>{4, 9, 10, 11, 11, 9, 9, 11, 13, 13}
                                  : QList<int>{6, 17, 18, 18, 18, 23});
    // The heading row is repeated on every page the table runs on to.
    text += QStringLiteral("<thead><tr>");
    // The heading's index also picks the width, so the width list needs an entry for each heading:
    // 13 with uncertainty and output, 8 with uncertainty alone, 10 with output alone, 6 with
    // neither. A new column needs a width in its lists, with the sum kept at 100.
    for (qsizetype i = 0; i < head.size(); ++i)
        text += QStringLiteral(
                        "<td width=\"%1%\" align=\"center\" bgcolor=\"#eeeeee\"><b>%2</b></td>")
                        .arg(widths.at(i))
                        .arg(head.at(i));
    text += QStringLiteral("</tr></thead>");

    // Runs over the references, not the measured points, so an unfinished table still shows what
    // was planned. Points stand in the order of the references: point i was measured at reference
    // i.
    for (qsizetype i = 0; i < m.references.size(); ++i) {
        // Two cells are written, so the third spans the rest: 4 of 6 columns, or 11 of 13.
        // tableBreaks() skips the columns such a cell covers.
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

    // The output's TUR below 4, marked at its U.
    QStringList lowOutput;
    for (qsizetype i = 0; i < table.points.size(); ++i) {
        const auto &output = table.points.at(i).output;
        // Both the output measurement and its uncertainty may be absent, and both are tested
        // before the ratio is read. A ratio equal to the limit is not listed. The texts here and
        // in uncertaintyHtml() spell the limit out as 4, so they must change along with LowRatio.
        if (output && output->uncertainty && output->uncertainty->ratio < AccuracyCheck::LowRatio)
            lowOutput.append(
                    QStringLiteral("%1 (точка %2)")
                            .arg(CheckTableFormat::number(Column::OutputRatio,
                                                          output->uncertainty->ratio, m_separator))
                            .arg(i + 1));
    }
    if (!lowOutput.isEmpty())
        text += QStringLiteral("<p style=\"margin-top: 4px; margin-bottom: 0;\">* TUR выхода "
                               "ниже 4: %1.</p>")
                        .arg(lowOutput.join(QStringLiteral("; ")));

    // Counts measured points only: one not yet measured has no entry in the table and is not taken
    // for a failure.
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

// Works in millimetres from the paper's edge first and turns to pixels last. With no margins of
// its own a device gets the head at 8 mm and the text at 14; with a top margin of 10 the head goes
// to 10 and the text to 10 + 4 + 2 = 16.
CheckProtocol::Bands CheckProtocol::bands(const QPagedPaintDevice *device) const {
    // The device's own margins count towards ours; a printer whose own
    // are wide pushes the head, and the text with it, inwards.
    const QPageLayout layout = device->pageLayout();
    const QMarginsF own = layout.margins(QPageLayout::Millimeter);
    const double headTop = qMax(kBandEdgeMm, own.top());
    const double footBottom = qMax(kBandEdgeMm, own.bottom());
    Bands b;
    b.textMm = QMarginsF(qMax(kSideMarginMm, own.left()),
                         qMax(kTopMarginMm, headTop + kBandLineMm + kBandGapMm),
                         qMax(kSideMarginMm, own.right()),
                         qMax(kTopMarginMm, footBottom + kBandLineMm + kBandGapMm));
    // One scale serves both directions, so the device is taken to have the same resolution across
    // and down. At 300 dpi it is 11.81 pixels, and the 4 mm line is about 47 high.
    const double pixelsPerMm = device->logicalDpiY() / 25.4;
    // The device's pixels count from the corner inside its own margins, not from the paper's edge,
    // so those margins are taken off again: a text margin of 18 mm on a printer with 5 of its own
    // begins 13 mm into the drawing area.
    const double left = (b.textMm.left() - own.left()) * pixelsPerMm;
    const double width = device->width() - left - (b.textMm.right() - own.right()) * pixelsPerMm;
    b.head = QRectF(left, (headTop - own.top()) * pixelsPerMm, width, kBandLineMm * pixelsPerMm);
    // Measured up from the bottom of the drawing area to the top of the foot's line: 8 + 4 = 12 mm
    // on a device without margins.
    b.foot =
            QRectF(left, device->height() - (footBottom - own.bottom() + kBandLineMm) * pixelsPerMm,
                   width, kBandLineMm * pixelsPerMm);
    return b;
}

void CheckProtocol::layOut(QTextDocument &document, QPagedPaintDevice *device) const {
    // Laid out at the device's own resolution, so what is measured is what
    // is painted, one document page to one page of the device.
    document.documentLayout()->setPaintDevice(device);
    QFont font(kFontFamily);
    font.setPointSizeF(10);
    document.setDefaultFont(font);
    // Replaces the whole content of the document, so the margins of the root frame have to be set
    // after it.
    document.setHtml(html());
    // The root frame's margins are kept on every page.
    const QMarginsF own = device->pageLayout().margins(QPageLayout::Millimeter);
    const QMarginsF text = bands(device).textMm;
    // Frame margins are in layout units, not pixels. At 96 to the inch 18 mm make 68.03 units,
    // which the layout scales by 300 / 96 on a 300 dpi device to 212.6 pixels, the same place
    // where bands() puts the head's left end.
    const double unitsPerMm = layoutDpi() / 25.4;
    QTextFrameFormat frame = document.rootFrame()->frameFormat();
    frame.setLeftMargin((text.left() - own.left()) * unitsPerMm);
    frame.setRightMargin((text.right() - own.right()) * unitsPerMm);
    frame.setTopMargin((text.top() - own.top()) * unitsPerMm);
    frame.setBottomMargin((text.bottom() - own.bottom()) * unitsPerMm);
    document.rootFrame()->setFrameFormat(frame);
    // The page itself is in the device's pixels.
    document.setPageSize(QSizeF(device->width(), device->height()));
    // Drives the layout to its end; the two steps below read positions from it.
    document.pageCount();
    // Goes before the closing's turn: moving a title pushes what follows it, the closing too. The
    // closing is last, so its own move disturbs no table.
    keepTitlesWithTables(document);
    keepClosingTogether(document);
}

// Returns an empty string for a whole document, otherwise the reason in words. Expects a document
// already laid out with its page size set, as layOut() leaves it.
QString CheckProtocol::incompleteness(const QTextDocument &document) {
    const QString prefix = QStringLiteral("документ не собран целиком: ");
    const QList<QTextBlock> closing = closingBlocks(document);
    if (closing.isEmpty() || closing.last().text() != kEndMark)
        return prefix + QStringLiteral("в нём нет заключения или «%1»").arg(kEndMark);
    // A block with text but no lines was never reached by the layout and would be missing from the
    // paper without a sign. Empty blocks, such as spacers, are passed over. The message quotes up
    // to 60 characters; a longer text is cut to 59 and an ellipsis.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        if (!block.text().isEmpty() && (!block.layout() || block.layout()->lineCount() == 0))
            return prefix + QStringLiteral("текст «%1» не попал ни на один лист")
                                    .arg(block.text().size() > 60
                                                 ? block.text().left(59) + QChar(0x2026)
                                                 : block.text());
    const QAbstractTextDocumentLayout *layout = document.documentLayout();
    // Counted from 0 to match pageOf(): with three pages the last is 2. Top and bottom of each
    // closing block must lie there, which also rules out a page after the closing.
    const int last = document.pageCount() - 1;
    for (const QTextBlock &block : closing) {
        const QRectF box = layout->blockBoundingRect(block);
        if (pageOf(document, box.top()) != last || pageOf(document, box.bottom()) != last)
            return prefix + QStringLiteral("заключение, подписи и «%1» не на одном, "
                                           "последнем листе")
                                    .arg(kEndMark);
    }
    return QString();
}

void CheckProtocol::paintRunningLines(QPainter &painter, const Bands &bands, int page,
                                      int pages) const {
    painter.save();
    QFont font(kFontFamily);
    font.setPointSizeF(kBandPointSize);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QFontMetricsF metrics = painter.fontMetrics();
    const double gap = metrics.horizontalAdvance(QStringLiteral("MMM"));
    // When the line is too short for both, the title gives way to the serial.
    const QString serial = m_check.header().serialNumber.trimmed();
    const QString right = serial.isEmpty()
                                  ? QString()
                                  : metrics.elidedText(QStringLiteral("заводской номер ") + serial,
                                                       Qt::ElideRight, bands.head.width() / 2);
    const QString left =
            metrics.elidedText(Title + QStringLiteral(" № ") + numberText(), Qt::ElideRight,
                               bands.head.width() - metrics.horizontalAdvance(right) - gap);
    painter.drawText(bands.head, Qt::AlignLeft | Qt::AlignVCenter, left);
    painter.drawText(bands.head, Qt::AlignRight | Qt::AlignVCenter, right);
    painter.drawText(bands.foot, Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("лист %1 из %2").arg(page).arg(pages));
    QPen rule(Qt::darkGray);
    // A twentieth of the 4 mm line, 0.2 mm on paper at whatever resolution.
    rule.setWidthF(bands.head.height() / 20);
    painter.setPen(rule);
    painter.drawLine(bands.head.bottomLeft(), bands.head.bottomRight());
    painter.drawLine(bands.foot.topLeft(), bands.foot.topRight());
    painter.restore();
}

// The document is tested before a painter is opened, so an incomplete one puts nothing on the
// device. On failure the result is false and the reason goes to error, which may be null.
bool CheckProtocol::print(QPagedPaintDevice *device, QString *error) const {
    QTextDocument document;
    layOut(document, device);
    if (const QString missing = incompleteness(document); !missing.isEmpty()) {
        if (error)
            *error = missing;
        return false;
    }
    const Bands running = bands(device);
    const QSizeF page = document.pageSize();
    const int pages = document.pageCount();
    // The scale turns layout units into pixels: 300 / 96 = 3.125 for a 300 dpi device. Taken after
    // the layout is final, since any later change of format would move the breaks.
    const QList<TableBreak> breaks = tableBreaks(document, device->logicalDpiY() / layoutDpi());
    const QPageRanges wanted = device->pageRanges();
    QPainter painter(device);
    if (!painter.isActive()) {
        if (error)
            *error = QStringLiteral("устройство вывода не начало страницу");
        return false;
    }
    bool first = true;
    for (int index = 1; index <= pages; ++index) {
        // No ranges means the whole document. Skipped pages keep their numbers: with pages 2 and 3
        // of 5 asked for, the feet read 2 of 5 and 3 of 5.
        if (!wanted.isEmpty() && !wanted.contains(index))
            continue;
        // The painter opens on a fresh page, so a new one is asked for only between painted pages;
        // asking before the first would put out a blank sheet.
        if (!first)
            device->newPage();
        first = false;
        // This page's part of the document, then its head and foot.
        painter.save();
        // The page's strip in the document's coordinates: with pages 3500 high, page 3 covers 7000
        // to 10500. The shift brings it to the top of the sheet, and the clip, set after the
        // shift, is in the same coordinates and keeps the neighbouring pages off.
        const QRectF view(0, (index - 1) * page.height(), page.width(), page.height());
        painter.translate(0, -view.top());
        painter.setClipRect(view);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = view;
        // Set outright, as the default palette follows the desktop's colours and could give light
        // text on white paper.
        context.palette.setColor(QPalette::Text, Qt::black);
        document.documentLayout()->draw(&painter, context);
        // Painted over the finished page, still in the document's coordinates: first the white
        // that covers the open row's lines, then the border that closes it. The breaks count pages
        // from 0, the loop from 1.
        for (const TableBreak &b : breaks) {
            if (b.page != index - 1)
                continue;
            painter.fillRect(b.blank, Qt::white);
            painter.setPen(b.pen);
            painter.drawLine(b.border);
        }
        // Undoes the shift and the clip: the head and foot are placed in the coordinates of the
        // single page.
        painter.restore();
        paintRunningLines(painter, running, index, pages);
    }
    return true;
}

QString CheckProtocol::documentTitle() const {
    const QString serial = m_check.header().serialNumber.trimmed();
    return Title + QStringLiteral(" № ") + numberText() +
           (serial.isEmpty() ? QString() : QStringLiteral(", заводской номер ") + serial);
}

QString CheckProtocol::fileName() const {
    const QString number = m_check.protocolNumber();
    const QString serial = m_check.header().serialNumber.trimmed();
    QString name = QStringLiteral("Протокол ") + numberText();
    // The serial is added only when the protocol number does not contain it already: number A-118
    // with serial 118 stays as it is, with serial 77 the name ends in "A-118 77". An empty serial
    // counts as contained and adds nothing.
    if (!number.contains(serial))
        name += QLatin1Char(' ') + serial;
    // What a file name cannot hold here or on Windows, which also drops
    // trailing dots and blanks.
    static const QRegularExpression unsafe(QStringLiteral("[\\\\/:*?\"<>|\\x00-\\x1f\\x7f]"));
    name.replace(unsafe, QStringLiteral("_"));
    // One loop takes off dots and blanks in any mixture, such as ". .". No extension is added to
    // the name here.
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    return name;
}

QByteArray CheckProtocol::pdf(QString *error) const {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block ends the writer's life before the buffer is read, so the bytes returned
        // are those of a finished document.
        QPdfWriter writer(&buffer);
        // Page, margins and resolution are settled before print(), which lays the text out by
        // them. Zero margins make the drawing area the whole sheet, so the protocol's own margins
        // apply in full.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
        writer.setResolution(300);
        writer.setTitle(documentTitle());
        writer.setCreator(QStringLiteral("vilan8-configurator"));
        if (!print(&writer, error))
            return QByteArray();
    }
    return buffer.data();
}

bool CheckProtocol::writePdf(const QString &path, QString *error) const {
    const QByteArray bytes = pdf(error);
    // An empty result means that pdf() failed and has already given its reason; the path is then
    // not touched, and a file that is there keeps its content.
    return !bytes.isEmpty() && saveWholeFile(path, bytes, error);
}
