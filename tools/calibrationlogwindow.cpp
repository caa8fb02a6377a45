/*
 * Builds a dialog that shows a calibration record file as a read-only table, with a note above it
 * and buttons below. The constructor does all the work: it reads the file once, fills the table,
 * words the note from the outcome and sizes the dialog to the columns. Lines added to the file
 * afterwards show only in a new dialog.
 */
#include "tools/calibrationlogwindow.h"

#include "core/calibrationrecord.h"
#include "widgets/dialogs.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

CalibrationLogWindow::CalibrationLogWindow(const QString &path, QWidget *parent)
    : QDialog(parent), m_table(new QTableWidget(this)) {
    setWindowTitle(QStringLiteral("Журнал калибровок"));
    QList<QStringList> rows;
    QString error;
    // A failed read does not end the construction: the table is built from whatever rows holds,
    // and the note reports the error.
    const bool read = CalibrationRecord::read(path, &rows, &error);

    const QStringList &header = CalibrationRecord::header();
    m_table->setObjectName(QStringLiteral("Records"));
    m_table->setAccessibleName(windowTitle());
    m_table->setColumnCount(int(header.size()));
    m_table->setHorizontalHeaderLabels(header);
    m_table->setRowCount(int(rows.size()));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    // With 3 rows, r = 0 takes index 2 and r = 2 takes index 0.
    for (int r = 0; r < rows.size(); ++r) {
        const QStringList &row = rows.at(rows.size() - 1 - r); // newest first
        // Fields beyond the header are dropped; a short row leaves its last cells without items.
        for (int c = 0; c < row.size() && c < header.size(); ++c)
            m_table->setItem(r, c, new QTableWidgetItem(row.at(c)));
    }
    m_table->resizeColumnsToContents();
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Wide enough for every column, so no result is cut off.
    int width = 2 * m_table->frameWidth() + m_table->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < m_table->columnCount(); ++c)
        width += m_table->columnWidth(c);

    const QString shownPath = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    auto *note = new QLabel(this);
    note->setObjectName(QStringLiteral("Note"));
    note->setWordWrap(true);
    note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (!read)
        note->setText(QStringLiteral("Файл %1 не читается: %2").arg(shownPath, error));
    else if (rows.isEmpty())
        note->setText(QStringLiteral("Записей пока нет. Файл: %1").arg(shownPath));
    else
        note->setText(QStringLiteral("Записей: %1. Файл: %2").arg(rows.size()).arg(shownPath));

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *folder =
            buttons->addButton(QStringLiteral("Открыть папку"), QDialogButtonBox::ActionRole);
    QPushButton *close =
            buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    folder->setObjectName(QStringLiteral("OpenFolder"));
    // Without auto-default, Enter in the dialog presses neither button.
    folder->setAutoDefault(false);
    close->setAutoDefault(false);
    folder->setToolTip(QStringLiteral("Открыть папку файла журнала"));
    close->setToolTip(QStringLiteral("Закрыть окно"));
    // The path is captured by value, since the reference ends with the constructor's call and the
    // click comes later.
    connect(folder, &QPushButton::clicked, this, [path] {
        const QString folderPath = QFileInfo(path).absolutePath();
        if (!QFileInfo(folderPath).isDir() ||
            !QDesktopServices::openUrl(QUrl::fromLocalFile(folderPath)))
            ShowMessage(QStringLiteral("Не удалось открыть папку %1")
                                .arg(QDir::toNativeSeparators(folderPath)));
    });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addWidget(m_table);
    layout->addWidget(buttons);
    // A width of 500 gives 524 and is raised to 600; 1000 gives 1024; 1500 gives 1524 and is cut
    // to 1400.
    resize(qBound(600, width + 24, 1400), 360);
}
