#include "cli/recordscommand.h"

#include "cli/unitrun.h"
#include "core/records.h"

namespace {

QString orDash(const QString &text) {
    return text.isEmpty() ? QStringLiteral("-") : text;
}

QString lineOf(const RecordEvent &e) {
    QStringList fields{e.time.toString(Qt::ISODate),
                       e.kind,
                       e.result,
                       e.port,
                       QStringLiteral("№ ") + orDash(e.serial),
                       orDash(e.bench),
                       orDash(e.operatorName)};
    if (!e.message.isEmpty())
        fields.append(QString(e.message).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    return fields.join(QStringLiteral("  "));
}

int sync(Records &records, QTextStream &out, QTextStream &err) {
    if (!records.isShared()) {
        err << "vilan8-cli: сервер журнала не задан ([Records] Database в файле настроек или "
               "--records URL)"
            << Qt::endl
            << "Справка: vilan8-cli --help" << Qt::endl;
        return ExitUsage;
    }
    records.sync(true);
    records.waitForSync();
    const RecordSyncOutcome outcome = records.lastOutcome();
    out << QStringLiteral("Отправлено записей: %1").arg(outcome.sent) << Qt::endl;
    if (outcome.problem != RecordSyncOutcome::Problem::None) {
        err << "vilan8-cli: " << outcome.message
            << QStringLiteral("; ждут отправки: %1").arg(qMax(0, records.pendingCount()))
            << Qt::endl;
        return ExitRecords;
    }
    return ExitDone;
}

} // namespace

int runRecords(const RecordsRequest &request, Records &records, QTextStream &out,
               QTextStream &err) {
    if (request.sync)
        return sync(records, out, err);

    const RecordPage page = records.listAll(request.filter);
    if (page.failed) {
        err << "vilan8-cli: " << page.problem << Qt::endl;
        return ExitRecords;
    }
    switch (request.format) {
    case RecordsRequest::Format::Lines:
        for (const RecordEvent &e : page.events)
            out << lineOf(e) << '\n';
        break;
    case RecordsRequest::Format::Json:
        // One event a line.
        out << '[';
        for (qsizetype i = 0; i < page.events.size(); ++i)
            out << (i == 0 ? "\n" : ",\n") << QString::fromUtf8(page.events.at(i).toJsonLine());
        out << "\n]\n";
        break;
    case RecordsRequest::Format::Csv:
        out << QString::fromUtf8(recordsCsv(page.events));
        break;
    }
    out.flush();
    if (!page.problem.isEmpty()) {
        // What was listed is this bench's alone.
        err << "vilan8-cli: " << page.problem << "; показаны записи только этого компьютера"
            << Qt::endl;
        return ExitRecords;
    }
    return ExitDone;
}
