/*
 * Drives the upgrade tab through its widgets against a fake serial head: choosing a file, sending
 * the prepare frame, connecting at the upgrade settings, refused starts, whole transfers and a
 * stray final status. init builds a fresh ConsoleWithHead for each test function and data row, and
 * cleanup destroys it. The console, head and dialog-catcher pointers are valid only in between.
 * Images go into one temporary directory that lasts the whole test case. Each test clicks buttons
 * by object name, then checks the log's last line, the caught dialogs, the widgets, the link's
 * counters and the bytes the head received.
 */
#include "consolewithhead.h"
#include "hexcodec.h"
#include "serialportconn.h"
#include "upgradehead.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

#include <functional>

namespace {
// Milliseconds allowed for the QTRY waits on the head's replies.
constexpr int Timeout = 30000;
// The chunk size the transfer is expected to use. Chunk counts below round the image size up by
// it.
constexpr int DataSize = 4096;
// The exact dialog texts expected for a closed port, an unreadable file and an empty path.
const QString PortClosed = QStringLiteral("请打开串口连接，再控制设备！");
const QString OpenFileFailed = QStringLiteral("打开文件失败，请确认文件是否正确！");
const QString NoPath = QStringLiteral("请先录入升级文件位置！");

QByteArray bytes(const char *hexText)
{
    return hexToBytes(QString::fromLatin1(hexText));
}

// Takes the text after the last newline, so a log with no newline comes back whole and one ending
// in a newline gives an empty string.
QString lastLine(const QString &log)
{
    return log.section(QLatin1Char('\n'), -1);
}

// Runs action once, from the event loop, as soon as condition holds; also inside the nested
// loop of a modal dialog, where the test's own code is blocked below the dialog.
void whenReady(QObject *owner, const std::function<bool()> &condition,
               const std::function<void()> &action)
{
    // Parented to owner, so a timer whose condition never holds still dies with the owner.
    auto *timer = new QTimer(owner);
    timer->setInterval(5);
    // condition and action are copied into the lambda, so they outlive this call. Whatever they
    // capture by reference must live until the action runs.
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        if (!condition())
            return;
        // The timer stops before action runs. An action that opens or closes a dialog and spins a
        // nested loop then cannot trigger itself again.
        timer->stop();
        timer->deleteLater();
        action();
    });
    timer->start();
}
} // namespace

class TestUpgradeTab : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void chooseFile_data();
    void chooseFile();
    void prepare_data();
    void prepare();
    void connectAtUpgradeSettings_data();
    void connectAtUpgradeSettings();
    void startRefused_data();
    void startRefused();
    void wholeUpgrade_data();
    void wholeUpgrade();
    void aFinalStatusOfAReplacedTransferEndsNothing();

private:
    void openConsolePort();
    // The path of a new file holding content; empty when it could not be written.
    QString writeImage(const QByteArray &content);
    QPushButton *button(const char *name) const { return console->widget<QPushButton>(name); }

    QTemporaryDir dir;
    std::unique_ptr<ConsoleWithHead> bench;
    ConsoleFixture *console = nullptr;
    FakeHead *head = nullptr;
    DialogCatcher *dialogs = nullptr;
};

void TestUpgradeTab::initTestCase()
{
    // One debug line per chunk byte would flood the test log.
    QLoggingCategory::setFilterRules(QStringLiteral("kestrova.upgrade.bytes.debug=false"));
    QVERIFY(dir.isValid());
}

void TestUpgradeTab::init()
{
    // A fresh bench for every test function and data row, so no port, log or dialog state carries
    // over.
    bench = std::make_unique<ConsoleWithHead>();
    console = &bench->console;
    head = &bench->head;
    dialogs = &bench->dialogs;
    QVERIFY(head->isValid());
}

void TestUpgradeTab::cleanup()
{
    // Destroys the console and head. The raw pointers dangle until the next init.
    bench.reset();
}

void TestUpgradeTab::openConsolePort()
{
    // On failure, the caught dialog texts joined by '|' show why the port did not open.
    QVERIFY2(bench->openPort(), qPrintable(dialogs->texts().join('|')));
}

QString TestUpgradeTab::writeImage(const QByteArray &content)
{
    // Named by size, so a second image of the same size in one directory replaces the first.
    QString path = dir.filePath(QStringLiteral("image-%1.bin").arg(content.size()));
    QFile file(path);
    // A short or failed write returns an empty path, which the callers check with QVERIFY.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    return path;
}

void TestUpgradeTab::chooseFile_data()
{
    QTest::addColumn<bool>("choose");
    QTest::newRow("chosen") << true;
    QTest::newRow("cancelled") << false;
}

void TestUpgradeTab::chooseFile()
{
    QFETCH(bool, choose);
    const QString image = writeImage(QByteArray("abc"));
    QVERIFY(!image.isEmpty());
    auto *path = console->widget<QLineEdit>("lineEdit_updatepath");
    // A text already in place shows that cancelling keeps it.
    path->setText("/earlier/image.bin");

    dialogs->hold();
    QString directory;
    QStringList filters;
    whenReady(
        console->window(), [&] { return dialogs->openNow() == 1; },
        [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            // When the modal widget is not a file dialog, the catcher is released and nothing is
            // recorded, so the comparisons below fail.
            if (!dialog) {
                dialogs->release();
                return;
            }
            directory = dialog->directory().absolutePath();
            filters = dialog->nameFilters();
            if (choose) {
                dialog->selectFile(image);
                QMetaObject::invokeMethod(dialog, "accept");
            } else {
                dialog->reject();
            }
        });
    console->click("pushButton_choosefile");

    QCOMPARE(dialogs->titles(), QStringList{"Open Document"});
    // The dialog must open in the process's current directory.
    QCOMPARE(directory, QDir::currentPath());
    QCOMPARE(filters, QStringList({"Binary files (*.bin)", "All files(*.*)"}));
    QCOMPARE(path->text(), choose ? image : QString("/earlier/image.bin"));
}

void TestUpgradeTab::prepare_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<QByteArray>("frame"); // at the head; empty for none
    QTest::addColumn<bool>("connectEnabled");

    QTest::newRow("D, address 1") << 0 << 1 << true << bytes("FF 01 00 57 00 00 58") << true;
    QTest::newRow("D, address 255") << 0 << 255 << true << bytes("FF FF 00 57 00 00 56") << true;
    QTest::newRow("P, address 5") << 1 << 5 << true << bytes("A0 04 00 57 00 00 AF 5C") << true;
    // With the port closed nothing reaches the head, but the log still ends with the address-1 D
    // frame, as the expected logged value below shows.
    QTest::newRow("port closed") << 0 << 1 << false << QByteArray() << false;
}

void TestUpgradeTab::prepare()
{
    QFETCH(int, protocol);
    QFETCH(int, address);
    QFETCH(bool, portOpen);
    QFETCH(QByteArray, frame);
    QFETCH(bool, connectEnabled);

    console->widget<QComboBox>("comboBox_protocol")->setCurrentIndex(protocol);
    console->widget<QSpinBox>("spinBox_address")->setValue(address);
    if (portOpen)
        openConsolePort();
    // As left by an earlier connection.
    QPushButton *connect = button("pushButton_conyt");
    connect->setText("连接成功");
    connect->setEnabled(true);

    console->click("pushButton_readyupate");

    const QByteArray logged = frame.isEmpty() ? bytes("FF 01 00 57 00 00 58") : frame;
    QCOMPARE(lastLine(console->logText()),
             "send: " + QString::fromLatin1(logged.toHex(' ').toUpper()));
    QCOMPARE(connect->text(), QString("连接云台"));
    // The connect button is re-enabled only when the prepare frame could go out.
    QCOMPARE(connect->isEnabled(), connectEnabled);
    QCOMPARE(dialogs->texts(), portOpen ? QStringList() : QStringList{PortClosed});
    if (portOpen) {
        // Waits for exactly the frame's length, then requires nothing else arrived.
        QVERIFY(head->waitForBytes(frame.size()));
        QCOMPARE(head->received(), frame);
    }
}

void TestUpgradeTab::connectAtUpgradeSettings_data()
{
    QTest::addColumn<int>("row"); // of the upgrade baud selector; -1 keeps the start row
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<QString>("dataBits"); // the operator's
    QTest::addColumn<QString>("stopBits");

    // Rows map upgrade-baud selector rows to rates: the start row gives 38400, 6 gives 115200, 0
    // gives 2400 and 5 gives 57600.
    QTest::newRow("start row") << -1 << 38400 << true << "8"
                               << "2";
    QTest::newRow("115200") << 6 << 115200 << true << "8"
                            << "2";
    QTest::newRow("2400") << 0 << 2400 << true << "8"
                          << "2";
    QTest::newRow("port closed") << 5 << 57600 << false << "8"
                                 << "2";
    // 1.5 stop bits refuse 8 data bits until one stop bit is in.
    QTest::newRow("5 data bits, 1.5 stop bits") << -1 << 38400 << true << "5"
                                                << "1.5";
}

void TestUpgradeTab::connectAtUpgradeSettings()
{
    QFETCH(int, row);
    QFETCH(int, baud);
    QFETCH(bool, portOpen);
    QFETCH(QString, dataBits);
    QFETCH(QString, stopBits);

    // The operator's settings: 9600, odd parity, the row's data and stop bits.
    const auto combo = [&](const char *name) { return console->widget<QComboBox>(name); };
    // Row 1 of the parity list reads "ODD", as checked below.
    combo("comboBox_parityList")->setCurrentIndex(1);
    combo("comboBox_dataBitsList")->setCurrentText(dataBits);
    combo("comboBox_stopBitsList")->setCurrentText(stopBits);
    if (row >= 0)
        combo("comboBox_updatebaud")->setCurrentIndex(row);
    SerialPort *port = console->link()->port;
    if (portOpen) {
        openConsolePort();
        QCOMPARE(int(port->dataBits()), dataBits.toInt());
        QCOMPARE(port->stopBits(), stopBits == "2" ? SerialPort::STOP_2 : SerialPort::STOP_1_5);
    }
    // Non-default flow control and timeout, so the connect must visibly reset them to FLOW_OFF and
    // 10.
    port->setFlowControl(SerialPort::FLOW_HARDWARE);
    port->setTimeout(500);

    // As after a prepare frame that went out.
    button("pushButton_conyt")->setEnabled(true);
    console->click("pushButton_conyt");

    QCOMPARE(lastLine(console->logText()), QString("send: 3F 3F"));
    // These port checks run before the port-open branch, so even with the port closed the connect
    // applies the row's rate, 8N1, no flow control and timeout 10.
    QCOMPARE(int(port->baudRate()), baud);
    QCOMPARE(port->dataBits(), SerialPort::DATA_8);
    QCOMPARE(port->parity(), SerialPort::PAR_NONE);
    QCOMPARE(port->stopBits(), SerialPort::STOP_1);
    QCOMPARE(port->flowControl(), SerialPort::FLOW_OFF);
    QCOMPARE(port->timeout(), 10L);
    // The serial-settings group goes on showing the operator's settings.
    QCOMPARE(combo("comboBox_baudList")->currentText(), QString("9600"));
    QCOMPARE(combo("comboBox_parityList")->currentText(), QString("ODD"));
    QCOMPARE(combo("comboBox_dataBitsList")->currentText(), dataBits);
    QCOMPARE(combo("comboBox_stopBitsList")->currentText(), stopBits);
    // The baud list is disabled exactly while the port is open.
    QCOMPARE(combo("comboBox_baudList")->isEnabled(), !portOpen);

    if (!portOpen) {
        QCOMPARE(dialogs->texts(), QStringList{PortClosed});
        return;
    }
    QCOMPARE(dialogs->texts(), QStringList());
    QVERIFY(head->waitForBytes(2));
    QCOMPARE(head->received(), bytes("3F 3F"));
    // The settings as the pty sees them, to confirm the change reached the line itself.
    const LineSettings line = head->lineSettings();
    QCOMPARE(line.baudRate, baud);
    QCOMPARE(line.dataBits, 8);
    // A pty keeps no parity enable, and a disabled parity may keep its odd flag: the port's
    // own reading above stands for the parity.
    QCOMPARE(line.stopBits, 1);
    QVERIFY(!line.hardwareFlow);
    QVERIFY(!line.softwareFlow);
}

void TestUpgradeTab::startRefused_data()
{
    QTest::addColumn<QString>("path"); // "<image>" for a readable image
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<QString>("message");

    // An empty path is refused before the port is checked, even with the port closed. A readable
    // image with the port closed gets the port message instead.
    QTest::newRow("empty path") << "" << true << NoPath;
    QTest::newRow("empty path, port closed") << "" << false << NoPath;
    // Blanks count as a path that fails to open rather than an empty one, so the path is not
    // trimmed.
    QTest::newRow("blanks") << "   " << true << OpenFileFailed;
    QTest::newRow("missing file") << "/nonexistent/image.bin" << true << OpenFileFailed;
    QTest::newRow("port closed") << "<image>" << false << PortClosed;
}

void TestUpgradeTab::startRefused()
{
    QFETCH(QString, path);
    QFETCH(bool, portOpen);
    QFETCH(QString, message);

    // The placeholder becomes a real 10,000-byte image.
    if (path == "<image>") {
        path = writeImage(randomImage(10000, 1));
        QVERIFY(!path.isEmpty());
    }
    console->widget<QLineEdit>("lineEdit_updatepath")->setText(path);
    if (portOpen)
        openConsolePort();
    QPushButton *start = button("pushButton_startupdate");
    // Enabled first, so the click is not ignored by a disabled button.
    start->setEnabled(true);

    console->click("pushButton_startupdate");

    QCOMPARE(dialogs->texts(), QStringList{message});
    QCOMPARE(start->text(), QString("开始升级"));
    QVERIFY(start->isEnabled());
    SerialPortConn *link = console->link();
    // A refused start leaves no transfer state: size 0, no file and nothing sent.
    QCOMPARE(link->fileSize.load(), qint64(0));
    QVERIFY(!link->upgradeFile);
    QCOMPARE(head->received(), QByteArray());
}

void TestUpgradeTab::wholeUpgrade_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("finalStatus");
    QTest::addColumn<QString>("message");

    // 300,000 bytes make 74 chunks, 50,000 make 13 and 9,000 make 3.
    QTest::newRow("succeeded") << 300000 << int(UpgradeHead::Succeeded) << "更新成功!";
    QTest::newRow("failed") << 50000 << int(UpgradeHead::Failed) << "更新失败!";
    QTest::newRow("timed out") << 9000 << int(UpgradeHead::TimedOut) << "更新超时!";
}

// The operator's four steps against a head that speaks the upgrade dialogue.
void TestUpgradeTab::wholeUpgrade()
{
    QFETCH(int, size);
    QFETCH(int, finalStatus);
    QFETCH(QString, message);

    // Seeding with the size makes each row's image different but reproducible.
    const QByteArray content = randomImage(size, quint32(size));
    UpgradeHead upgrade(*head);
    upgrade.setImageSize(size);
    upgrade.setFinalStatus(quint8(finalStatus));
    openConsolePort();
    const QString image = writeImage(content);
    QVERIFY(!image.isEmpty());
    console->widget<QLineEdit>("lineEdit_updatepath")->setText(image);
    QPushButton *connect = button("pushButton_conyt");
    QPushButton *start = button("pushButton_startupdate");

    console->click("pushButton_readyupate");
    // Retried because the head receives asynchronously.
    QTRY_COMPARE_WITH_TIMEOUT(upgrade.otherBytes(), bytes("FF 01 00 57 00 00 58"), Timeout);
    QVERIFY(connect->isEnabled());

    console->click("pushButton_conyt");
    QTRY_COMPARE_WITH_TIMEOUT(connect->text(), QString("连接成功"), Timeout);
    QCOMPARE(upgrade.connectCount(), 1);
    const LineSettings line = head->lineSettings();
    // 38400 is the upgrade baud selector's start row.
    QCOMPARE(line.baudRate, 38400);
    QCOMPARE(line.dataBits, 8);
    QVERIFY(!line.parityEnabled);
    QCOMPARE(line.stopBits, 1);
    QVERIFY(!connect->isEnabled());
    QVERIFY(start->isEnabled());
    QCOMPARE(start->text(), QString("开始升级"));
    QVERIFY(console->logText().contains("send: 3F 3F\nrecv: 80 "));

    QList<int> bars;
    QStringList doneCounts;
    QStringList sizes;
    auto *progress = console->widget<QProgressBar>("progressBar");
    auto *doneField = console->widget<QLineEdit>("lineEdit_updatedbytes");
    auto *sizeField = console->widget<QLineEdit>("lineEdit_updatebytes");
    // Every change is recorded, so the checks below can see the whole sequence and not only the
    // final value.
    QObject::connect(progress, &QProgressBar::valueChanged, [&](int value) { bars << value; });
    QObject::connect(doneField, &QLineEdit::textChanged,
                     [&](const QString &text) { doneCounts << text; });
    QObject::connect(sizeField, &QLineEdit::textChanged,
                     [&](const QString &text) { sizes << text; });

    console->click("pushButton_startupdate");
    QCOMPARE(start->text(), QString("正在升级"));
    QVERIFY(!start->isEnabled());
    // Up to 120 s, enough for 300,000 bytes at 38400.
    QTRY_COMPARE_WITH_TIMEOUT(dialogs->count(), 1, 120000);

    QCOMPARE(dialogs->texts(), QStringList{message});
    QCOMPARE(dialogs->titles(), QStringList{"Information"});
    QVERIFY(start->isEnabled());
    QCOMPARE(start->text(), QString("开始升级"));
    QCOMPARE(connect->text(), QString("连接成功"));
    // After the transfer ends, the fields and the link's counters all read 0.
    QCOMPARE(sizeField->text(), QString("0"));
    QCOMPARE(doneField->text(), QString("0"));
    SerialPortConn *link = console->link();
    QCOMPARE(link->fileSize.load(), qint64(0));
    QCOMPARE(link->filePos.load(), qint64(0));
    QCOMPARE(link->lastChunkLen.load(), qint64(0));

    // For example, (50000 + 4095) / 4096 = 13 chunks.
    const int chunks = (size + DataSize - 1) / DataSize;
    QCOMPARE(upgrade.faults(), QStringList());
    QCOMPARE(upgrade.chunkCount(), chunks);
    QCOMPARE(upgrade.chunks().last().answer, finalStatus);
    // A head that gives up keeps the last chunk out of its image.
    const int kept = finalStatus == UpgradeHead::Succeeded ? size : (chunks - 1) * DataSize;
    // For example, a failed 50,000-byte image keeps 12 * 4096 = 49,152 bytes.
    QVERIFY(upgrade.image() == content.left(kept));

    // The acknowledged chunks moved the counts and the bar on; the end set the counts to 0
    // and left the bar where it stood. A batch may be handled while the worker is between
    // two counter updates and show a chunk off, so values may be skipped, but none goes back.
    QVERIFY2(!sizes.isEmpty() && !doneCounts.isEmpty(), "no batch showed the transfer under way");
    QCOMPARE(sizes.first(), QString::number(size));
    QCOMPARE(sizes.last(), QString("0"));
    // The final "0" is removed so the loop checks only the counts shown during the transfer. Each
    // must lie below size.
    QCOMPARE(doneCounts.takeLast(), QString("0"));
    qint64 previous = 0;
    for (const QString &text : qAsConst(doneCounts)) {
        const qint64 done = text.toLongLong();
        QVERIFY2(done >= previous && done < size, qPrintable(doneCounts.join(' ')));
        previous = done;
    }
    int previousBar = 0;
    for (int bar : qAsConst(bars)) {
        // Strictly rising and below 100, so the bar never steps back and never shows completion.
        QVERIFY2(bar > previousBar && bar < 100, qPrintable(QString::number(bar)));
        previousBar = bar;
    }
    QCOMPARE(progress->value(), previousBar);
    // Only the 74- and 13-chunk rows must show at least half their chunks and ten bar steps. The
    // 3-chunk row may skip most values.
    if (chunks > 8) {
        QVERIFY2(doneCounts.size() >= chunks / 2, qPrintable(doneCounts.join(' ')));
        QVERIFY(bars.size() >= 10);
    }
}

// The link hands on a final status that came in before the latest start without ending the
// new transfer; the tab goes on with that transfer too. The head's verdict on it ends both.
void TestUpgradeTab::aFinalStatusOfAReplacedTransferEndsNothing()
{
    UpgradeHead upgrade(*head);
    upgrade.setSilent(true);
    openConsolePort();
    const QString image = writeImage(randomImage(3 * DataSize, 3));
    QVERIFY(!image.isEmpty());
    console->widget<QLineEdit>("lineEdit_updatepath")->setText(image);
    QPushButton *start = button("pushButton_startupdate");
    start->setEnabled(true);
    console->click("pushButton_startupdate");
    // The first chunk must reach the head before the stray status, so a transfer is under way.
    QVERIFY(upgrade.waitForChunks(1));

    // The status is logged, but no dialog appears and the start button stays busy, so the transfer
    // keeps running.
    QVERIFY(console->deliver({"84 "}));
    QCOMPARE(lastLine(console->logText()), QString("recv: 84 "));
    QCOMPARE(dialogs->count(), 0);
    QCOMPARE(start->text(), QString("正在升级"));
    QVERIFY(!start->isEnabled());
    SerialPortConn *link = console->link();
    QVERIFY(link->transferRunning());
    QCOMPARE(console->widget<QLineEdit>("lineEdit_updatebytes")->text(),
             QString::number(3 * DataSize));

    // This status from the head itself ends the transfer with the failure message and resets the
    // size field.
    QVERIFY(upgrade.sendStatuses("\x86"));
    QTRY_COMPARE_WITH_TIMEOUT(dialogs->count(), 1, Timeout);
    QCOMPARE(dialogs->texts(), QStringList{"更新失败!"});
    QCOMPARE(start->text(), QString("开始升级"));
    QVERIFY(start->isEnabled());
    QVERIFY(!link->transferRunning());
    QCOMPARE(console->widget<QLineEdit>("lineEdit_updatebytes")->text(), QString("0"));
}

QTEST_MAIN(TestUpgradeTab)
#include "tst_upgradetab.moc"
