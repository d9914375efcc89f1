#include "mainwindow.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {
// Qt aborts with a long message when it finds no display; say it plainly instead. Only X11
// and Wayland sessions announce their display in these variables: Windows and macOS always
// have one.
bool displayMissing()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return false;
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#else
    return false;
#endif
}
} // namespace

int main(int argc, char *argv[])
{
    if (displayMissing()) {
        std::fputs("No display is available: start the console from a desktop session, or under "
                   "a virtual display with `xvfb-run -a build/app/kestrova-console`.\n",
                   stderr);
        return EXIT_FAILURE;
    }
    QApplication application(argc, argv);
    MainWindow window;
    window.show();
    return application.exec();
}
