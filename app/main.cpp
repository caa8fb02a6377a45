/*
 * Turns the command line into a running window: makes the application object, reads the arguments
 * Qt has left, then builds the two forms and runs the event loop, whose result becomes the exit
 * status. The application object is made before the try block, so it is still there when a caught
 * exception is reported.
 */
#include "app/startup.h"
#include "calibration/tform2.h"
#include "main/tform1.h"
#include "widgets/dialogs.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>

namespace {

void printUsage() {
    std::fputs("Usage: vilan8-configurator [--settings FILE]\n"
               "  --settings FILE  use FILE as the settings file instead of\n"
               "                   vilan8-configurator.INI beside the executable\n",
               stdout);
}

} // namespace

int main(int argc, char *argv[]) {
    const std::unique_ptr<QApplication> app = makeApplication(argc, argv);

    QString settingsFile;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        // A trailing --settings with no file after it fails the second test, ends up in the last
        // branch as an unknown argument and gives status 2.
        if (args.at(i) == QLatin1String("--settings") && i + 1 < args.size()) {
            settingsFile = args.at(++i);
        } else if (args.at(i) == QLatin1String("--help") || args.at(i) == QLatin1String("-h")) {
            printUsage();
            return 0;
        } else {
            std::fprintf(stderr, "vilan8-configurator: unknown argument %s\n",
                         qPrintable(args.at(i)));
            printUsage();
            return 2;
        }
    }

    // The interface speaks Russian, so should the standard dialog buttons.
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);

    int result = 0;
    try {
        TForm1 form1;
        form1.setSettingsFileOverride(settingsFile);
        TForm2 form2(&form1, &form1);
        // The link back can only be made here, since form2 needs form1 at its construction.
        form1.setForm2(&form2);
        form1.show();
        result = QApplication::exec();
    } catch (const std::exception &error) {
        reportError(error);
    } catch (...) {
        ShowMessage(QString());
    }
    return result == 0 ? 0 : result;
}
