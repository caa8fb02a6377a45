/*
 * Shows the journal's events in a table narrowed by serial number, kind and dates, with the
 * selected event's fields as text below it and its configuration before and after alongside.
 * Conditions pass from the edits through applyFilter into the model, and the rows the model brings
 * back drive everything else by signals. A model reset empties the details but keeps the selected
 * event's id in m_selected, so that reselect can find the event again as rows arrive. Problems of
 * reading, events still pending and the result of the integrity check each have a label of their
 * own, hidden while there is nothing to say. Export reads the matching events anew from the
 * records instead of taking the rows loaded in the table.
 */
#include "tools/journalwindow.h"

#include "device/comparison.h"
#include "journal/recordfilter.h"
#include "journal/records.h"
#include "journal/recordsmodel.h"
#include "platform/numbers.h"
#include "platform/wholefile.h"
#include "session/session.h"
#include "widgets/dialogs.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// For fields whose line is kept even when empty: the dash shows that the value is missing. Fields
// that are left out altogether are tested in fieldsText instead.
QString orDash(const QString &text) {
    return text.isEmpty() ? QStringLiteral("—") : text;
}

// Builds the details as one line a field, joined at the end. The message, the verifier, the chain,
// the waiting file, the receipt and the details are added only when the event has them, so the
// number of lines varies.
QString fieldsText(const RecordEvent &e) {
    QStringList lines;
    QString time = recordLocalTimeText(e.time);
    // The offsets are compared for the moment of the event, not for now, so a change to summer
    // time since then adds nothing. An event written at +03:00 and read on a computer at +05:00
    // gets its own time in brackets; read at +03:00 it shows one time only.
    if (e.time.offsetFromUtc() != e.time.toLocalTime().offsetFromUtc())
        time += QStringLiteral(" (на стенде %1)").arg(recordTimeText(e.time));
    lines << QStringLiteral("Время: ") + time << QStringLiteral("Событие: ") + e.kind
          << QStringLiteral("Результат: ") + e.result;
    if (!e.message.isEmpty())
        lines << QStringLiteral("Сообщение: ") + e.message;
    lines << QStringLiteral("Заводской номер: ") + orDash(e.serial)
          << QStringLiteral("Порт: ") + orDash(e.port)
          << QStringLiteral("Стенд: ") + orDash(e.bench)
          << QStringLiteral("Оператор: ") + orDash(e.operatorName);
    if (!e.verifier.isEmpty())
        lines << QStringLiteral("Поверитель: ") + e.verifier;
    lines << QStringLiteral("Версия программы: ") + orDash(e.programVersion)
          << QStringLiteral("Код записи: ") + e.id.toString(QUuid::WithoutBraces);
    // A sequence of 0 or less leaves the line out, as the event then has no number in the chain to
    // show.
    if (e.sequence > 0)
        lines << QStringLiteral("В цепочке журнала: № %1, хеш %2").arg(e.sequence).arg(e.hash);
    if (e.cameThroughWaiting())
        lines << QStringLiteral("Из файла ожидающих событий: %1 (такую строку мог дописать в "
                                "файл кто угодно)")
                         .arg(waitingText(e));
    if (!e.receivedBy.isEmpty())
        lines << QStringLiteral("Принято сервером: %1 от %2")
                         .arg(recordLocalTimeText(e.receivedAt), e.receivedBy);
    // toJson gives UTF-8 with a line break at its end; trimmed() takes the break off, so the text
    // does not end in an empty line.
    if (!e.details.isEmpty())
        lines << QStringLiteral("Подробности:")
              << QString::fromUtf8(plainJsonNumbers(
                         QJsonDocument(e.details).toJson(QJsonDocument::Indented)))
                         .trimmed();
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Qt::Window keeps this a window of its own even when it has a parent. The records are held by
// reference, so the session must outlive the window. The signals are connected before the first
// refresh and verification are started at the end.
JournalWindow::JournalWindow(Session &session, QWidget *parent)
    : QWidget(parent, Qt::Window), m_records(session.records()),
      m_model(new RecordsModel(session.records(), this)), m_table(new QTableView(this)),
      m_serial(new QLineEdit(this)), m_kind(new QComboBox(this)), m_since(new QLineEdit(this)),
      m_until(new QLineEdit(this)), m_details(new QPlainTextEdit(this)),
      m_configurations(new QTableWidget(0, 3, this)), m_problem(new QLabel(this)),
      m_pending(new QLabel(this)), m_integrity(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Журнал"));

    m_serial->setObjectName(QStringLiteral("Serial"));
    m_kind->setObjectName(QStringLiteral("Kind"));
    m_since->setObjectName(QStringLiteral("Since"));
    m_until->setObjectName(QStringLiteral("Until"));
    m_serial->setToolTip(QStringLiteral("Только события прибора с этим заводским номером"));
    m_kind->setToolTip(QStringLiteral("Только события этого вида"));
    m_since->setToolTip(QStringLiteral("С этой даты (ГГГГ-ММ-ДД или ГГГГ-ММ-ДДTчч:мм)"));
    m_until->setToolTip(QStringLiteral("По эту дату включительно (ГГГГ-ММ-ДД или "
                                       "ГГГГ-ММ-ДДTчч:мм)"));
    m_since->setPlaceholderText(QStringLiteral("ГГГГ-ММ-ДД"));
    m_until->setPlaceholderText(QStringLiteral("ГГГГ-ММ-ДД"));
    m_serial->setMaxLength(64);
    // The kind travels as the item's data, which applyFilter reads instead of the text. "все"
    // therefore puts no word into the filter, while the other entries carry the kind itself.
    m_kind->addItem(QStringLiteral("все"), QString());
    for (const QString &kind : RecordKind::all())
        m_kind->addItem(kind, kind);
    auto *apply = new QPushButton(QStringLiteral("Применить"), this);
    apply->setObjectName(QStringLiteral("Apply"));
    apply->setToolTip(QStringLiteral("Показать события, подходящие под условия"));
    apply->setAutoDefault(false);
    for (QLineEdit *edit : {m_serial, m_since, m_until})
        connect(edit, &QLineEdit::returnPressed, this, &JournalWindow::applyFilter);
    // activated comes only from the user's choice, so filling the box in code does not run the
    // filter.
    connect(m_kind, &QComboBox::activated, this, &JournalWindow::applyFilter);
    connect(apply, &QPushButton::clicked, this, &JournalWindow::applyFilter);

    auto *filters = new QHBoxLayout;
    // Ties a label to its edit, so that the letter after & moves the focus there, and names the
    // edit for screen readers. The text must end with a colon, since its last character is cut
    // off: "&Заводской номер:" gives the name "Заводской номер".
    auto label = [this](const QString &text, QWidget *buddy) {
        auto *l = new QLabel(text, this);
        l->setBuddy(buddy);
        buddy->setAccessibleName(text.chopped(1).remove(QLatin1Char('&')));
        return l;
    };
    filters->addWidget(label(QStringLiteral("&Заводской номер:"), m_serial));
    filters->addWidget(m_serial, 2);
    filters->addWidget(label(QStringLiteral("&Событие:"), m_kind));
    filters->addWidget(m_kind, 2);
    filters->addWidget(label(QStringLiteral("&с:"), m_since));
    filters->addWidget(m_since, 1);
    filters->addWidget(label(QStringLiteral("&по:"), m_until));
    filters->addWidget(m_until, 1);
    filters->addWidget(apply);

    m_table->setObjectName(QStringLiteral("Events"));
    m_table->setAccessibleName(QStringLiteral("События журнала"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->setAlternatingRowColors(true);
    // Fixed sizes: nothing here may measure every row, which would fetch them all.
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    const QStringList widest{QStringLiteral("2026-12-16 10:15:02 +03:00"),
                             QStringLiteral("calibrate-cold-junction"),
                             QStringLiteral("unfinished"),
                             QStringLiteral("12345678901234"),
                             QStringLiteral("COM10 (/dev/ttyUSB0)"),
                             QStringLiteral("bench-12"),
                             QStringLiteral("Иванов И. И."),
                             QString()};
    // Each column but the last is as wide as the wider of its sample and its header, plus two
    // average characters. The samples are taken by column number, so a column added to the model
    // needs one at the same place in the list. The last column stretches instead.
    for (int c = 0; c < RecordsModel::ColumnCount - 1; ++c) {
        const QString header = m_model->headerData(c, Qt::Horizontal).toString();
        m_table->setColumnWidth(c, qMax(fontMetrics().horizontalAdvance(widest.at(c)),
                                        fontMetrics().horizontalAdvance(header)) +
                                           2 * fontMetrics().averageCharWidth());
    }
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setHighlightSections(false);
    // setModel creates the selection model, so this must come after it. Another setModel later
    // would bring a new selection model without this connection.
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                showDetails(current.isValid() ? current.row() : -1);
            });
    // On a reset the view clears its selection without emitting currentRowChanged, so the details
    // have to be emptied from here or they would go on showing an event no longer selected.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { showDetails(-1); });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &JournalWindow::reselect);
    connect(m_model, &RecordsModel::problemChanged, this, &JournalWindow::showProblem);
    connect(m_model, &RecordsModel::loadingChanged, this, &JournalWindow::showProblem);

    m_details->setObjectName(QStringLiteral("Details"));
    m_details->setAccessibleName(QStringLiteral("Подробности события"));
    m_details->setReadOnly(true);
    m_details->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_configurations->setObjectName(QStringLiteral("Configurations"));
    m_configurations->setAccessibleName(QStringLiteral("Конфигурация до и после"));
    m_configurations->setHorizontalHeaderLabels(
            {QStringLiteral("Параметр"), QStringLiteral("До"), QStringLiteral("После")});
    m_configurations->verticalHeader()->hide();
    m_configurations->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_configurations->setSelectionMode(QAbstractItemView::NoSelection);
    m_configurations->setWordWrap(false);
    m_configurations->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_configurations->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    // The sample includes the "≠ " that showDetails puts before the name of a row that differs, so
    // the column has room for the mark as well.
    m_configurations->setColumnWidth(0, fontMetrics().horizontalAdvance(QStringLiteral(
                                                "≠ Коррекция температуры хол. концов (град. С)")) +
                                                2 * fontMetrics().averageCharWidth());
    m_configurations->setColumnWidth(
            1, fontMetrics().horizontalAdvance(QStringLiteral("0 - 20 mA__Внешн.__")));
    m_configurations->horizontalHeader()->setStretchLastSection(true);

    auto *lower = new QSplitter(Qt::Horizontal, this);
    lower->addWidget(m_details);
    lower->addWidget(m_configurations);
    lower->setStretchFactor(0, 2);
    lower->setStretchFactor(1, 3);
    auto *split = new QSplitter(Qt::Vertical, this);
    split->addWidget(m_table);
    split->addWidget(lower);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    // Neither pane can be dragged shut, so the table and the details both stay in sight.
    split->setChildrenCollapsible(false);

    m_problem->setObjectName(QStringLiteral("Problem"));
    m_pending->setObjectName(QStringLiteral("Pending"));
    m_integrity->setObjectName(QStringLiteral("Integrity"));
    m_integrity->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold"));
    for (QLabel *l : {m_problem, m_pending, m_integrity}) {
        l->setWordWrap(true);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->hide();
    }

    auto *refresh = new QPushButton(QStringLiteral("Обновить"), this);
    auto *exportCsv = new QPushButton(QStringLiteral("Экспорт CSV…"), this);
    auto *folder = new QPushButton(QStringLiteral("Открыть папку"), this);
    auto *close = new QPushButton(QStringLiteral("Закрыть"), this);
    refresh->setObjectName(QStringLiteral("Refresh"));
    exportCsv->setObjectName(QStringLiteral("ExportCsv"));
    folder->setObjectName(QStringLiteral("OpenFolder"));
    close->setObjectName(QStringLiteral("Close"));
    refresh->setToolTip(QStringLiteral("Перечитать журнал"));
    exportCsv->setToolTip(
            QStringLiteral("Записать в файл CSV все события, подходящие под условия"));
    folder->setToolTip(QStringLiteral("Открыть папку журнала этого компьютера"));
    close->setToolTip(QStringLiteral("Закрыть окно; журнал продолжает вестись"));
    for (QPushButton *b : {refresh, exportCsv, folder, close})
        b->setAutoDefault(false);
    // The local button hides the method of the same name, hence the qualified call. The journal is
    // verified again along with the reading, so the integrity label is brought up to date too.
    connect(refresh, &QPushButton::clicked, this, [this] {
        JournalWindow::refresh();
        m_records.verifyInBackground();
    });
    connect(exportCsv, &QPushButton::clicked, this, &JournalWindow::exportCsv);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // The path is asked for at the click, not when the window is built. A folder that does not
    // exist gives the message without the desktop being asked to open it.
    connect(folder, &QPushButton::clicked, this, [this] {
        const QString folderPath = QFileInfo(m_records.localFile()).absolutePath();
        if (!QFileInfo(folderPath).isDir() ||
            !QDesktopServices::openUrl(QUrl::fromLocalFile(folderPath)))
            ShowMessage(QStringLiteral("Не удалось открыть папку %1")
                                .arg(QDir::toNativeSeparators(folderPath)));
    });
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(refresh);
    buttons->addWidget(exportCsv);
    buttons->addWidget(folder);
    buttons->addStretch();
    buttons->addWidget(close);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_integrity);
    layout->addLayout(filters);
    layout->addWidget(split, 1);
    layout->addWidget(m_problem);
    layout->addWidget(m_pending);
    layout->addLayout(buttons);

    connect(&m_records, &Records::pendingChanged, this, &JournalWindow::showPending);
    connect(&m_records, &Records::recorded, this, &JournalWindow::onRecorded);
    connect(&m_records, &Records::verified, this, &JournalWindow::showIntegrity);
    // pendingChanged tells only of later changes, so the count at opening is asked for directly.
    showPending(m_records.pendingCount());
    m_model->refresh();
    m_records.verifyInBackground();
    resize(1120, 680);
}

// Reads the edits into a new filter and hands it to the model only when both dates are readable.
// On the first bad date it says so, puts the focus there and returns false, leaving the table and
// its old filter as they were.
bool JournalWindow::applyFilter() {
    RecordFilter filter;
    filter.serial = m_serial->text().trimmed();
    filter.kind = m_kind->currentData().toString();
    // The table lets one loop read both dates; into points at the member of filter to be set.
    // endOfDay is true only for the upper bound, so that a date without a time there includes that
    // whole day.
    const struct {
        QLineEdit *edit;
        const char *name;
        bool endOfDay;
        std::optional<QDateTime> *into;
    } dates[] = {{m_since, "с", false, &filter.since}, {m_until, "по", true, &filter.until}};
    for (const auto &date : dates) {
        // An empty edit leaves its bound unset, so the period is open on that side.
        const QString text = date.edit->text().trimmed();
        if (text.isEmpty())
            continue;
        *date.into = parseRecordDate(text, date.endOfDay);
        if (!*date.into) {
            // Both values go into one arg() call, which replaces them in a single pass; a "%1"
            // typed into the date is shown as typed.
            ShowMessage(QStringLiteral("Дата «%1» не читается: «%2». Нужна дата ГГГГ-ММ-ДД "
                                       "или дата и время ГГГГ-ММ-ДДTчч:мм[:сс].")
                                .arg(QString::fromUtf8(date.name), text));
            date.edit->setFocus();
            return false;
        }
    }
    // New conditions drop the remembered event. This comes before setFilter, because rows inserted
    // from then on run reselect, which would otherwise select the old event again.
    m_selected = QUuid();
    m_model->setFilter(filter);
    return true;
}

// Reads again with the filter last applied; conditions typed but not applied are not taken.
// m_selected is kept, unlike in applyFilter, so the selection can return.
void JournalWindow::refresh() {
    m_model->refresh();
}

void JournalWindow::onRecorded() {
    // A view scrolled down stays where it is; "Обновить" brings the new one.
    if (m_table->verticalScrollBar()->value() == 0)
        m_model->refresh();
}

// After a refresh the event that was selected is selected again once its
// page is in.
void JournalWindow::reselect() {
    // Runs at each insertion of rows. With a valid current index the event has been found already,
    // or the user has picked another meanwhile, and that choice must not be overridden.
    if (m_selected.isNull() || m_table->currentIndex().isValid())
        return;
    // Looks only through the rows loaded so far. When the event is not among them m_selected stays
    // set, and the next page is searched in turn.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_model->eventAt(row).id == m_selected) {
            // This makes the selection model emit currentRowChanged, and so showDetails fills the
            // panes again.
            m_table->setCurrentIndex(m_model->index(row, 0));
            return;
        }
    }
}

// Fills both lower panes for a row, or empties them for a negative one. The negative case returns
// before m_selected is touched: the reset that begins a refresh passes -1, and the id must survive
// it for reselect.
void JournalWindow::showDetails(int row) {
    m_configurations->setRowCount(0);
    if (row < 0) {
        m_details->clear();
        return;
    }
    const RecordEvent &e = m_model->eventAt(row);
    m_selected = e.id;
    m_details->setPlainText(fieldsText(e));
    // The comparison's window and device sides carry the configuration before and after here,
    // matching the headers "До" and "После".
    const QList<ComparisonRow> rows = compareProfiles(e.before, e.after, systemDecimalSeparator());
    m_configurations->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        const ComparisonRow &c = rows.at(r);
        const QStringList cells{c.differs ? QStringLiteral("≠ ") + c.field : c.field, c.window,
                                c.device};
        for (int col = 0; col < cells.size(); ++col) {
            auto *item = new QTableWidgetItem(cells.at(col));
            // The whole row is marked, by bold type and background; together with the "≠ " in the
            // first cell, the difference does not depend on colour alone.
            if (c.differs) {
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
                item->setBackground(QColor(255, 236, 179));
            }
            // The table takes ownership of the item, and setRowCount(0) at the next call deletes
            // it.
            m_configurations->setItem(r, col, item);
        }
    }
}

void JournalWindow::showProblem() {
    QString text = m_model->problem();
    // The addition appears only when the journal is shared and yet the rows are not from the
    // server. With a journal kept on this computer alone it would say nothing new.
    if (!text.isEmpty() && m_records.isShared() && !m_model->fromServer())
        text += QStringLiteral("; показаны события только этого компьютера");
    m_problem->setText(text);
    m_problem->setVisible(!text.isEmpty());
}

// Takes the report of each verification, at opening and after "Обновить". An intact journal hides
// the label, which also removes a warning left by an earlier report.
void JournalWindow::showIntegrity(const JournalVerification &report) {
    m_verified = true;
    if (report.intact) {
        m_integrity->hide();
        return;
    }
    // Tested before the problems, so that a journal that could not be read is reported as not
    // checked and not as broken.
    if (!report.unreadable.isEmpty()) {
        m_integrity->setText(QStringLiteral("Журнал не проверен: %1").arg(report.unreadable));
        m_integrity->show();
        return;
    }
    // value(0) gives an empty string for an empty list, where at(0) would be out of range. Only
    // the first problem is quoted; the number added counts it too, so three problems show the
    // first and "(нарушений: 3)".
    QString text = QStringLiteral("Журнал нарушен: %1").arg(report.problems.value(0));
    if (report.problems.size() > 1)
        text += QStringLiteral(" (нарушений: %1)").arg(report.problems.size());
    text += QStringLiteral(". Подробно: vilan8-cli records --verify");
    m_integrity->setText(text);
    m_integrity->show();
}

void JournalWindow::showPending(int count) {
    m_pending->setText(Records::pendingText(count));
    m_pending->setVisible(count > 0);
}

// Writes every event that fits the filter, including those the table has not loaded yet. A
// cancelled file dialog ends it without a message.
void JournalWindow::exportCsv() {
    const QString path = Dialogs::current().saveFileName(
            QStringLiteral("Экспорт журнала в CSV"), QStringLiteral("vilan8-journal.csv"),
            QStringLiteral("Файл CSV (*.csv)"), QStringLiteral("csv"));
    if (path.isEmpty())
        return;
    // With a server that does not answer this waits for its time-out.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // The filter is the model's, so the file follows what the table shows and not conditions typed
    // but not yet applied.
    const RecordPage all = m_records.listAll(m_model->filter());
    // Restored before any message, which would otherwise appear under the wait cursor. Override
    // cursors are stacked, so each one set needs exactly one restore, on every path.
    QGuiApplication::restoreOverrideCursor();
    const QString shown = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    // Returns before saving, so a file already at that path is left untouched.
    if (all.failed) {
        ShowMessage(QStringLiteral("Журнал не выгружен в %1: %2").arg(shown, all.problem));
        return;
    }
    QString reason;
    if (!saveWholeFile(path, recordsCsv(all.events), &reason)) {
        ShowMessage(QStringLiteral("Не удалось сохранить %1: %2").arg(shown, reason));
        return;
    }
    // A problem without failed means that events were read, but only this computer's. The file is
    // already written by now, and the message tells how many events it holds and why the rest are
    // absent.
    if (!all.problem.isEmpty())
        ShowMessage(QStringLiteral("В %1 записаны события только этого компьютера (%2): %3")
                            .arg(shown)
                            .arg(all.events.size())
                            .arg(all.problem));
}
