#pragma once

#include "journal/recordfilter.h"
#include "journal/recordsync.h"

#include <QAbstractTableModel>

class Records;

// The journal as a table that fetches itself a page at a time, newest
// first, as a view scrolls (canFetchMore()/fetchMore()). Pages come from
// the record's thread, so a view never waits on the server; with a server
// they hold every bench's events and this bench's still waiting.
class RecordsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        Time,
        Kind,
        Result,
        Serial,
        Port,
        Bench,
        Operator,
        Message,
        ColumnCount
    };
    static constexpr int DefaultPageSize = 50;

    explicit RecordsModel(Records &records, QObject *parent = nullptr);

    // Starts over with the first page.
    void setFilter(const RecordFilter &filter);
    RecordFilter filter() const { return m_filter; }
    void setPageSize(int rows) { m_pageSize = qMax(1, rows); }
    // The first page again (after new events, or a sync).
    void refresh();

    const RecordEvent &eventAt(int row) const { return m_events.at(row); }
    // A page is on its way.
    bool loading() const { return m_request != 0; }
    // Every bench's events (a server answered), or this bench's alone.
    bool fromServer() const { return m_fromServer; }
    // Why the server's events are missing, or the listing failed.
    QString problem() const { return m_problem; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent = QModelIndex()) const override;
    void fetchMore(const QModelIndex &parent = QModelIndex()) override;

signals:
    void loadingChanged(bool loading);
    void problemChanged(const QString &problem);

private:
    void request();
    void onPage(int request, const RecordPage &page);

    Records &m_records;
    RecordFilter m_filter;
    int m_pageSize = DefaultPageSize;
    QList<RecordEvent> m_events;
    bool m_complete = false;
    bool m_fromServer = false;
    QString m_problem;
    int m_request = 0; // the page awaited, 0 when none
};
