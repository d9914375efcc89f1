/*
 * Drives the console window through a ConsoleWithHead bench and checks what reaches the simulated
 * head over the port, what the window logs and which message boxes it raises. Data-driven rows set
 * the protocol, address, speeds, preset, auxiliary number and housing switch, then press, release
 * or click a button and compare the exact bytes received. Other tests check how the port selectors
 * map to the opened port's settings, how a refused open is reported, and what happens when sends
 * meet a closed port. Tests that expect bytes at the head first open the port through
 * openConsolePort.
 */
#include "consolewithhead.h"
#include "hexcodec.h"
#include "serialportconn.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QtTest>

#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {
// Parses spaced hex through the program's own hexToBytes, so the rows also depend on that codec.
QByteArray bytes(const char *hexText)
{
    return hexToBytes(QString::fromLatin1(hexText));
}

// This is the box text each send raises while the port is closed; pressAndReleaseWithPortClosed
// expects it once per frame.
const QString PortClosed = QStringLiteral("请打开串口连接，再控制设备！");

// A path the system refuses to open for reading and writing for lack of rights, or "-". An
// unreadable file serves an ordinary user; root passes every file's rights, but not those of
// a read-only kernel attribute.
QString refusedDevice()
{
    // The path is worked out once per run, and the static result is reused by every later call.
    static const QString path = [] {
        // The directory is static so that it, and the locked file in it, outlive the lambda and
        // remain until the program exits.
        static QTemporaryDir dir;
        QStringList candidates{QStringLiteral("/sys/kernel/uevent_seqnum")};
        const QString locked = dir.filePath(QStringLiteral("ttyLocked"));
        QFile file(locked);
        if (file.open(QIODevice::WriteOnly)) {
            file.close();
            // An empty permission set removes every right, so an open for reading and writing by a
            // non-root user fails with EACCES.
            QFile::setPermissions(locked, {});
            // The locked file is prepended so it is tried before the kernel attribute.
            candidates.prepend(locked);
        }
        for (const QString &candidate : qAsConst(candidates)) {
            // O_NOCTTY and O_NONBLOCK stop a candidate that does open from becoming the
            // controlling terminal or blocking. Only EACCES selects a candidate, so a path that
            // opens or is missing is passed over.
            const int fd = ::open(qPrintable(candidate), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            else if (errno == EACCES)
                return candidate;
        }
        // A result of "-" makes failedOpenNamesThePort skip its access row.
        return QStringLiteral("-");
    }();
    return path;
}
// 0x305 goes out as the preset bytes 03 05, and neither matches another box's value in the
// distinct rows.
constexpr int DistinctPreset = 0x305;
} // namespace

class TestControls : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void framesAtTheHead_data();
    void framesAtTheHead();
    void housingSwitchNeedsASelection();
    void positionQuery_data();
    void positionQuery();
    void setPoints_data();
    void setPoints();
    void outOfRangeSetPointIsNeitherLoggedNorSent();
    void pressAndReleaseWithPortClosed();

    void portSwitchOpensWithTheChosenSettings_data();
    void portSwitchOpensWithTheChosenSettings();
    void refusedDataBitsKeepThePreviousCount();
    void failedOpenNamesThePort_data();
    void failedOpenNamesThePort();
    void closingEnablesTheSelectors();

private:
    void openConsolePort();

    // The bench owns the window, the head and the dialog catcher. The three raw pointers below
    // point into it and hold only between init and cleanup.
    std::unique_ptr<ConsoleWithHead> bench;
    ConsoleFixture *console = nullptr;
    FakeHead *head = nullptr;
    DialogCatcher *dialogs = nullptr;
};

void TestControls::init()
{
    // QtTest calls init before each data row as well, so every row starts with a fresh window and
    // an empty head.
    bench = std::make_unique<ConsoleWithHead>();
    console = &bench->console;
    head = &bench->head;
    dialogs = &bench->dialogs;
    QVERIFY(head->isValid());
}

void TestControls::cleanup()
{
    // Destroying the bench ends this row's window and head before the next init builds new ones.
    bench.reset();
}

void TestControls::openConsolePort()
{
    // The failure message joins the texts of any boxes raised, which tell why the open failed.
    QVERIFY2(bench->openPort(), qPrintable(dialogs->texts().join('|')));
}

// One action on the window, then exactly these bytes at the head.
void TestControls::framesAtTheHead_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("action"); // press, release, click
    // Protocol 0 selects the combo entry whose frames start with FF and are 7 bytes long; protocol
    // 1 selects frames that start with A0 and are 8 bytes long.
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("panSpeed");
    QTest::addColumn<int>("tiltSpeed");
    QTest::addColumn<int>("preset");
    QTest::addColumn<int>("auxNumber");
    QTest::addColumn<bool>("wiper"); // the housing switch on the wiper, else on the heater
    QTest::addColumn<QByteArray>("expected");

    // Preset and auxiliary number at their start values.
    const auto row = [](const char *name, const char *button, const char *action, int protocol,
                        int address, int panSpeed, int tiltSpeed, const char *expected) {
        QTest::newRow(name) << QString(button) << QString(action) << protocol << address << panSpeed
                            << tiltSpeed << 1 << 1 << false << bytes(expected);
    };
    // In 7-byte frames the last byte is the sum of bytes 1 to 5 modulo 256, e.g. 01+08+20+20 =
    // 0x49. In 8-byte frames it is the XOR of the first seven bytes, e.g. A0^08^20^20^AF = 0x07.
    row("up at start, D", "pushButton_con0", "press", 0, 1, 32, 32, "FF 01 00 08 20 20 49");
    row("up at start released, D", "pushButton_con0", "release", 0, 1, 32, 32,
        "FF 01 00 00 00 00 01");
    row("up at start, P", "pushButton_con0", "press", 1, 1, 32, 32, "A0 00 00 08 20 20 AF 07");
    // A release sends all-zero command and speed bytes, so the 7-byte checksum is the address 01
    // and the 8-byte one is A0^AF = 0x0F.
    row("up at start released, P", "pushButton_con0", "release", 1, 1, 32, 32,
        "A0 00 00 00 00 00 AF 0f");
    row("down right, pan 64 tilt 0", "pushButton_con7", "press", 0, 1, 64, 0,
        "FF 01 00 12 40 00 53");
    // Address 255 goes out unchanged, and the checksum wraps: FF+04+01+02 = 0x106, kept as 06.
    row("left, address 255", "pushButton_con2", "press", 0, 255, 1, 2, "FF ff 00 04 01 02 06");
    row("aux 1 on", "pushButton_assistopen", "click", 0, 1, 32, 32, "FF 01 00 09 00 01 0b");
    // With start values, heater on gives the same frame as aux 1 on, because the heater selection
    // puts 01 in the last data byte, just as auxiliary number 1 does.
    row("heater on", "pushButton_assconopen", "click", 0, 1, 32, 32, "FF 01 00 09 00 01 0b");
    row("heater off, P", "pushButton_assconclose", "click", 1, 1, 32, 32,
        "A0 00 00 0b 00 01 AF 05");

    // Every button, each box at a value of its own (address 0x21, pan speed 0x2e, tilt speed
    // 0x13, preset 0x305, auxiliary 0x4d), so that a box read in place of another shows.
    const auto distinctRow = [](const char *name, const char *button, const char *action,
                                int protocol, const char *expected, int preset = DistinctPreset,
                                bool wiper = false) {
        // In 8-byte frames the address byte is one less than the box, so 0x21 goes out as 0x20;
        // 7-byte frames send 0x21 itself.
        QTest::newRow(name) << QString(button) << QString(action) << protocol << 0x21 << 0x2e
                            << 0x13 << preset << 0x4d << wiper << bytes(expected);
    };
    distinctRow("up, D", "pushButton_con0", "press", 0, "FF 21 00 08 2e 13 6a");
    distinctRow("up released, P", "pushButton_con0", "release", 1, "A0 20 00 00 00 00 AF 2f");
    distinctRow("down, P", "pushButton_con1", "press", 1, "A0 20 00 10 2e 13 AF 02");
    distinctRow("down released, D", "pushButton_con1", "release", 0, "FF 21 00 00 00 00 21");
    distinctRow("left, D", "pushButton_con2", "press", 0, "FF 21 00 04 2e 13 66");
    distinctRow("left released, P", "pushButton_con2", "release", 1, "A0 20 00 00 00 00 AF 2f");
    distinctRow("right, P", "pushButton_con3", "press", 1, "A0 20 00 02 2e 13 AF 10");
    distinctRow("right released, D", "pushButton_con3", "release", 0, "FF 21 00 00 00 00 21");
    distinctRow("up left, D", "pushButton_con4", "press", 0, "FF 21 00 0c 2e 13 6e");
    distinctRow("up left released, P", "pushButton_con4", "release", 1, "A0 20 00 00 00 00 AF 2f");
    distinctRow("up right, P", "pushButton_con5", "press", 1, "A0 20 00 0a 2e 13 AF 18");
    distinctRow("up right released, D", "pushButton_con5", "release", 0, "FF 21 00 00 00 00 21");
    distinctRow("down left, D", "pushButton_con6", "press", 0, "FF 21 00 14 2e 13 76");
    distinctRow("down left released, P", "pushButton_con6", "release", 1,
                "A0 20 00 00 00 00 AF 2f");
    distinctRow("down right, P", "pushButton_con7", "press", 1, "A0 20 00 12 2e 13 AF 00");
    distinctRow("down right released, D", "pushButton_con7", "release", 0, "FF 21 00 00 00 00 21");
    // Lens buttons carry no speeds: the speed bytes stay 00 although the boxes hold 0x2e and 0x13.
    distinctRow("zoom out, P", "pushButton_cam0", "press", 1, "A0 20 00 40 00 00 AF 6f");
    distinctRow("zoom out released, D", "pushButton_cam0", "release", 0, "FF 21 00 00 00 00 21");
    distinctRow("zoom in, D", "pushButton_cam1", "press", 0, "FF 21 00 20 00 00 41");
    distinctRow("zoom in released, P", "pushButton_cam1", "release", 1, "A0 20 00 00 00 00 AF 2f");
    distinctRow("focus near, P", "pushButton_cam2", "press", 1, "A0 20 01 00 00 00 AF 2e");
    distinctRow("focus near released, D", "pushButton_cam2", "release", 0, "FF 21 00 00 00 00 21");
    distinctRow("focus far, D", "pushButton_cam3", "press", 0, "FF 21 00 80 00 00 a1");
    distinctRow("focus far released, P", "pushButton_cam3", "release", 1,
                "A0 20 00 00 00 00 AF 2f");
    distinctRow("iris open, P", "pushButton_cam4", "press", 1, "A0 20 02 00 00 00 AF 2d");
    distinctRow("iris open released, D", "pushButton_cam4", "release", 0, "FF 21 00 00 00 00 21");
    distinctRow("iris close, D", "pushButton_cam5", "press", 0, "FF 21 04 00 00 00 25");
    distinctRow("iris close released, P", "pushButton_cam5", "release", 1,
                "A0 20 00 00 00 00 AF 2f");
    // Auxiliary frames carry the box's 0x4d, while the housing switch frames below carry 01 or 02
    // taken from the radio buttons.
    distinctRow("aux on, D", "pushButton_assistopen", "click", 0, "FF 21 00 09 00 4d 77");
    distinctRow("aux off, P", "pushButton_assistclose", "click", 1, "A0 20 00 0b 00 4d AF 69");
    distinctRow("heater on, P", "pushButton_assconopen", "click", 1, "A0 20 00 09 00 01 AF 27");
    distinctRow("wiper on, D", "pushButton_assconopen", "click", 0, "FF 21 00 09 00 02 2c",
                DistinctPreset, true);
    distinctRow("heater off, D", "pushButton_assconclose", "click", 0, "FF 21 00 0b 00 01 2d");
    distinctRow("wiper off, P", "pushButton_assconclose", "click", 1, "A0 20 00 0b 00 02 AF 26",
                DistinctPreset, true);
    // Presets go out high byte first: 0x305 as 03 05, 0 as 00 00 and 2047 as 07 ff.
    distinctRow("preset set, D", "pushButton_preset_set", "click", 0, "FF 21 00 03 03 05 2c");
    distinctRow("preset call, P", "pushButton_presetCall", "click", 1, "A0 20 00 07 03 05 AF 2e");
    distinctRow("preset delete, D", "pushButton_presetdel", "click", 0, "FF 21 00 05 03 05 2e");
    distinctRow("preset 0, D", "pushButton_presetCall", "click", 0, "FF 21 00 07 00 00 28", 0);
    distinctRow("preset 0, P", "pushButton_preset_set", "click", 1, "A0 20 00 03 00 00 AF 2c", 0);
    distinctRow("preset 2047, D", "pushButton_preset_set", "click", 0, "FF 21 00 03 07 ff 2a",
                2047);
    distinctRow("preset 2047, P", "pushButton_presetdel", "click", 1, "A0 20 00 05 07 ff AF d2",
                2047);
}

void TestControls::framesAtTheHead()
{
    QFETCH(QString, button);
    QFETCH(QString, action);
    QFETCH(int, protocol);
    QFETCH(int, address);
    QFETCH(int, panSpeed);
    QFETCH(int, tiltSpeed);
    QFETCH(int, preset);
    QFETCH(int, auxNumber);
    QFETCH(bool, wiper);
    QFETCH(QByteArray, expected);

    openConsolePort();
    // The protocol is chosen by combo index, which is the row's 0 or 1.
    console->widget<QComboBox>("comboBox_protocol")->setCurrentIndex(protocol);
    console->widget<QSpinBox>("spinBox_address")->setValue(address);
    console->widget<QSpinBox>("spinBox_hspeed")->setValue(panSpeed);
    console->widget<QSpinBox>("spinBox_vspeed")->setValue(tiltSpeed);
    console->widget<QSpinBox>("spinBox_preset")->setValue(preset);
    console->widget<QSpinBox>("spinBox_assist")->setValue(auxNumber);
    console->widget<QRadioButton>(wiper ? "radioButton_ass02" : "radioButton_ass01")
        ->setChecked(true);

    if (action == "press") {
        console->press(button);
    } else if (action == "release") {
        // A release only sends once the press's own frame is out of the way.
        console->press(button);
        // The press frame is 7 bytes for protocol 0 and 8 for protocol 1. Clearing after it leaves
        // only the release frame to compare.
        QVERIFY(head->waitForBytes(protocol == 0 ? 7 : 8));
        head->clear();
        console->release(button);
    } else {
        console->click(button);
    }
    QVERIFY(head->waitForBytes(expected.size()));
    QCOMPARE(head->received(), expected);
    // The log shows each frame as upper-case spaced hex, so the frame just sent must end it.
    QVERIFY(console->logText().endsWith(QString::fromLatin1(expected.toHex(' ').toUpper())));
    // No box may appear on an open port, whatever the button.
    QCOMPARE(dialogs->count(), 0);
}

void TestControls::housingSwitchNeedsASelection()
{
    openConsolePort();
    // Checked radio buttons in one group can only be cleared with exclusivity off.
    auto *heater = console->widget<QRadioButton>("radioButton_ass01");
    heater->setAutoExclusive(false);
    heater->setChecked(false);
    heater->setAutoExclusive(true);

    console->click("pushButton_assconopen");
    // With neither switch selected, the click raises only this box and nothing is logged.
    QCOMPARE(dialogs->texts(), QStringList{"请选择一个控制开关"});
    QCOMPARE(console->logText(), QString());

    console->widget<QRadioButton>("radioButton_ass02")->setChecked(true);
    console->click("pushButton_assconclose");
    QVERIFY(head->waitForBytes(7));
    // This is wiper off at the start address, so the checksum is 01+0b+02 = 0x0e.
    QCOMPARE(head->received(), bytes("FF 01 00 0b 00 02 0e"));
}

void TestControls::positionQuery_data()
{
    QTest::addColumn<QString>("axis");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("pan") << "radioButton_shuiping" << bytes("FF 01 00 51 00 00 52");
    QTest::newRow("tilt") << "radioButton_fuyang" << bytes("FF 01 00 53 00 00 54");
    // With no axis selected, the click must send nothing.
    QTest::newRow("no axis") << QString() << QByteArray();
}

void TestControls::positionQuery()
{
    QFETCH(QString, axis);
    QFETCH(QByteArray, expected);
    openConsolePort();
    if (!axis.isEmpty())
        console->widget<QRadioButton>(axis)->setChecked(true);
    console->click("pushButton_vhquery");
    if (expected.isEmpty()) {
        // Nothing to wait for: a stop frame sent afterwards must arrive alone.
        console->press("pushButton_con0");
        console->release("pushButton_con0");
        // The 14 bytes are the press and release frames of 7 bytes each. Any query frame sent
        // earlier would shift them and fail the comparison.
        QVERIFY(head->waitForBytes(14));
        QCOMPARE(head->received(), bytes("FF 01 00 08 20 20 49 FF 01 00 00 00 00 01"));
        return;
    }
    QVERIFY(head->waitForBytes(expected.size()));
    QCOMPARE(head->received(), expected);
}

void TestControls::setPoints_data()
{
    QTest::addColumn<QString>("axis");
    QTest::addColumn<QString>("tiltText");
    QTest::addColumn<QString>("panText");
    QTest::addColumn<QByteArray>("expected");
    // 123.45 goes out as 0x3039 = 12345, the value in hundredths, with checksum 01+4b+30+39 =
    // 0xb5.
    QTest::newRow("pan 123.45") << "radioButton_shuiping"
                                << ""
                                << "123.45" << bytes("FF 01 00 4b 30 39 b5");
    // Tilt -45 goes out as 0x1194 = 4500 and tilt 45 below as 0x7b0c = 31500; the two add up to
    // 36000.
    QTest::newRow("tilt -45") << "radioButton_fuyang"
                              << "-45"
                              << "" << bytes("FF 01 00 4d 11 94 f3");
    // Only the chosen axis's box is read, so the pan text 10 does not appear in the frame.
    QTest::newRow("tilt chosen, both filled") << "radioButton_fuyang"
                                              << "45"
                                              << "10" << bytes("FF 01 00 4d 7b 0c d5");
    // A pan text of blanks sends 00 00 and raises no box.
    QTest::newRow("blanks read as 0") << "radioButton_shuiping"
                                      << ""
                                      << "  " << bytes("FF 01 00 4b 00 00 4c");
}

void TestControls::setPoints()
{
    QFETCH(QString, axis);
    QFETCH(QString, tiltText);
    QFETCH(QString, panText);
    QFETCH(QByteArray, expected);
    openConsolePort();
    console->widget<QRadioButton>(axis)->setChecked(true);
    console->widget<QLineEdit>("lineEdit_tiltset")->setText(tiltText);
    console->widget<QLineEdit>("lineEdit_panset")->setText(panText);
    console->click("pushButton_hvset");
    QVERIFY(head->waitForBytes(expected.size()));
    QCOMPARE(head->received(), expected);
    QCOMPARE(dialogs->count(), 0);
}

void TestControls::outOfRangeSetPointIsNeitherLoggedNorSent()
{
    // With the port closed too, the range message is the only box.
    for (bool open : {true, false}) {
        // The first pass opens the port; the second clicks the port switch again, which closes it.
        if (open)
            openConsolePort();
        else
            console->click("pushButton_openPort");
        // Boxes and log are cleared on each pass, so each pass's checks see only its own output.
        dialogs->clear();
        console->widget<QTextEdit>("textEdit_inout")->clear();
        console->widget<QRadioButton>("radioButton_fuyang")->setChecked(true);
        console->widget<QLineEdit>("lineEdit_tiltset")->setText("91");
        console->click("pushButton_hvset");
        // Tilt 91 raises only the tilt range box and no closed-port box, even on the second pass.
        QCOMPARE(dialogs->texts(), QStringList{"俯仰位置数值设置不正确，请重新设置"});
        console->widget<QRadioButton>("radioButton_shuiping")->setChecked(true);
        console->widget<QLineEdit>("lineEdit_panset")->setText("-0.01");
        console->click("pushButton_hvset");
        QCOMPARE(dialogs->texts(), (QStringList{"俯仰位置数值设置不正确，请重新设置",
                                                "水平位置数值设置不正确，请重新设置"}));
        // Nothing that was refused is logged.
        QCOMPARE(console->logText(), QString());
    }
    // The head received nothing across both passes.
    QCOMPARE(head->received(), QByteArray());
}

void TestControls::pressAndReleaseWithPortClosed()
{
    // There is no openConsolePort call here, so the port stays closed.
    console->press("pushButton_con0");
    console->release("pushButton_con0");
    // Each frame is still logged with its send prefix, and each one raises its own closed-port
    // box.
    QCOMPARE(console->logText(), QString("send: FF 01 00 08 20 20 49\nsend: FF 01 00 00 00 00 01"));
    QCOMPARE(dialogs->texts(), (QStringList{PortClosed, PortClosed}));
}

void TestControls::portSwitchOpensWithTheChosenSettings_data()
{
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<QString>("dataBits");
    QTest::addColumn<QString>("stopBits");
    // The line columns are what the pseudo-terminal reports, and the port columns are what the
    // port object reports. The port values are held as int so they compare across the enum types.
    QTest::addColumn<int>("lineBaud");
    QTest::addColumn<bool>("lineOdd");
    QTest::addColumn<int>("lineStopBits");
    QTest::addColumn<int>("portParity");
    QTest::addColumn<int>("portDataBits");
    QTest::addColumn<int>("portStopBits");

    QTest::newRow("start settings")
        << "9600"
        << "NONE"
        << "8"
        << "1" << 9600 << false << 1 << int(SerialPort::PAR_NONE) << 8 << int(SerialPort::STOP_1);
    QTest::newRow("odd") << "115200"
                         << "ODD"
                         << "8"
                         << "1" << 115200 << true << 1 << int(SerialPort::PAR_ODD) << 8
                         << int(SerialPort::STOP_1);
    QTest::newRow("even, 2 stop bits")
        << "2400"
        << "EVEN"
        << "8"
        << "2" << 2400 << false << 2 << int(SerialPort::PAR_EVEN) << 8 << int(SerialPort::STOP_2);
    QTest::newRow("5 data bits, 1.5 stop bits")
        << "38400"
        << "NONE"
        << "5"
        << "1.5" << 38400 << false << 1 << int(SerialPort::PAR_NONE) << 5
        << int(SerialPort::STOP_1_5);
    // With 8 data bits, choosing 1.5 stop bits leaves the port at 1 stop bit.
    QTest::newRow("1.5 stop bits refused with 8 data bits")
        << "9600"
        << "NONE"
        << "8"
        << "1.5" << 9600 << false << 1 << int(SerialPort::PAR_NONE) << 8 << int(SerialPort::STOP_1);
}

// A pseudo-terminal keeps only the speed, the stop bits and the odd flag of what a port sets
// (it forces 8 data bits and no parity), so the rest is read from the port itself.
void TestControls::portSwitchOpensWithTheChosenSettings()
{
    QFETCH(QString, baud);
    QFETCH(QString, parity);
    QFETCH(QString, dataBits);
    QFETCH(QString, stopBits);
    QFETCH(int, lineBaud);
    QFETCH(bool, lineOdd);
    QFETCH(int, lineStopBits);
    QFETCH(int, portParity);
    QFETCH(int, portDataBits);
    QFETCH(int, portStopBits);

    // Selectors are set by their shown text before opening, because the port takes their values
    // when it opens.
    console->widget<QComboBox>("comboBox_baudList")->setCurrentText(baud);
    console->widget<QComboBox>("comboBox_parityList")->setCurrentText(parity);
    console->widget<QComboBox>("comboBox_dataBitsList")->setCurrentText(dataBits);
    console->widget<QComboBox>("comboBox_stopBitsList")->setCurrentText(stopBits);
    openConsolePort();

    const LineSettings line = head->lineSettings();
    QCOMPARE(line.baudRate, lineBaud);
    QCOMPARE(line.parityOdd, lineOdd);
    QCOMPARE(line.stopBits, lineStopBits);
    // Flow control must be off both on the line and on the port.
    QVERIFY(!line.hardwareFlow && !line.softwareFlow);

    SerialPort *port = console->link()->port;
    QCOMPARE(int(port->parity()), portParity);
    QCOMPARE(int(port->dataBits()), portDataBits);
    QCOMPARE(int(port->stopBits()), portStopBits);
    QCOMPARE(port->flowControl(), SerialPort::FLOW_OFF);
    // The timeout is compared as long, hence 10L.
    QCOMPARE(port->timeout(), 10L);

    // The port switch shows its open-state label, and every selector is disabled while the port is
    // open.
    QCOMPARE(console->widget<QPushButton>("pushButton_openPort")->text(), QString("关闭串口"));
    for (const char *selector : {"comboBox_portList", "comboBox_baudList", "comboBox_parityList",
                                 "comboBox_dataBitsList", "comboBox_stopBitsList"})
        QVERIFY(!console->widget<QComboBox>(selector)->isEnabled());
}

void TestControls::refusedDataBitsKeepThePreviousCount()
{
    // Run at 5 data bits and 1.5 stop bits, then come back to 8 and 1 with one close/open.
    console->widget<QComboBox>("comboBox_dataBitsList")->setCurrentText("5");
    console->widget<QComboBox>("comboBox_stopBitsList")->setCurrentText("1.5");
    openConsolePort();
    // The same port object is kept through each close and reopen below.
    SerialPort *port = console->link()->port;
    QCOMPARE(port->dataBits(), SerialPort::DATA_5);
    QCOMPARE(port->stopBits(), SerialPort::STOP_1_5);

    // The port switch toggles: this click closes the port, and the next reopens it with the new
    // selections.
    console->click("pushButton_openPort");
    console->widget<QComboBox>("comboBox_dataBitsList")->setCurrentText("8");
    console->widget<QComboBox>("comboBox_stopBitsList")->setCurrentText("1");
    console->click("pushButton_openPort");
    QVERIFY(port->isOpen());
    QCOMPARE(port->dataBits(), SerialPort::DATA_8);
    QCOMPARE(port->stopBits(), SerialPort::STOP_1);

    // 4 data bits are refused without a message; the port keeps its 8.
    console->click("pushButton_openPort");
    console->widget<QComboBox>("comboBox_dataBitsList")->setCurrentText("4");
    console->click("pushButton_openPort");
    QVERIFY(port->isOpen());
    QCOMPARE(port->dataBits(), SerialPort::DATA_8);
    QCOMPARE(dialogs->count(), 0);
}

// The box sends the operator to the cable; the log line says what the system refused.
void TestControls::failedOpenNamesThePort_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("reason"); // the system's text for the refusal
    // The reason is the C library's text for the errno the open meets, decoded from the local
    // encoding.
    QTest::newRow("no such device")
        << "/dev/kestrova-no-such-port" << QString::fromLocal8Bit(std::strerror(ENOENT));
    // An empty name opens /dev/ itself.
    QTest::newRow("empty port list") << QString() << QString::fromLocal8Bit(std::strerror(EISDIR));
    // refusedDevice may return "-", which makes the test skip this row.
    QTest::newRow("no access rights")
        << refusedDevice() << QString::fromLocal8Bit(std::strerror(EACCES));
}

void TestControls::failedOpenNamesThePort()
{
    QFETCH(QString, device);
    QFETCH(QString, reason);
    if (device == QLatin1String("-"))
        QSKIP("no device refuses this user access here");
    // The window's warning names the device and the system's reason. ignoreMessage hides the
    // warning and fails the row if it never comes.
    QTest::ignoreMessage(
        QtWarningMsg,
        qPrintable(QStringLiteral("Serial port %1 could not be opened (%2)").arg(device, reason)));
    auto *ports = console->widget<QComboBox>("comboBox_portList");
    // The list is emptied so the port switch uses only the given device, or no name at all for the
    // empty row.
    ports->clear();
    if (!device.isEmpty())
        ports->addItem(device);
    console->click("pushButton_openPort");
    // The box text embeds the device name, so the empty row leaves nothing between the brackets.
    QCOMPARE(dialogs->texts(),
             QStringList{"连接串口（" + device + "）失败，请确认串口物理连接正确！"});
    // After a failed open, the switch keeps its closed-state label and the selectors stay enabled.
    QCOMPARE(console->widget<QPushButton>("pushButton_openPort")->text(), QString("打开串口"));
    QVERIFY(ports->isEnabled());
    QVERIFY(console->widget<QComboBox>("comboBox_stopBitsList")->isEnabled());
    QVERIFY(!console->link()->port->isOpen());
}

void TestControls::closingEnablesTheSelectors()
{
    openConsolePort();
    // A second click on the switch closes the port.
    console->click("pushButton_openPort");
    QVERIFY(!console->link()->port->isOpen());
    QCOMPARE(console->widget<QPushButton>("pushButton_openPort")->text(), QString("打开串口"));
    QVERIFY(console->widget<QComboBox>("comboBox_baudList")->isEnabled());

    // Sends now meet a closed port.
    console->click("pushButton_presetCall");
    // Exactly one box is raised, with the closed-port text.
    QCOMPARE(dialogs->texts(), QStringList{PortClosed});
}

QTEST_MAIN(TestControls)
#include "tst_controls.moc"
