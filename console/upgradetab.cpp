// The upgrade tab: choose the image, prepare the head, reconnect at the upgrade baud rate,
// start the transfer. The head's answers are handled by read_from_com.
#include "mainwindow.h"

#include "frames.h"
#include "serialportconn.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace {
const QString ConnectCaption = QStringLiteral("连接云台");
} // namespace

void MainWindow::on_pushButton_choosefile_clicked()
{
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Open Document"), QDir::currentPath(),
                                     QStringLiteral("Binary files (*.bin);;All files(*.*)"));
    if (!path.isEmpty())
        lineEdit_updatepath->setText(path);
}

void MainWindow::on_pushButton_readyupate_clicked()
{
    const QString frame = readyUpdateFrame(quint8(spinBox_address->value()),
                                           quint8(comboBox_protocol->currentIndex()));
    const bool ok = sendCommand(frame, true);
    pushButton_conyt->setEnabled(ok);
    // Takes back a "连接成功" left by an earlier connection.
    pushButton_conyt->setText(ConnectCaption);
}

void MainWindow::on_pushButton_conyt_clicked()
{
    // The serial-settings group keeps showing the operator's settings; its next open
    // puts them back on the port.
    SerialPort *port = conn->port;
    port->setBaudRate(baudRateOf(comboBox_updatebaud));
    port->setDataBits(SerialPort::DATA_8);
    port->setParity(SerialPort::PAR_NONE);
    port->setStopBits(SerialPort::STOP_1);
    // Again once the stop bits are in: 1.5 stop bits left from the operator's settings refuse
    // 8 data bits.
    port->setDataBits(SerialPort::DATA_8);
    port->setFlowControl(SerialPort::FLOW_OFF);
    port->setTimeout(10);
    sendCommand(QString::asprintf("%02x %02x", 0x3f, 0x3f), true);
}

void MainWindow::on_pushButton_startupdate_clicked()
{
    const QString path = lineEdit_updatepath->text();
    if (path.isEmpty()) {
        showError(QStringLiteral("请先录入升级文件位置！"));
        return;
    }
    // A transfer on a closed port could never reach the head, and the start button would
    // stay disabled with nothing left to enable it.
    if (!conn->port->isOpen()) {
        showError(closedPortMessage());
        return;
    }
    const QString err = conn->startUpgradeFile(path);
    if (!err.isEmpty()) {
        showError(err);
        return;
    }
    pushButton_startupdate->setText(QStringLiteral("正在升级"));
    pushButton_startupdate->setEnabled(false);
}
