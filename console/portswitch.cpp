// The serial-settings group and its open/close switch.
#include "mainwindow.h"

#include "serialportconn.h"

#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>

#include <iterator>

namespace {
const QString OpenCaption = QStringLiteral("打开串口");
const QString CloseCaption = QStringLiteral("关闭串口");
const QString UpgradingCaption = QStringLiteral("正在升级");
const QString StartUpgradeCaption = QStringLiteral("开始升级");

// Indexed by the baud selector's row; the upgrade tab's selector uses the same rows.
constexpr SerialPort::BaudRateType BaudRates[] = {
    SerialPort::BAUD2400,  SerialPort::BAUD4800,  SerialPort::BAUD9600,  SerialPort::BAUD19200,
    SerialPort::BAUD38400, SerialPort::BAUD57600, SerialPort::BAUD115200};

SerialPort::BaudRateType baudRateAt(int row)
{
    return row >= 0 && row < int(std::size(BaudRates)) ? BaudRates[row] : SerialPort::BAUD9600;
}
} // namespace

SerialPort::BaudRateType MainWindow::baudRateOf(const QComboBox *selector)
{
    return baudRateAt(selector->currentIndex());
}

void MainWindow::applyPortSettings()
{
    SerialPort *port = conn->port;
    port->setBaudRate(baudRateOf(comboBox_baudList));
    port->setDataBits(SerialPort::DataBitsType(comboBox_dataBitsList->currentText().toInt()));
    // The parity and stop-bit lists stand in the order of the port's own values.
    port->setParity(SerialPort::ParityType(comboBox_parityList->currentIndex()));
    port->setStopBits(SerialPort::StopBitsType(comboBox_stopBitsList->currentIndex()));
    port->setFlowControl(SerialPort::FLOW_OFF);
    port->setTimeout(10);
}

void MainWindow::setPortSettingsEnabled(bool enabled)
{
    comboBox_portList->setEnabled(enabled);
    comboBox_baudList->setEnabled(enabled);
    comboBox_parityList->setEnabled(enabled);
    comboBox_dataBitsList->setEnabled(enabled);
    comboBox_stopBitsList->setEnabled(enabled);
}

void MainWindow::on_pushButton_openPort_clicked()
{
    if (pushButton_openPort->text() != OpenCaption) {
        conn->openPort(comboBox_portList->currentText(), false);
        setPortSettingsEnabled(true);
        pushButton_openPort->setText(OpenCaption);
        return;
    }

    applyPortSettings();
    if (!conn->openPort(comboBox_portList->currentText(), true)) {
        showError(QStringLiteral("连接串口（") + comboBox_portList->currentText() +
                  QStringLiteral("）失败，请确认串口物理连接正确！"));
        return;
    }
    // Again on the open port: a data-bit count refused before, only because of the stop
    // bits set earlier, is taken now.
    applyPortSettings();
    setPortSettingsEnabled(false);
    pushButton_openPort->setText(CloseCaption);
}

void MainWindow::portLost()
{
    showError(noticePortLoss());
}

QString MainWindow::noticePortLoss()
{
    // Only the switch opens and closes the port, so a closed port under an open switch has
    // lost its device. A send may notice that before the port's report arrives; whichever
    // comes first puts the window right, the other finds nothing left to do.
    if (pushButton_openPort->text() == OpenCaption)
        return {};
    // The window goes back to a closed port before any box opens, so nothing in it still
    // claims a line that is gone while the operator reads the message.
    stopCyclicSend();
    // A transfer cannot go on without the line; its image is let go.
    conn->endUpgrade();
    showUpgradeCounts();
    // The fields read 0 now, and the bar with them; after a final status it keeps its value.
    progressBar->setValue(0);
    if (pushButton_startupdate->text() == UpgradingCaption) {
        pushButton_startupdate->setText(StartUpgradeCaption);
        pushButton_startupdate->setEnabled(true);
    }
    setPortSettingsEnabled(true);
    pushButton_openPort->setText(OpenCaption);
    return QStringLiteral("串口（") + comboBox_portList->currentText() +
           QStringLiteral("）已断开，请确认串口物理连接正确！");
}
