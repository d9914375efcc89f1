#pragma once

#include "mainwindow.h"

#include <QAbstractButton>
#include <QTest>

class QTimer;
class SerialPortConn;

// One main window for one test case. On destruction the window goes, then the link's
// thread is stopped and the link freed, so each case starts from a fresh console.
class ConsoleFixture
{
public:
    ConsoleFixture();
    ~ConsoleFixture();
    ConsoleFixture(const ConsoleFixture &) = delete;
    ConsoleFixture &operator=(const ConsoleFixture &) = delete;

    MainWindow *window() const { return mainWindow; }
    SerialPortConn *link() const { return conn; }

    template<typename Widget> Widget *widget(const QString &name) const
    {
        auto *found = mainWindow->findChild<Widget *>(name);
        if (!found)
            qFatal("No widget %s", qPrintable(name));
        return found;
    }

    void click(const QString &button) const;
    void press(const QString &button) const;
    void release(const QString &button) const;
    QString logText() const;
    // Hands the window a batch as the link's signal does, in this thread and at once; false
    // when the slot could not be called.
    bool deliver(const QStringList &msgs, const QMap<QString, QString> &replies = {}) const;
    // Clicks the cyclic send's button and returns the window's timer that the click set
    // running, or null.
    QTimer *startCyclicSend() const;

    // Lists the device among the ports, selects it and opens it with the switch.
    void openPort(const QString &device) const;

private:
    MainWindow *mainWindow;
    SerialPortConn *conn;
};
