// The serial assistant tab: twenty stored send lines, the cyclic send over them, the free
// frame with its checksum, and the button that empties the traffic log.
#include "mainwindow.h"

#include "frames.h"
#include "serialportconn.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>

namespace {
const QString IdleCaption = QStringLiteral("自动循环发送");
const QString RunningCaption = QStringLiteral("停止发送");
constexpr int LineCount = 20;
// A tick finding more than this much line time still waiting to go out sends nothing.
constexpr qint64 CyclicBacklogMs = 100;

// The free-frame fields are hex numbers; anything unreadable counts as 0.
quint8 hexFieldByte(const QLineEdit *field)
{
    return quint8(field->text().toInt(nullptr, 16) & 0xFF);
}
} // namespace

void MainWindow::sendAssistantLine(int index)
{
    const QString text = lineEdit_send[index]->text();
    if (text.isEmpty()) {
        showError(QStringLiteral("请输入要发送的指令！"));
        return;
    }
    sendCommand(text, checkBox_send[index]->isChecked());
}

void MainWindow::on_pushButton_send01_released()
{
    sendAssistantLine(0);
}
void MainWindow::on_pushButton_send02_released()
{
    sendAssistantLine(1);
}
void MainWindow::on_pushButton_send03_released()
{
    sendAssistantLine(2);
}
void MainWindow::on_pushButton_send04_released()
{
    sendAssistantLine(3);
}
void MainWindow::on_pushButton_send05_released()
{
    sendAssistantLine(4);
}
void MainWindow::on_pushButton_send06_released()
{
    sendAssistantLine(5);
}
void MainWindow::on_pushButton_send07_released()
{
    sendAssistantLine(6);
}
void MainWindow::on_pushButton_send08_released()
{
    sendAssistantLine(7);
}
void MainWindow::on_pushButton_send09_released()
{
    sendAssistantLine(8);
}
void MainWindow::on_pushButton_send10_released()
{
    sendAssistantLine(9);
}
void MainWindow::on_pushButton_send11_released()
{
    sendAssistantLine(10);
}
void MainWindow::on_pushButton_send12_released()
{
    sendAssistantLine(11);
}
void MainWindow::on_pushButton_send13_released()
{
    sendAssistantLine(12);
}
void MainWindow::on_pushButton_send14_released()
{
    sendAssistantLine(13);
}
void MainWindow::on_pushButton_send15_released()
{
    sendAssistantLine(14);
}
void MainWindow::on_pushButton_send16_released()
{
    sendAssistantLine(15);
}
void MainWindow::on_pushButton_send17_released()
{
    sendAssistantLine(16);
}
void MainWindow::on_pushButton_send18_released()
{
    sendAssistantLine(17);
}
void MainWindow::on_pushButton_send19_released()
{
    sendAssistantLine(18);
}
void MainWindow::on_pushButton_send20_released()
{
    sendAssistantLine(19);
}

void MainWindow::on_pushButton_sendauto_clicked()
{
    // The caption is the state: idle shows the start caption.
    if (pushButton_sendauto->text() == IdleCaption) {
        sendTimer->setInterval(spinBox_interval->value());
        sendTimer->start();
        pushButton_sendauto->setText(RunningCaption);
    } else {
        stopCyclicSend();
    }
}

void MainWindow::stopCyclicSend()
{
    sendTimer->stop();
    pushButton_sendauto->setText(IdleCaption);
}

void MainWindow::send_one_by_One()
{
    // The line sets the pace: ticks come far faster than a serial line sends, and lines
    // queued ahead of it would take memory without bound and hold a later close.
    if (conn->port->backlogMilliseconds() > CyclicBacklogMs)
        return;
    for (int looked = 0; looked < LineCount; ++looked) {
        const int line = sendIndex % LineCount;
        // Moved on before anything is sent or shown, so that a tick run inside a box's
        // event loop goes on from the next line instead of repeating this one.
        sendIndex = line + 1;
        const QString text = lineEdit_send[line]->text();
        if (text.isEmpty())
            continue;
        const QString message = trySendCommand(text, checkBox_send[line]->isChecked());
        if (!message.isEmpty()) {
            // Stopped before the box opens: ticks keep coming in the box's own event loop,
            // and each would open a box of its own.
            stopCyclicSend();
            showError(message);
        }
        return;
    }
    stopCyclicSend();
    showError(QStringLiteral("请输入要发送的命令到输入框内！"));
}

void MainWindow::on_pushButton_cmdsend_clicked()
{
    const QString frame =
        buildFrame(quint8(spinBox_address->value()), hexFieldByte(lineEdit_cmd1),
                   hexFieldByte(lineEdit_cmd2), hexFieldByte(lineEdit_data1),
                   hexFieldByte(lineEdit_data2), quint8(comboBox_protocol->currentIndex()));
    sendCommand(frame, true);
}

void MainWindow::on_pushButton_bufferclear_clicked()
{
    clearLog();
}
