#include <QApplication>
#include <QTranslator>

#include "updater/mainwindow.h"

// Plinthor <language code> <download URL>...
int main(int argc, char* argv[]) {
    if (argc < 3) {
        return 0;
    }
    QApplication app(argc, argv);
    // Every way out is explicit: the download window closes before the success message shows.
    app.setQuitOnLastWindowClosed(false);

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() < 2) {
        return 0;
    }
    QTranslator translator;
    if (translator.load(QStringLiteral(":/res/translations/updater_%1.qm").arg(arguments.at(0)))) {
        QCoreApplication::installTranslator(&translator);
    }

    MainWindow window(nullptr, arguments);
    window.hide();
    QApplication::exec();
    return 0;
}
