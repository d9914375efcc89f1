/*
 * Drives one main window for a test: buttons are found by object name and clicked with QTest, and
 * batches go straight to the window's read_from_com slot.
 */
#include "consolefixture.h"

#include "serialportconn.h"

#include <QComboBox>
#include <QPushButton>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

ConsoleFixture::ConsoleFixture()
    : mainWindow(new MainWindow)
    , conn(mainWindow->link())
{
    mainWindow->show();
}

ConsoleFixture::~ConsoleFixture()
{
    delete mainWindow;
    // The link's port is closed before its thread is quit and joined, and the link is deleted only
    // after the join, so none of its events runs during deletion.
    conn->openPort(QString(), false);
    QThread *thread = conn->thread();
    thread->quit();
    thread->wait();
    delete conn;
    delete thread;
}

void ConsoleFixture::click(const QString &button) const
{
    QTest::mouseClick(widget<QAbstractButton>(button), Qt::LeftButton);
}

void ConsoleFixture::press(const QString &button) const
{
    QTest::mousePress(widget<QAbstractButton>(button), Qt::LeftButton);
}

void ConsoleFixture::release(const QString &button) const
{
    QTest::mouseRelease(widget<QAbstractButton>(button), Qt::LeftButton);
}

QString ConsoleFixture::logText() const
{
    mainWindow->flushDisplay();
    return widget<QTextEdit>(QStringLiteral("textEdit_inout"))->toPlainText();
}

bool ConsoleFixture::deliver(const QStringList &msgs, const QMap<QString, QString> &replies) const
{
    using ReplyMap = QMap<QString, QString>;
    // A direct call, so the window has handled the batch when this returns; the map's type is
    // spelled out because a type with a comma cannot pass through Q_ARG.
    return QMetaObject::invokeMethod(mainWindow, "read_from_com", Qt::DirectConnection,
                                     QArgument<ReplyMap>("QMap<QString,QString>", replies),
                                     Q_ARG(QStringList, msgs));
}

QTimer *ConsoleFixture::startCyclicSend() const
{
    // Timers idle before the click are noted, so a timer running afterwards is one the click
    // started; one already running is never returned.
    QList<QTimer *> idle;
    for (QTimer *timer :
         mainWindow->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!timer->isActive())
            idle.append(timer);
    }
    click(QStringLiteral("pushButton_sendauto"));
    for (QTimer *timer : qAsConst(idle)) {
        if (timer->isActive())
            return timer;
    }
    return nullptr;
}

void ConsoleFixture::openPort(const QString &device) const
{
    auto *ports = widget<QComboBox>(QStringLiteral("comboBox_portList"));
    ports->addItem(device);
    // Selecting the last item picks the device just added, even when the list already held others.
    ports->setCurrentIndex(ports->count() - 1);
    click(QStringLiteral("pushButton_openPort"));
}
