// Direction pad, lens, auxiliary outputs, presets, position and protocol controls.
#include "mainwindow.h"

#include "frames.h"
#include "serialportconn.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

namespace {
// Narrows by a plain cast, so only boxes whose range fits a byte go through here: address and
// auxiliary 1..255, speeds 0..64. The preset box reaches 2047 and is passed whole instead.
quint8 byteOf(const QSpinBox *box)
{
    return quint8(box->value());
}

// The index follows the order the items were added: 0 for PELCO_D, 1 for PELCO_P.
quint8 protocolOf(const QComboBox *selector)
{
    return quint8(selector->currentIndex());
}
} // namespace

// Each press sends one move frame; nothing repeats while the button is held, and its release sends
// the stop. moveFrame takes the tilt speed ahead of the pan speed, the reverse of the order read
// here.
void MainWindow::ptzMove(int direction)
{
    const quint8 protocol = protocolOf(comboBox_protocol);
    const quint8 panSpeed = byteOf(spinBox_hspeed);
    const quint8 tiltSpeed = byteOf(spinBox_vspeed);
    const quint8 address = byteOf(spinBox_address);
    sendCommand(moveFrame(address, direction, tiltSpeed, panSpeed, protocol), true);
}

// Every pad button's release sends this same frame whatever direction it started, with the address
// and protocol read again at release time.
void MainWindow::ptzStop()
{
    sendCommand(stopFrame(byteOf(spinBox_address), protocolOf(comboBox_protocol)), true);
}

// Pressing a lens button sends its own operation number; releasing any of the six sends operation
// 6.
void MainWindow::cameraControl(int operation)
{
    sendCommand(cameraFrame(byteOf(spinBox_address), operation, protocolOf(comboBox_protocol)),
                true);
}

void MainWindow::on_pushButton_con0_pressed()
{
    ptzMove(0);
}
void MainWindow::on_pushButton_con1_pressed()
{
    ptzMove(1);
}
void MainWindow::on_pushButton_con2_pressed()
{
    ptzMove(2);
}
void MainWindow::on_pushButton_con3_pressed()
{
    ptzMove(3);
}
void MainWindow::on_pushButton_con4_pressed()
{
    ptzMove(4);
}
void MainWindow::on_pushButton_con5_pressed()
{
    ptzMove(5);
}
void MainWindow::on_pushButton_con6_pressed()
{
    ptzMove(6);
}
void MainWindow::on_pushButton_con7_pressed()
{
    ptzMove(7);
}
void MainWindow::on_pushButton_con0_released()
{
    ptzStop();
}
void MainWindow::on_pushButton_con1_released()
{
    ptzStop();
}
void MainWindow::on_pushButton_con2_released()
{
    ptzStop();
}
void MainWindow::on_pushButton_con3_released()
{
    ptzStop();
}
void MainWindow::on_pushButton_con4_released()
{
    ptzStop();
}
void MainWindow::on_pushButton_con5_released()
{
    ptzStop();
}
void MainWindow::on_pushButton_con6_released()
{
    ptzStop();
}
void MainWindow::on_pushButton_con7_released()
{
    ptzStop();
}
void MainWindow::on_pushButton_cam0_pressed()
{
    cameraControl(0);
}
void MainWindow::on_pushButton_cam0_released()
{
    cameraControl(6);
}
void MainWindow::on_pushButton_cam1_pressed()
{
    cameraControl(1);
}
void MainWindow::on_pushButton_cam1_released()
{
    cameraControl(6);
}
void MainWindow::on_pushButton_cam2_pressed()
{
    cameraControl(2);
}
void MainWindow::on_pushButton_cam2_released()
{
    cameraControl(6);
}
void MainWindow::on_pushButton_cam3_pressed()
{
    cameraControl(3);
}
void MainWindow::on_pushButton_cam3_released()
{
    cameraControl(6);
}
void MainWindow::on_pushButton_cam4_pressed()
{
    cameraControl(4);
}
void MainWindow::on_pushButton_cam4_released()
{
    cameraControl(6);
}
void MainWindow::on_pushButton_cam5_pressed()
{
    cameraControl(5);
}
void MainWindow::on_pushButton_cam5_released()
{
    cameraControl(6);
}

// Open and close differ only in auxFrame's third argument, 0 for open and 1 for close; the output
// number comes straight from the box.
void MainWindow::on_pushButton_assistopen_clicked()
{
    const quint8 protocol = protocolOf(comboBox_protocol);
    sendCommand(auxFrame(byteOf(spinBox_address), byteOf(spinBox_assist), 0, protocol), true);
}

void MainWindow::on_pushButton_assistclose_clicked()
{
    const quint8 protocol = protocolOf(comboBox_protocol);
    sendCommand(auxFrame(byteOf(spinBox_address), byteOf(spinBox_assist), 1, protocol), true);
}

namespace {
// Heater is auxiliary output 1, wiper output 2; 0 when neither is selected.
quint8 selectedHousingOutput(const QRadioButton *heater, const QRadioButton *wiper)
{
    if (heater->isChecked())
        return 1;
    if (wiper->isChecked())
        return 2;
    return 0;
}
} // namespace

// Read again at every click, so a switch changed between clicks is the one sent; with neither
// button checked the error dialog shows and no frame goes out.
void MainWindow::on_pushButton_assconopen_clicked()
{
    const quint8 output = selectedHousingOutput(radioButton_ass01, radioButton_ass02);
    if (output == 0) {
        showError(QStringLiteral("请选择一个控制开关"));
        return;
    }
    const quint8 protocol = protocolOf(comboBox_protocol);
    sendCommand(auxFrame(byteOf(spinBox_address), output, 0, protocol), true);
}

void MainWindow::on_pushButton_assconclose_clicked()
{
    const quint8 output = selectedHousingOutput(radioButton_ass01, radioButton_ass02);
    if (output == 0) {
        showError(QStringLiteral("请选择一个控制开关"));
        return;
    }
    const quint8 protocol = protocolOf(comboBox_protocol);
    sendCommand(auxFrame(byteOf(spinBox_address), output, 1, protocol), true);
}

void MainWindow::on_pushButton_preset_set_clicked()
{
    const quint8 protocol = protocolOf(comboBox_protocol);
    // The preset number goes as an int, not narrowed like the address, since its box allows up to
    // 2047.
    sendCommand(presetSetFrame(byteOf(spinBox_address), spinBox_preset->value(), protocol), true);
}

void MainWindow::on_pushButton_presetdel_clicked()
{
    const quint8 protocol = protocolOf(comboBox_protocol);
    sendCommand(presetClearFrame(byteOf(spinBox_address), spinBox_preset->value(), protocol), true);
}

void MainWindow::on_pushButton_presetCall_clicked()
{
    const quint8 protocol = protocolOf(comboBox_protocol);
    sendCommand(presetCallFrame(byteOf(spinBox_address), spinBox_preset->value(), protocol), true);
}

void MainWindow::on_pushButton_vhquery_clicked()
{
    const quint8 protocol = protocolOf(comboBox_protocol);
    const quint8 address = byteOf(spinBox_address);
    // With neither axis button checked the click sends nothing and shows no error.
    if (radioButton_shuiping->isChecked())
        sendCommand(panQueryFrame(address, protocol), true);
    else if (radioButton_fuyang->isChecked())
        sendCommand(tiltQueryFrame(address, protocol), true);
}

void MainWindow::on_pushButton_hvset_clicked()
{
    // A set point that fails its own check shows its message and sends nothing; the second axis is
    // still tried after the first fails.
    const auto sendSetPoint = [this](const SetPointFrame &setPoint) {
        if (setPoint.ok())
            sendCommand(setPoint.frame, true);
        else
            showError(setPoint.message);
    };
    // An axis goes only when its field has text and its button is checked; an empty field is
    // skipped without a message.
    if (!lineEdit_tiltset->text().isEmpty() && radioButton_fuyang->isChecked()) {
        sendSetPoint(tiltSetFrame(byteOf(spinBox_address), lineEdit_tiltset->text(),
                                  protocolOf(comboBox_protocol)));
    }
    if (!lineEdit_panset->text().isEmpty() && radioButton_shuiping->isChecked()) {
        sendSetPoint(panSetFrame(byteOf(spinBox_address), lineEdit_panset->text(),
                                 protocolOf(comboBox_protocol)));
    }
}

void MainWindow::on_sel_protocol()
{
    // The link runs on its own thread, so the index goes through protocol's store rather than a
    // plain write; the frames built in this file read the combo box themselves instead.
    conn->protocol.store(comboBox_protocol->currentIndex());
}
