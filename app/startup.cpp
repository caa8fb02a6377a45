#include "app/startup.h"

#include "calibration/tform2.h"
#include "core/session.h"
#include "main/tform1.h"
#include "widgets/dialogs.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QStyleFactory>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <cstring>

namespace {

bool hasStyleArgument(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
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
        if (QStyle *style = QStyleFactory::create(QStringLiteral("Windows")))
            QApplication::setStyle(style);
    }
    return app;
}

namespace {

void printUsageOfWindow() {
    std::fputs("Usage: vilan8-configurator [--settings FILE]\n"
               "  --settings FILE  use FILE as the settings file instead of\n"
               "                   vilan8-configurator.INI beside the executable\n"
               "                   (in ~/.config/vilan8-configurator/ when installed)\n",
               stdout);
}

} // namespace

int runConfigurator(int argc, char **argv, const std::function<void()> &onShown) {
    const std::unique_ptr<QApplication> app = makeApplication(argc, argv);

    QString settingsFile;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--settings") && i + 1 < args.size()) {
            settingsFile = args.at(++i);
        } else if (args.at(i) == QLatin1String("--help") || args.at(i) == QLatin1String("-h")) {
            printUsageOfWindow();
            return 0;
        } else {
            std::fprintf(stderr, "vilan8-configurator: unknown argument %s\n",
                         qPrintable(args.at(i)));
            printUsageOfWindow();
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
        Session session;
        session.setSettingsFileOverride(settingsFile);
        TForm1 form1(session);
        TForm2 form2(session, form1, &form1);
        QObject::connect(&form1, &TForm1::calibrationRequested, &form2, &TForm2::exec);
        form1.show();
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
