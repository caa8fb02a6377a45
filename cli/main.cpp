// vilan8-cli: the configurator's operations from the command line, for
// scripts and test benches. No widgets, no display.
#include "cli/checkrun.h"
#include "cli/recordscommand.h"
#include "cli/unitrun.h"
#include "device/exchangelog.h"
#include "device/profile.h"
#include "journal/recordevent.h"
#include "platform/escapes.h"
#include "platform/hookcommand.h"
#include "platform/numbers.h"
#include "platform/portname.h"
#include "session/session.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTranslator>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char *const kUsage = R"usage(Использование: vilan8-cli [параметры] КОМАНДА ...

Настраивает преобразователь Вилан-8 без окна: для скриптов и испытательных
стендов. Обмен идёт так же, как в окне конфигуратора: одна команда за раз,
ответ через 500 мс (3000 мс у команд калибровки). Результат выводится в
стандартный вывод, ошибки - одной строкой в стандартный поток ошибок.

Команды:
  read [--json]                  вывести конфигурацию прибора; с --json в
                                 виде профиля (JSON), который принимает write
  write ПРОФИЛЬ [--verify]       записать профиль в прибор; с --verify затем
                                 считать конфигурацию и сравнить с записанной
  temperature [--watch СЕКУНДЫ]  вывести измеренную температуру и температуру
                                 ХСП; с --watch повторять каждые СЕКУНДЫ, по
                                 строке с отметкой времени, до прерывания
                                 (Ctrl+C)
  reset --yes                    восстановить заводские настройки прибора
                                 (без --yes не выполняется)
  check --serial НОМЕР [...]     проверка точности: одна таблица (до или
                                 после регулировки), см. ниже
  records [--serial N] [--kind ВИД] [--since ДАТА] [--until ДАТА] [--csv|--json]
                                 вывести журнал: что делали с приборами, когда,
                                 кто и с каким результатом; по строке на
                                 событие, новые первыми; --json - массив
                                 объектов, --csv - таблица CSV (RFC 4180).
                                 ВИД: read, write, calibrate-input,
                                 calibrate-cold-junction, calibrate-output,
                                 reset, check, protocol, journal. ДАТА: ГГГГ-ММ-ДД или дата и
                                 время ISO 8601, местное время, если не указано
                                 смещение; оба конца включаются
  records --sync                 отправить на сервер журнала записи, которые
                                 ждут отправки, и вывести, сколько отправлено
  records --verify               проверить цепочку журнала этого компьютера и,
                                 если задан сервер, сверить файл с сервером и
                                 проверить цепочки сервера; выводит голову
                                 цепочки (номер и хеш) и каждое нарушение
  records --verify-file ФАЙЛ     выдавал ли журнал этот файл как протокол
                                 (по SHA-256 файла) и какой
  records --migrate              обновить схему сервера журнала (--records с
                                 именем владельца схемы)

Параметры:
  --port COMn|УСТРОЙСТВО  порт прибора: COMn как в окне (раздел [Ports]
                          файла настроек, иначе /dev/ttyS<n-1>) или путь к
                          устройству; без --port - порт из файла настроек.
                          Можно указать несколько раз: команда выполняется
                          на всех портах одновременно, каждая строка
                          результата начинается с имени порта, в конце -
                          итог; код завершения - наибольший из кодов портов
  --fast                  быстрый обмен: ответ принимается, как только пришёл
                          его конец строки; 500 мс (3000 мс) - предельное
                          время ожидания ответа
  --gap МС                пауза после ответа перед следующей командой в
                          быстром обмене, мс (по умолчанию 5)
  --settings ФАЙЛ         файл настроек вместо vilan8-configurator.INI рядом
                          с программой (у установленной программы - в
                          ~/.config/vilan8-configurator/); команды его не
                          изменяют
  --log ФАЙЛ              дописывать в ФАЙЛ каждую переданную команду и
                          каждый принятый ответ: время, порт, TX или RX и
                          байты с экранированием (\r, \n, \xHH)
  --version               вывести версию программы
  --serial N              заводской номер прибора на порту (для журнала);
                          только с одним --port
  --records URL           общий журнал на сервере PostgreSQL вместо
                          [Records] Database файла настроек:
                          postgresql://сервер[:порт]/база?user=ИМЯ; пароль -
                          только в ~/.pgpass (PGPASSFILE, файл служб)
  --help, -h              эта справка

Проверка точности (check):
  --serial НОМЕР          заводской номер прибора (обязателен, до 32 символов)
  --phase found|left      таблица: found - до регулировки (по умолчанию),
                          left - после регулировки
  --points СПИСОК         точки проверки, град. С, через запятую, с точкой
                          как десятичным разделителем при любой локали:
                          --points=-100,0,250.5,1000; по умолчанию 0, 25,
                          50, 75 и 100 % рабочего диапазона прибора
  --tolerance ДОПУСК      число с точкой и % (от диапазона) или C (град. С):
                          0.5% (по умолчанию), 2C
  --samples N             показаний "#0" в точке, по одному в 500 мс; берётся
                          среднее (по умолчанию 5); разброс больше половины
                          допуска - "Показания не установились"
  --output                проверять и аналоговый выход: показание прибора,
                          которым измерен выход, В или мА
  --reference-hook КОМАНДА  перед каждой точкой выполнить КОМАНДУ с эталонным
                          значением (с точкой) последним аргументом; проверка
                          продолжается, когда она завершится с кодом 0.
                          КОМАНДА делится на аргументы как в оболочке
                          (пробелы, кавычки ' и ", обратная косая черта), но
                          выполняется без оболочки
  --output-hook КОМАНДА   то же для выхода: первая строка её вывода -
                          показание выхода (число с точкой)
  --settle СЕКУНДЫ        пауза после установки эталона (по умолчанию 0)
  --hook-timeout СЕКУНДЫ  предельное время команды (по умолчанию 60)
  --operator ТЕКСТ        поверитель, --reference ТЕКСТ эталон,
  --conditions ТЕКСТ      условия проверки: для протокола и JSON
  --pdf ФАЙЛ              записать протокол проверки (PDF, A4)
  --json                  вывести таблицу в JSON ("format": "vilan8-check")
Без команд-перехватчиков проверка спрашивает в стандартном потоке ошибок:
установить эталон и нажать Enter, с --output - ввести показание выхода;
стандартный ввод тогда должен быть терминалом. Проверка ведётся на одном
порту. Код завершения: 0 - годен, 5 - не годен.

Профиль - файл JSON, тот же, что выводит read --json:
  "format": "vilan8-configuration", "version": 1,
  "sensor": "TXA (K)", "range": "-200 +1350", "rangeCode": 0 (0..40),
  "workingMin": -200, "workingMax": 1350, "breakLevel": 100 (проценты),
  "coldJunctionCorrection": 0, "compensation": "on" | "off",
  "coldJunctionSensor": "internal" | "external",
  "output": "0-10V" | "0-5mA" | "0-20mA"
Профиль читается из файла или канала (write /dev/stdin) не больше 1 МиБ.
Профиль проверяется целиком до передачи первого байта: формат и версия,
каждый ключ и его тип, соответствие sensor и range коду rangeCode, и те же
проверки, что у кнопки "Записать".

Журнал: каждое чтение и запись конфигурации, калибровка и восстановление
заводских настроек записываются в vilan8-records.sqlite рядом с файлом
настроек, а при заданном сервере журнала затем отправляются туда. Если
сервер недоступен, записи ждут следующей отправки; об этом выводится одна
строка предупреждения, код завершения остаётся кодом работы с прибором.

Код завершения:
  0  выполнено
  1  ошибка прибора: нет ответа, отказ, непригодный ответ, устройство потеряно
  2  неверный вызов или профиль не прошёл проверку (ничего не передано)
  3  считанная конфигурация отличается от записанной (write --verify)
  4  порт не открывается
  5  проверка точности: не годен
  6  журнал (--log) не удалось записать (например, диск заполнен): об
     этом сказано один раз, команда выполняется до конца
  7  records: сервер журнала недоступен (выведены записи этого компьютера)
     или файл журнала не читается
  8  records --verify: журнал нарушен (выведено, где); --verify-file: журнал
     такого файла не выдавал

Пример:
  vilan8-cli --port COM3 read --json > unit.json
  vilan8-cli --port /dev/ttyUSB1 write unit.json --verify
  vilan8-cli --fast --port COM3 --port COM4 --port COM5 write unit.json --verify
  vilan8-cli --port COM3 check --serial 12345 --points=0,500,1000 \
      --reference-hook "calibrator --set" --pdf protocol.pdf
  vilan8-cli records --serial 1234 --since 2026-01-01 --csv > unit-1234.csv
)usage";

int stopPipe[2] = {-1, -1};

void requestStop(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &byte, 1);
}

// Ctrl+C and SIGTERM reach the event loop through a pipe.
bool installStopHandlers() {
    if (::pipe(stopPipe) != 0)
        return false;
    ::fcntl(stopPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT})
        ::sigaction(signal, &action, nullptr);
    return true;
}

struct Usage {
    QString error; // empty when the call is right
};

// The protocol is laid out with Qt Gui's fonts; on the offscreen platform
// it needs no display.
bool wantsDocument(int argc, char *argv[]) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--pdf" || arg.startsWith("--pdf="))
            return true;
    }
    return false;
}

// "0.5%" (of the span) or "2C".
std::optional<AccuracyCheck::Tolerance> toleranceFrom(const QString &text) {
    AccuracyCheck::Tolerance tolerance;
    QString number = text.trimmed();
    if (number.endsWith(QLatin1Char('%')))
        tolerance.unit = AccuracyCheck::ToleranceUnit::PercentOfSpan;
    else if (number.endsWith(QLatin1Char('C')) || number.endsWith(QLatin1Char('c')))
        tolerance.unit = AccuracyCheck::ToleranceUnit::Degrees;
    else
        return std::nullopt;
    number.chop(1);
    const auto value = tryStrToFloat(number, QLatin1Char('.'));
    if (!value || *value <= 0)
        return std::nullopt;
    tolerance.value = *value;
    return tolerance;
}

std::optional<double> secondsFrom(const QString &text, double low, double high) {
    const auto value = tryStrToFloat(text, QLatin1Char('.'));
    if (!value || *value < low || *value > high)
        return std::nullopt;
    return value;
}

} // namespace

int main(int argc, char *argv[]) {
    std::unique_ptr<QCoreApplication> application;
    if (wantsDocument(argc, argv)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        application = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication &app = *application;
    QTextStream out(stdout);
    QTextStream err(stderr);

    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTranslator);

    auto usageError = [&err](const QString &text) {
        err << "vilan8-cli: " << text << Qt::endl << "Справка: vilan8-cli --help" << Qt::endl;
        return int(ExitUsage);
    };

    QCommandLineParser parser;
    const QCommandLineOption portOption(QStringLiteral("port"), QString(), QStringLiteral("port"));
    const QCommandLineOption settingsOption(QStringLiteral("settings"), QString(),
                                            QStringLiteral("file"));
    const QCommandLineOption logOption(QStringLiteral("log"), QString(), QStringLiteral("file"));
    const QCommandLineOption jsonOption(QStringLiteral("json"));
    const QCommandLineOption verifyOption(QStringLiteral("verify"));
    const QCommandLineOption watchOption(QStringLiteral("watch"), QString(),
                                         QStringLiteral("seconds"));
    const QCommandLineOption yesOption(QStringLiteral("yes"));
    const QCommandLineOption fastOption(QStringLiteral("fast"));
    const QCommandLineOption gapOption(QStringLiteral("gap"), QString(), QStringLiteral("ms"));
    const QCommandLineOption serialOption(QStringLiteral("serial"), QString(),
                                          QStringLiteral("number"));
    const QCommandLineOption recordsOption(QStringLiteral("records"), QString(),
                                           QStringLiteral("url"));
    const QCommandLineOption kindOption(QStringLiteral("kind"), QString(), QStringLiteral("kind"));
    const QCommandLineOption sinceOption(QStringLiteral("since"), QString(),
                                         QStringLiteral("date"));
    const QCommandLineOption untilOption(QStringLiteral("until"), QString(),
                                         QStringLiteral("date"));
    const QCommandLineOption csvOption(QStringLiteral("csv"));
    const QCommandLineOption syncOption(QStringLiteral("sync"));
    const QCommandLineOption verifyFileOption(QStringLiteral("verify-file"), QString(),
                                              QStringLiteral("file"));
    const QCommandLineOption migrateOption(QStringLiteral("migrate"));
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption versionOption(QStringLiteral("version"));
    parser.addOptions({portOption, settingsOption, logOption, jsonOption, verifyOption, watchOption,
                       yesOption, fastOption, gapOption, recordsOption, kindOption, sinceOption,
                       untilOption, csvOption, syncOption, verifyFileOption, migrateOption,
                       helpOption, versionOption});
    // check; --serial is the check's, the record's and the unit's
    const QStringList checkValues{
            "serial",         "phase",       "points",    "tolerance",    "samples",
            "reference-hook", "output-hook", "settle",    "hook-timeout", "pdf",
            "operator",       "reference",   "conditions"};
    for (const QString &name : checkValues)
        parser.addOption(QCommandLineOption(name, QString(), QStringLiteral("value")));
    parser.addOption(QCommandLineOption(QStringLiteral("output")));
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(helpOption)) {
        out << QString::fromUtf8(kUsage);
        return ExitDone;
    }
    if (parser.isSet(versionOption)) {
        out << "vilan8-cli " << VILAN8_VERSION << Qt::endl;
        return ExitDone;
    }

    const QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return usageError(
                QStringLiteral("не указана команда (read, write, temperature, reset, check, "
                               "records)"));
    const QString command = args.first();

    Request request;
    const bool listing = command == QLatin1String("records");
    QStringList allowed; // options that belong to the command
    int positional = 1;
    if (command == QLatin1String("read")) {
        request.command = Request::Command::Read;
        allowed = {QStringLiteral("json")};
    } else if (command == QLatin1String("write")) {
        request.command = Request::Command::Write;
        allowed = {QStringLiteral("verify")};
        positional = 2;
    } else if (command == QLatin1String("temperature")) {
        request.command = Request::Command::Temperature;
        allowed = {QStringLiteral("watch")};
    } else if (command == QLatin1String("reset")) {
        request.command = Request::Command::Reset;
        allowed = {QStringLiteral("yes")};
    } else if (command == QLatin1String("check")) {
        allowed = checkValues + QStringList{QStringLiteral("output"), QStringLiteral("json")};
    } else if (command == QLatin1String("records")) {
        allowed = {
                QStringLiteral("json"),   QStringLiteral("csv"),         QStringLiteral("kind"),
                QStringLiteral("since"),  QStringLiteral("until"),       QStringLiteral("sync"),
                QStringLiteral("verify"), QStringLiteral("verify-file"), QStringLiteral("migrate")};
    } else {
        return usageError(QStringLiteral("неизвестная команда «%1»").arg(command));
    }
    const bool isCheck = command == QLatin1String("check");
    QStringList checkOnly = checkValues;
    checkOnly.removeAll(QStringLiteral("serial"));
    for (const QString &name :
         checkOnly + QStringList{"json", "verify", "watch", "yes", "output", "csv", "kind", "since",
                                 "until", "sync", "verify-file", "migrate"}) {
        if (parser.isSet(name) && !allowed.contains(name))
            return usageError(QStringLiteral("--%1 не относится к команде %2").arg(name, command));
    }
    if (request.command == Request::Command::Write && args.size() < 2)
        return usageError(QStringLiteral("write: не указан файл профиля"));
    if (args.size() > positional)
        return usageError(
                QStringLiteral("%1: лишний аргумент «%2»").arg(command, args.at(positional)));
    if (request.command == Request::Command::Reset && !parser.isSet(yesOption))
        return usageError(QStringLiteral("reset восстанавливает заводские настройки прибора, "
                                         "стирая его конфигурацию; подтвердите: reset --yes"));
    request.json = parser.isSet(jsonOption);
    request.verify = parser.isSet(verifyOption);
    if (parser.isSet(watchOption)) {
        const auto seconds = tryStrToFloat(parser.value(watchOption), QLatin1Char('.'));
        if (!seconds || *seconds <= 0 || *seconds > 86400)
            return usageError(QStringLiteral("--watch: «%1» - не число секунд от 0 до 86400")
                                      .arg(parser.value(watchOption)));
        request.watchSeconds = *seconds;
    }
    if (parser.isSet(fastOption))
        request.pacing = Pacing::Fast;
    if (parser.isSet(gapOption)) {
        const auto gap = tryStrToInt(parser.value(gapOption));
        if (!gap || *gap < 0 || *gap > 1000)
            return usageError(QStringLiteral("--gap: «%1» - не число миллисекунд от 0 до 1000")
                                      .arg(parser.value(gapOption)));
        request.quietGapMs = *gap;
    }
    const QStringList givenPorts = parser.values(portOption);
    for (qsizetype i = 0; i < givenPorts.size(); ++i) {
        if (const QString fault = deviceNameFault(givenPorts.at(i)); !fault.isEmpty())
            return usageError(
                    QStringLiteral("--port «%1»: %2").arg(escapedText(givenPorts.at(i)), fault));
        if (givenPorts.indexOf(givenPorts.at(i)) != i)
            return usageError(QStringLiteral("порт %1 указан дважды").arg(givenPorts.at(i)));
    }

    CheckRequest check;
    if (isCheck) {
        for (const QString &name : checkValues) {
            if (parser.values(name).size() > 1)
                return usageError(QStringLiteral("--%1 указан дважды").arg(name));
        }
        if (givenPorts.size() > 1)
            return usageError(QStringLiteral("check: проверка ведётся на одном порту за раз "
                                             "(эталон один); укажите один --port"));
        check.header.serialNumber = parser.value(QStringLiteral("serial")).trimmed();
        if (check.header.serialNumber.isEmpty())
            return usageError(QStringLiteral("check: не указан заводской номер (--serial)"));
        check.header.verifier = parser.value(QStringLiteral("operator"));
        check.header.reference = parser.value(QStringLiteral("reference"));
        check.header.conditions = parser.value(QStringLiteral("conditions"));
        const QString phase = parser.value(QStringLiteral("phase"));
        if (phase == QLatin1String("left"))
            check.phase = AccuracyCheck::Phase::AsLeft;
        else if (!phase.isEmpty() && phase != QLatin1String("found"))
            return usageError(
                    QStringLiteral("--phase: «%1» - ожидается found или left").arg(phase));
        if (parser.isSet(QStringLiteral("points"))) {
            QList<double> references;
            const QStringList items =
                    parser.value(QStringLiteral("points")).split(QLatin1Char(','));
            for (const QString &item : items) {
                const auto value = tryStrToFloat(item, QLatin1Char('.'));
                if (!value)
                    return usageError(QStringLiteral("--points: «%1» - не число (десятичный "
                                                     "разделитель - точка)")
                                              .arg(item));
                references.append(*value);
            }
            check.references = references;
        }
        if (parser.isSet(QStringLiteral("tolerance"))) {
            const auto tolerance = toleranceFrom(parser.value(QStringLiteral("tolerance")));
            if (!tolerance)
                return usageError(QStringLiteral("--tolerance: «%1» - ожидается число с точкой "
                                                 "и % или C: 0.5%, 2C")
                                          .arg(parser.value(QStringLiteral("tolerance"))));
            check.tolerance = *tolerance;
        }
        if (parser.isSet(QStringLiteral("samples"))) {
            const auto samples = tryStrToInt(parser.value(QStringLiteral("samples")));
            if (!samples || *samples < 1 || *samples > AccuracyCheck::MaxSamples)
                return usageError(QStringLiteral("--samples: «%1» - ожидается число от 1 до %2")
                                          .arg(parser.value(QStringLiteral("samples")))
                                          .arg(AccuracyCheck::MaxSamples));
            check.samples = *samples;
        }
        check.output = parser.isSet(QStringLiteral("output"));
        for (const QString &name :
             {QStringLiteral("reference-hook"), QStringLiteral("output-hook")}) {
            if (!parser.isSet(name))
                continue;
            const HookCommand::Split split = HookCommand::split(parser.value(name));
            if (!split.error.isEmpty())
                return usageError(QStringLiteral("--%1: %2").arg(name, split.error));
        }
        check.referenceHook = parser.value(QStringLiteral("reference-hook"));
        check.outputHook = parser.value(QStringLiteral("output-hook"));
        if (!check.outputHook.isEmpty() && !check.output)
            return usageError(QStringLiteral("--output-hook без --output: выход не проверяется"));
        if (parser.isSet(QStringLiteral("settle"))) {
            const auto settle = secondsFrom(parser.value(QStringLiteral("settle")), 0, 3600);
            if (!settle)
                return usageError(QStringLiteral("--settle: «%1» - не число секунд от 0 до 3600")
                                          .arg(parser.value(QStringLiteral("settle"))));
            check.settleMs = int(*settle * 1000);
        }
        if (parser.isSet(QStringLiteral("hook-timeout"))) {
            const auto timeout =
                    secondsFrom(parser.value(QStringLiteral("hook-timeout")), 0.001, 86400);
            if (!timeout)
                return usageError(
                        QStringLiteral("--hook-timeout: «%1» - не число секунд от 0 до 86400")
                                .arg(parser.value(QStringLiteral("hook-timeout"))));
            check.hookTimeoutMs = qMax(1, int(*timeout * 1000));
        }
        // The engineer answers at the terminal for whatever no hook does.
        if ((check.referenceHook.isEmpty() || (check.output && check.outputHook.isEmpty())) &&
            !::isatty(STDIN_FILENO))
            return usageError(QStringLiteral(
                    "check: стандартный ввод - не терминал, отвечать некому; без оператора "
                    "укажите --reference-hook (и --output-hook с --output)"));
        check.pdf = parser.value(QStringLiteral("pdf"));
        if (parser.isSet(QStringLiteral("pdf"))) {
            const QFileInfo pdf(check.pdf);
            const QFileInfo folder(pdf.absolutePath());
            if (check.pdf.isEmpty() || pdf.isDir() || !folder.isDir() || !folder.isWritable())
                return usageError(QStringLiteral("--pdf: файл %1 не создать: папка %2 "
                                                 "недоступна для записи")
                                          .arg(check.pdf, folder.filePath()));
        }
        check.json = parser.isSet(jsonOption);
        check.pacing = request.pacing;
        check.quietGapMs = request.quietGapMs;
    }
    const QString recordsAddress = parser.value(recordsOption);
    if (parser.isSet(recordsOption)) {
        QString error;
        if (!RecordsAddress::parse(recordsAddress, &error))
            return usageError(QStringLiteral("--records: ") + error);
    }
    const QString serial = parser.value(serialOption).trimmed();
    if (parser.isSet(serialOption)) {
        if (serial.isEmpty())
            return usageError(QStringLiteral("--serial: пустой заводской номер"));
        if (const auto problem = serialNumberProblem(serial))
            return usageError(QStringLiteral("--serial: %1").arg(*problem));
    }
    if (parser.isSet(serialOption) && givenPorts.size() > 1 && !listing)
        return usageError(
                QStringLiteral("--serial относится к одному прибору: укажите один --port"));

    RecordsRequest recordsRequest;
    if (listing) {
        if (!givenPorts.isEmpty())
            return usageError(QStringLiteral("--port не относится к команде records"));
        recordsRequest.filter.serial = serial;
        if (parser.isSet(kindOption)) {
            recordsRequest.filter.kind = parser.value(kindOption);
            if (!RecordKind::all().contains(recordsRequest.filter.kind))
                return usageError(QStringLiteral("--kind: «%1» - не вид события (%2)")
                                          .arg(recordsRequest.filter.kind,
                                               RecordKind::all().join(QStringLiteral(", "))));
        }
        for (const auto &[option, endOfDay] :
             {std::pair{&sinceOption, false}, std::pair{&untilOption, true}}) {
            if (!parser.isSet(*option))
                continue;
            const auto date = parseRecordDate(parser.value(*option), endOfDay);
            if (!date)
                return usageError(
                        QStringLiteral("--%1: «%2» - не дата (ГГГГ-ММ-ДД или дата и время "
                                       "ISO 8601)")
                                .arg(option->names().first(), parser.value(*option)));
            (endOfDay ? recordsRequest.filter.until : recordsRequest.filter.since) = date;
        }
        if (parser.isSet(csvOption) && parser.isSet(jsonOption))
            return usageError(QStringLiteral("records: --csv и --json вместе не указываются"));
        recordsRequest.format = parser.isSet(csvOption)    ? RecordsRequest::Format::Csv
                                : parser.isSet(jsonOption) ? RecordsRequest::Format::Json
                                                           : RecordsRequest::Format::Lines;
        // One action at a time; only a listing takes conditions and formats.
        const QList<std::pair<const QCommandLineOption *, RecordsRequest::Action>> actions{
                {&syncOption, RecordsRequest::Action::Sync},
                {&verifyOption, RecordsRequest::Action::Verify},
                {&verifyFileOption, RecordsRequest::Action::VerifyFile},
                {&migrateOption, RecordsRequest::Action::Migrate}};
        QStringList given;
        for (const auto &[option, action] : actions) {
            if (parser.isSet(*option)) {
                given.append(QStringLiteral("--") + option->names().first());
                recordsRequest.action = action;
            }
        }
        if (given.size() > 1)
            return usageError(QStringLiteral("records: %1 вместе не указываются")
                                      .arg(given.join(QStringLiteral(" и "))));
        if (!given.isEmpty() &&
            (parser.isSet(serialOption) || parser.isSet(kindOption) || parser.isSet(sinceOption) ||
             parser.isSet(untilOption) || parser.isSet(csvOption) || parser.isSet(jsonOption)))
            return usageError(QStringLiteral("records %1 не принимает условий и форматов")
                                      .arg(given.first()));
        if (recordsRequest.action == RecordsRequest::Action::VerifyFile) {
            recordsRequest.file = parser.value(verifyFileOption);
            if (recordsRequest.file.isEmpty())
                return usageError(QStringLiteral("--verify-file: не указан файл"));
        }
    }

    if (request.command == Request::Command::Write) {
        const QString path = args.at(1);
        const FileContent content = Profile::readFile(path);
        if (!content.bytes)
            return usageError(
                    QStringLiteral("профиль %1 не читается: %2").arg(path, content.error));
        const Profile::Loaded loaded = Profile::fromJson(*content.bytes);
        if (!loaded.configuration) {
            err << "vilan8-cli: " << path << ": "
                << QString(loaded.error).replace(QLatin1Char('\n'), QLatin1Char(' ')) << Qt::endl;
            return ExitUsage;
        }
        request.profile = *loaded.configuration;
    }

    // The port and its line settings, as the window would take them: one
    // session a port, each reading the same settings file.
    const QString settingsOverride = parser.value(settingsOption);
    if (parser.isSet(settingsOption) && settingsOverride.isEmpty())
        return usageError(QStringLiteral("файл настроек %1 не найден").arg(settingsOverride));
    // Every port records into the first one's record.
    Session *recording = nullptr;
    auto newSession = [&](Session::Loaded *loaded) {
        auto session = std::make_unique<Session>(Session::Role::CommandLine);
        session->setSettingsFileOverride(settingsOverride);
        session->setRecordsAddressOverride(recordsAddress);
        if (recording) {
            session->shareRecords(*recording);
        } else {
            QObject::connect(
                    &session->records(), &Records::problem, &app,
                    [&err](const QString &text) { err << "vilan8-cli: " << text << Qt::endl; });
        }
        *loaded = session->load();
        return session;
    };
    Session::Loaded loaded;
    std::unique_ptr<Session> first = newSession(&loaded);
    recording = first.get();
    const QString settingsFile = first->settingsFile();
    if (parser.isSet(settingsOption) && !loaded.found)
        return usageError(QStringLiteral("файл настроек %1 не найден").arg(settingsFile));
    if (!loaded.error.isEmpty())
        return usageError(
                QStringLiteral("файл настроек %1 не читается: %2").arg(settingsFile, loaded.error));
    Records &records = first->records();
    if (listing)
        return runRecords(recordsRequest, records, out, err);
    // Events that waited go now, while the transducer works.
    records.sync();
    // Without --port, the port of the settings file, as the window takes it.
    const QStringList ports = givenPorts.isEmpty() ? QStringList{QString()} : givenPorts;

    ExchangeLog log;
    if (parser.isSet(logOption)) {
        QString reason;
        if (!log.openFile(parser.value(logOption), &reason))
            return usageError(QStringLiteral("журнал %1 не открывается: %2")
                                      .arg(parser.value(logOption), reason));
    }
    if (!installStopHandlers())
        return usageError(QStringLiteral("не удалось установить обработчик прерывания"));
    QSocketNotifier stopNotifier(stopPipe[0], QSocketNotifier::Read);

    if (isCheck) {
        if (!ports.first().isEmpty())
            first->usePort(ports.first(), QStringLiteral("--port"));
        CheckRun run(check, first.release(), out, err);
        if (parser.isSet(logOption)) {
            log.attach(run.engine());
            const QString logPath = parser.value(logOption);
            QObject::connect(&log, &ExchangeLog::fileWriteFailed, &app,
                             [&run, logPath](const QString &, const QString &reason) {
                                 run.logNotWritten(QStringLiteral("журнал %1 не записывается: %2")
                                                           .arg(logPath, reason));
                             });
        }
        QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&run] {
            char byte;
            [[maybe_unused]] const ssize_t n = ::read(stopPipe[0], &byte, 1);
            run.interrupt();
        });
        QObject::connect(&run, &CheckRun::finished, &app,
                         [](int status) { QCoreApplication::exit(status); });
        QMetaObject::invokeMethod(&run, &CheckRun::start, Qt::QueuedConnection);
        return QCoreApplication::exec();
    }

    // One engine a port, all in this one event loop.
    const bool several = ports.size() > 1;
    std::vector<std::unique_ptr<UnitRun>> runs;
    for (const QString &name : ports) {
        std::unique_ptr<Session> session = first ? std::move(first) : newSession(&loaded);
        if (!name.isEmpty())
            session->usePort(name, QStringLiteral("--port"));
        if (!serial.isEmpty())
            session->setSerialNumber(serial);
        runs.push_back(
                std::make_unique<UnitRun>(request, session.release(), out, err,
                                          several ? name + QStringLiteral(": ") : QString()));
    }

    if (parser.isSet(logOption)) {
        for (const auto &run : runs)
            log.attach(run->engine());
        const QString logPath = parser.value(logOption);
        QObject::connect(&log, &ExchangeLog::fileWriteFailed, &app,
                         [&runs, logPath](const QString &port, const QString &reason) {
                             for (const auto &run : runs) {
                                 if (run->engine().port().port() == port)
                                     run->logNotWritten(
                                             QStringLiteral("журнал %1 не записывается: %2")
                                                     .arg(logPath, reason));
                             }
                         });
    }
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&runs] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(stopPipe[0], &byte, 1);
        for (const auto &run : runs)
            run->interrupt();
    });

    // The exit status is the highest of the units'.
    int remaining = int(runs.size());
    int worst = ExitDone;
    int failed = 0;
    for (const auto &run : runs) {
        QObject::connect(run.get(), &UnitRun::finished, &app, [&, several](int status) {
            worst = qMax(worst, status);
            if (status != ExitDone)
                ++failed;
            if (--remaining > 0)
                return;
            if (several)
                out << QStringLiteral("Итого: выполнено %1, с ошибкой %2")
                                .arg(int(runs.size()) - failed)
                                .arg(failed)
                    << Qt::endl;
            // The transducer's work is done whatever the server does: one
            // line about what still waits, the exit status as it is.
            records.sync();
            records.waitForSync();
            const int waiting = records.isShared() ? records.pendingOfOwn() : 0;
            if (waiting > 0) {
                const QString reason = records.lastOutcome().message;
                err << "vilan8-cli: "
                    << QStringLiteral("журнал: записей ждут отправки на сервер: %1").arg(waiting)
                    << (reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason))
                    << Qt::endl;
            }
            QCoreApplication::exit(worst);
        });
        QMetaObject::invokeMethod(run.get(), &UnitRun::start, Qt::QueuedConnection);
    }
    return QCoreApplication::exec();
}
