// What the head sends back: positions, the traffic log, upgrade status, counts and progress.
#include "mainwindow.h"

#include "frames.h"
#include "serialportconn.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

namespace {
const QString PanKey = QStringLiteral("PANRET");
const QString TiltKey = QStringLiteral("TILTRET");
const QString ConnectedStatus = QStringLiteral("80 ");
const QString SucceededStatus = QStringLiteral("84 ");
const QString FailedStatus = QStringLiteral("86 ");
const QString TimedOutStatus = QStringLiteral("87 ");
} // namespace

// The connection is queued: the slot takes its own copies of the map and the messages.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void MainWindow::read_from_com(QMap<QString, QString> retMap, QStringList msgs)
{
    if (retMap.contains(PanKey))
        pendingPanText = panToText(retMap.value(PanKey));
    if (retMap.contains(TiltKey))
        pendingTiltText = tiltToText(retMap.value(TiltKey));
    if (!retMap.isEmpty())
        refreshDisplaySoon();

    for (const QString &msg : qAsConst(msgs)) {
        if (msg.isEmpty())
            continue;
        appendToLog(QStringLiteral("recv: ") + msg.toUpper());

        QString result;
        if (msg == ConnectedStatus) {
            pushButton_conyt->setText(QStringLiteral("连接成功"));
            pushButton_conyt->setEnabled(false);
            pushButton_startupdate->setText(QStringLiteral("开始升级"));
            pushButton_startupdate->setEnabled(true);
        } else if (msg == SucceededStatus) {
            result = tr("更新成功!");
        } else if (msg == FailedStatus) {
            result = tr("更新失败!");
        } else if (msg == TimedOutStatus) {
            result = tr("更新超时!");
        }
        // A final status of a transfer that a later start replaced ended nothing in the link:
        // the new transfer goes on, and so does the tab.
        if (result.isEmpty() || conn->transferRunning())
            continue;

        pushButton_startupdate->setText(QStringLiteral("开始升级"));
        pushButton_startupdate->setEnabled(true);
        showUpgradeResult(result);
    }

    // After any result box has closed, so the fields show the counters as they are now.
    showUpgradeCounts();
}

void MainWindow::showUpgradeCounts()
{
    // Read one by one without a common lock: a batch caught between two of the worker's
    // updates shows a chunk off, and the next batch shows settled values. The position is
    // read before the chunk length, which the worker sets first, so a mixed reading falls
    // short, never ahead; at the first chunk or the final reset it would fall below 0.
    const qint64 size = conn->fileSize;
    const qint64 pos = conn->filePos;
    const qint64 done = qBound<qint64>(0, pos - conn->lastChunkLen, qMax<qint64>(size, 0));
    showText(lineEdit_updatebytes, QString::number(size));
    showText(lineEdit_updatedbytes, QString::number(done));
    if (size > 0)
        progressBar->setValue(int(done * 100 / size));
}

void MainWindow::showUpgradeResult(const QString &text)
{
    // The box runs a nested event loop in which later batches arrive; a final status among
    // them has been logged and has set the start button, and opens no box of its own.
    if (resultBoxOpen)
        return;
    resultBoxOpen = true;
    // As before an error box: the rest of the log is shown while the box is open.
    refreshDisplaySoon();
    QMessageBox::information(this, QStringLiteral("Information"), text, QMessageBox::Ok,
                             QMessageBox::NoButton);
    resultBoxOpen = false;
}
