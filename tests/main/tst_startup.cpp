// The window's application object keeps a -style argument.
//   tst_startup EXPECTED-STYLE [arguments for the application...]
#include "app/startup.h"

#include <QStyle>
#include <cstdio>
#include <vector>

int main(int argc, char **argv) {
    if (argc < 2)
        return 2;
    const QString expected = QString::fromLocal8Bit(argv[1]);
    std::vector<char *> args{argv[0]};
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    int count = int(args.size());
    const auto app = makeApplication(count, args.data());
    const QString style = QApplication::style()->name();
    if (style.compare(expected, Qt::CaseInsensitive) != 0) {
        std::fprintf(stderr, "style %s, expected %s\n", qPrintable(style), qPrintable(expected));
        return 1;
    }
    return 0;
}
