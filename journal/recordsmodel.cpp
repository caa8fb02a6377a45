/*
 * Feeds a table view with journal events page by page, without the view waiting for a page to
 * arrive. request() asks Records for the page after the last row held and keeps its number in
 * m_request; the answer comes back through the pageFetched signal to onPage(), which appends the
 * rows and lets the view ask again. Zero in m_request means nothing is awaited, so this one number
 * serves as the loading flag, as the bar against a second fetch and as the test for answers to a
 * listing since thrown away.
 */
#include "journal/recordsmodel.h"

#include "journal/records.h"

RecordsModel::RecordsModel(Records &records, QObject *parent)
    : QAbstractTableModel(parent), m_records(records) {
    connect(&records, &Records::pageFetched, this, &RecordsModel::onPage);
}

void RecordsModel::setFilter(const RecordFilter &filter) {
    m_filter = filter;
    refresh();
}

void RecordsModel::refresh() {
    beginResetModel();
    m_events.clear();
    m_complete = false;
    m_request = 0; // a page still on its way belongs to the old listing
    endResetModel();
    request();
}

int RecordsModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_events.size());
}

int RecordsModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RecordsModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_events.size())
        return QVariant();
    const RecordEvent &e = m_events.at(index.row());
    // The waiting-file tip is tested before the plain message tip: for such an event the tip of
    // each column says where it came from, and in the message column the full message follows on a
    // new line.
    if (role == Qt::ToolTipRole && e.cameThroughWaiting())
        return QStringLiteral("Из файла ожидающих событий: ") + waitingText(e) +
               (index.column() == Message ? QStringLiteral("\n") + e.message : QString());
    if (role == Qt::ToolTipRole && index.column() == Message)
        return e.message;
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case Time:
        return recordLocalTimeText(e.time);
    case Kind:
        return e.kind;
    case Result:
        return e.result;
    case Serial:
        return e.serial;
    case Port:
        return e.port;
    case Bench:
        return e.bench;
    case Operator:
        return e.operatorName;
    case Message:
        // Marked where it is read: the line in that file is anyone's to write.
        return (e.cameThroughWaiting() ? QStringLiteral("[из файла ожидающих событий] ")
                                       : QString()) +
               QString(e.message).replace(QLatin1Char('\n'), QLatin1Char(' '));
    default:
        return QVariant();
    }
}

QVariant RecordsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const QStringList names{QStringLiteral("Время"),     QStringLiteral("Событие"),
                                   QStringLiteral("Результат"), QStringLiteral("Заводской номер"),
                                   QStringLiteral("Порт"),      QStringLiteral("Стенд"),
                                   QStringLiteral("Оператор"),  QStringLiteral("Сообщение")};
    return section >= 0 && section < names.size() ? QVariant(names.at(section)) : QVariant();
}

bool RecordsModel::canFetchMore(const QModelIndex &parent) const {
    return !parent.isValid() && !m_complete && m_request == 0;
}

void RecordsModel::fetchMore(const QModelIndex &parent) {
    if (canFetchMore(parent))
        request();
}

void RecordsModel::request() {
    std::optional<RecordStore::Cursor> after;
    // With rows present the next page starts after the last one; with none, as after refresh(),
    // the cursor stays unset and the first page is asked for.
    if (!m_events.isEmpty())
        after = RecordStore::cursorOf(m_events.last());
    const bool was = loading();
    m_request = m_records.fetchPage(m_filter, after, m_pageSize);
    if (!was)
        emit loadingChanged(true);
}

void RecordsModel::onPage(int request, const RecordPage &page) {
    if (request != m_request)
        return;
    m_complete = !page.more;
    // With 50 rows held and 50 more arriving, the rows announced are 50 to 99. An empty page
    // announces none, since its last index would come before its first.
    if (!page.events.isEmpty()) {
        // Still awaited while the rows go in: a view asking for more from
        // their signals would ask for these again.
        beginInsertRows(QModelIndex(), int(m_events.size()),
                        int(m_events.size() + page.events.size()) - 1);
        m_events += page.events;
        endInsertRows();
    }
    m_request = 0;
    m_fromServer = page.fromServer;
    if (page.problem != m_problem) {
        m_problem = page.problem;
        emit problemChanged(m_problem);
    }
    emit loadingChanged(false);
}
