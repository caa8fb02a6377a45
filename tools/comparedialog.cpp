/*
 * Shows the window's configuration beside the device's in a read-only table, one row per
 * parameter, with the differing rows marked. The constructor does all the work: it fills the
 * table, counts the differences for the summary, then sizes the table from its finished contents.
 * No configuration is changed here; two of the buttons only end the dialog with their own result
 * code, which tells the caller what was chosen.
 */
#include "tools/comparedialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

CompareDialog::CompareDialog(const QList<ComparisonRow> &rows, QWidget *parent)
    : QDialog(parent), m_table(new QTableWidget(int(rows.size()), 3, this)) {
    setWindowTitle(QStringLiteral("Сравнение с прибором"));
    m_table->setObjectName(QStringLiteral("Comparison"));
    m_table->setHorizontalHeaderLabels(
            {QStringLiteral("Параметр"), QStringLiteral("В окне"), QStringLiteral("В приборе")});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::NoFocus);
    int differing = 0;
    for (int r = 0; r < rows.size(); ++r) {
        const ComparisonRow &row = rows.at(r);
        // The order here must match the header labels: parameter, window, device. The sign marks a
        // difference without relying on colour.
        const QStringList cells{row.differs ? QStringLiteral("≠ ") + row.field : row.field,
                                row.window, row.device};
        for (int c = 0; c < cells.size(); ++c) {
            auto *item = new QTableWidgetItem(cells.at(c));
            if (row.differs) {
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
                item->setBackground(QColor(255, 236, 179));
            }
            m_table->setItem(r, c, item);
        }
        // Counts rows, not cells; an empty list leaves 0 and gets the summary for a match.
        differing += row.differs ? 1 : 0;
    }
    // Must follow the filling, since bold text is wider and the widths are measured from the
    // items.
    m_table->resizeColumnsToContents();
    // Room beside the text, so no value touches the cell's border.
    for (int c = 0; c < m_table->columnCount(); ++c)
        m_table->setColumnWidth(c, m_table->columnWidth(c) + 2 * fontMetrics().averageCharWidth());
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setAccessibleName(windowTitle());

    auto *summary = new QLabel(
            differing == 0
                    ? QStringLiteral("Конфигурация в окне совпадает с прибором.")
                    : QStringLiteral("Различается параметров: %1 (отмечены ≠).").arg(differing),
            this);
    summary->setObjectName(QStringLiteral("Summary"));

    auto *buttons = new QDialogButtonBox(this);
    // Buttons with ActionRole don't close a dialog by themselves, so each gets its own connection
    // below.
    QPushButton *write =
            buttons->addButton(QStringLiteral("Записать в прибор"), QDialogButtonBox::ActionRole);
    QPushButton *take =
            buttons->addButton(QStringLiteral("Взять из прибора"), QDialogButtonBox::ActionRole);
    QPushButton *close =
            buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    write->setObjectName(QStringLiteral("WriteWindowValues"));
    write->setToolTip(QStringLiteral("Записать в прибор конфигурацию из окна"));
    take->setToolTip(QStringLiteral("Поставить в окно конфигурацию прибора"));
    close->setToolTip(QStringLiteral("Закрыть, ничего не меняя"));
    take->setObjectName(QStringLiteral("TakeTransducerValues"));
    // Push buttons in a QDialog are auto-default, so Enter could otherwise trigger the write.
    for (QPushButton *b : {write, take, close})
        b->setAutoDefault(false);
    connect(write, &QPushButton::clicked, this, [this] { done(WriteWindowValues); });
    connect(take, &QPushButton::clicked, this, [this] { done(TakeTransducerValues); });
    // Ends with QDialog::Rejected, the same result as Esc.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(summary);
    layout->addWidget(m_table);
    layout->addWidget(buttons);

    int height = m_table->horizontalHeader()->height() + 4;
    for (int r = 0; r < m_table->rowCount(); ++r)
        height += m_table->rowHeight(r);
    int width = 4;
    for (int c = 0; c < m_table->columnCount(); ++c)
        width += m_table->columnWidth(c);
    // The height covers the header and all rows. Columns totalling 500 give 504 + 40 = 544, so 560
    // applies; 600 gives 644.
    m_table->setMinimumSize(qMax(width + 40, 560), height);
}
