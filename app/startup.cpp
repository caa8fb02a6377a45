/*
 * Runs the window in stages: answers that need no display come first, then the application object,
 * the remaining arguments, and last the session with its two forms and the event loop. The
 * arguments are walked twice, once raw before Qt sees them and once after Qt has taken out its
 * own; only the second walk can tell an unknown argument from one of Qt's. An early exit returns
 * its own status, otherwise the event loop's result is returned.
 */
#include "app/startup.h"

#include "calibration/tform2.h"
#include "main/tform1.h"
#include "platform/display.h"
#include "platform/process.h"
#include "session/session.h"
#include "widgets/dialogs.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QStyleFactory>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

bool hasStyleArgument(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        // The lengths leave out the terminating zero, so these are prefix tests: -style=fusion
        // matches as well as a separate -style followed by its value.
        if (std::strncmp(argv[i], "-style", 6) == 0 || std::strncmp(argv[i], "--style", 7) == 0)
            return true;
    }
    return false;
}

} // namespace

std::unique_ptr<QApplication> makeApplication(int &argc, char **argv) {
    const bool styleGiven = hasStyleArgument(argc, argv);
    auto app = std::make_unique<QApplication>(argc, argv);
    if (!styleGiven) {
        // create() returns null when the style is not available, and Qt's default then stays.
        // setStyle() takes ownership of the object.
        if (QStyle *style = QStyleFactory::create(QStringLiteral("Windows")))
            QApplication::setStyle(style);
    }
    return app;
}

namespace {

const char *const kUsage = R"usage(Использование: vilan8-configurator [параметры]

Конфигуратор преобразователя Вилан-8: чтение и запись конфигурации,
температура, восстановление заводских настроек и калибровка через
последовательный порт. Открывает окно; нужен графический сеанс (DISPLAY
или WAYLAND_DISPLAY). Без окна те же операции выполняет vilan8-cli.

Параметры:
  --settings ФАЙЛ  файл настроек вместо vilan8-configurator.INI рядом с
                   программой (у установленной программы - в
                   ~/.config/vilan8-configurator/)
  --version        вывести версию программы
  --help, -h       эта справка
Принимаются и параметры Qt, например -style fusion.

Код завершения:
  0  окно закрыто
  1  нет графического сеанса
  2  неверный вызов
)usage";

void printUsageOfWindow(std::FILE *to) {
    std::fputs(kUsage, to);
}

// --help and --version need no display, and QApplication cannot even be
// made without one: they are answered before it exists.
std::optional<int> answerWithoutWindow(int argc, char **argv) {
    // The first answer found wins: "--help --version" prints only the help. In "--settings --help"
    // the second word is skipped as a file name, so no help is printed.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--settings") == 0) {
            ++i; // its value is a file name, whatever it looks like
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printUsageOfWindow(stdout);
            return 0;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("vilan8-configurator %s\n", VILAN8_VERSION);
            return 0;
        }
    }
    // Without any display Qt aborts with a core dump; say it in one line.
    if (!windowCanOpen(argc, argv)) {
        std::fputs("vilan8-configurator: нет графического сеанса (не заданы DISPLAY и "
                   "WAYLAND_DISPLAY), окно открыть нельзя; без окна работает vilan8-cli\n",
                   stderr);
        return 1;
    }
    // No status means carry on. Unknown arguments and a --settings without its file are left for
    // runConfigurator to refuse.
    return std::nullopt;
}

} // namespace

int runConfigurator(int argc, char **argv, const std::function<void()> &onShown) {
    if (const auto status = answerWithoutWindow(argc, argv))
        return *status;
    // Past a file size limit a write fails and is said, as on a full disk,
    // rather than the program being killed in the middle of its records.
    failWritesPastSizeLimit();
    const std::unique_ptr<QApplication> app = makeApplication(argc, argv);

    QString settingsFile;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        // For "--settings a.INI" i is 1 and 2 < 3 holds, so the name is taken; without the name 2
        // < 2 fails and the next branch returns 2. If the option is repeated, the last file
        // counts.
        if (args.at(i) == QLatin1String("--settings") && i + 1 < args.size()) {
            settingsFile = args.at(++i);
        } else if (args.at(i) == QLatin1String("--settings")) {
            std::fputs("vilan8-configurator: --settings: не указан файл\n"
                       "Справка: vilan8-configurator --help\n",
                       stderr);
            return 2;
        } else {
            std::fprintf(stderr,
                         "vilan8-configurator: неизвестный параметр «%s»\n"
                         "Справка: vilan8-configurator --help\n",
                         qUtf8Printable(args.at(i)));
            return 2;
        }
    }

    // The interface speaks Russian, so should the standard dialog buttons.
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);

    int result = 0;
    try {
        // Both forms are given the session and form2 is given form1, so this order of declaration
        // makes each outlive what uses it.
        Session session;
        session.setSettingsFileOverride(settingsFile);
        TForm1 form1(session);
        TForm2 form2(session, form1, &form1);
        QObject::connect(&form1, &TForm1::calibrationRequested, &form2, &TForm2::exec);
        form1.show();
        // An empty function is skipped. The zero timer can fire only once exec() runs the loop, so
        // onShown is called after show() has returned.
        if (onShown)
            QTimer::singleShot(0, &form1, onShown);
        result = QApplication::exec();
    } catch (const std::exception &error) {
        reportError(error);
    } catch (...) {
        ShowMessage(QString());
    }
    return result == 0 ? 0 : result;
}
