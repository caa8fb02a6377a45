#include "app/startup.h"

#include <QStyleFactory>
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
