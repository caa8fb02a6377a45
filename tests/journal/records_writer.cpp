// Writes events through the core's record, as a bench program does: one
// commit each, then the sending. For the concurrency test.
//
//   records_writer SETTINGS_FILE URL|- COUNT TAG
#include "journal/records.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <QTextStream>

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5)
        return 2;
    const QString url = args.at(2) == QLatin1String("-") ? QString() : args.at(2);
    const int count = args.at(3).toInt();
    const QString tag = args.at(4);

    QTextStream err(stderr);
    Records records;
    QObject::connect(&records, &Records::problem,
                     [&err](const QString &text) { err << text << Qt::endl; });
    records.open(args.at(1), url);
    int failed = 0;
    for (int n = 0; n < count; ++n) {
        RecordEvent e;
        e.id = QUuid::createUuid();
        const QDateTime now = QDateTime::currentDateTime();
        e.time = now.toOffsetFromUtc(now.offsetFromUtc());
        e.bench = QSysInfo::machineHostName();
        e.operatorName = tag;
        e.port = QStringLiteral("COM1");
        e.serial = tag;
        e.kind = RecordKind::Read;
        e.details = {{QStringLiteral("writer"), tag}, {QStringLiteral("n"), n}};
        e.result = RecordResult::Ok;
        if (!records.record(e))
            ++failed;
        QCoreApplication::processEvents();
    }
    // What waits then may be the other writers' of the same file, which
    // they send themselves.
    records.sync(true);
    records.waitForSync();
    const bool sent = !records.isShared() ||
                      records.lastOutcome().problem == RecordSyncOutcome::Problem::None;
    if (!sent)
        err << records.lastOutcome().message << Qt::endl;
    return failed == 0 && sent ? 0 : 1;
}
