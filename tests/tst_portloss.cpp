// An adapter unplugged while the port is open, seen from the window: one message, the switch
// back in its closed state, the cyclic send and an upgrade ended, and a later open as usual.
#include "consolewithhead.h"
#include "processstats.h"
#include "serialportconn.h"
#include "upgradehead.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// 200 blocks of 4096 bytes, 819200 in all; the upgrade row closes the port once three chunks of it
// have arrived.
constexpr int ImageSize = 200 * 4096;

// The five serial settings boxes, which must be enabled again once the lost port has been closed.
const char *const PortSelectors[] = {"comboBox_portList", "comboBox_baudList",
                                     "comboBox_parityList", "comboBox_dataBitsList",
                                     "comboBox_stopBitsList"};

// True while this process holds the file open.
bool fileHeldOpen(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    // Each entry is a symbolic link to what a descriptor refers to; adding QDir::System keeps the
    // links whose targets are not regular files.
    const QStringList entries = descriptors.entryList(QDir::Files | QDir::System);
    for (const QString &entry : entries) {
        // Linux only: where /proc/self/fd is absent the list is empty and the answer is false.
        if (QFile::symLinkTarget(descriptors.filePath(entry)) == target)
            return true;
    }
    return false;
}

} // namespace

class TestPortLoss : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void deviceLostWhileOpen_data();
    void deviceLostWhileOpen();

private:
    // Holds the image written by the upgrade row for the length of the test case.
    QTemporaryDir dir;
};

void TestPortLoss::initTestCase()
{
    QVERIFY(dir.isValid());
    // Turns off the byte-level debug output of the upgrade, which would otherwise fill the test
    // log.
    QLoggingCategory::setFilterRules(QStringLiteral("kestrova.upgrade.bytes.debug=false"));
}

void TestPortLoss::deviceLostWhileOpen_data()
{
    QTest::addColumn<QString>("activity");
    QTest::newRow("idle") << "idle";
    QTest::newRow("cyclic send running") << "cyclic send";
    QTest::newRow("upgrade under way") << "upgrade";
}

void TestPortLoss::deviceLostWhileOpen()
{
    QFETCH(QString, activity);
    ConsoleWithHead bench;
    ConsoleFixture &console = bench.console;
    QVERIFY(bench.openPort());
    const QString device = bench.head.deviceName();
    auto *startButton = console.widget<QPushButton>("pushButton_startupdate");
    // Stays empty except in the upgrade row; whether it is set selects the extra checks after the
    // loss.
    std::unique_ptr<UpgradeHead> upgrade;
    const QString image = dir.filePath(QStringLiteral("image.bin"));

    if (activity == "cyclic send") {
        console.widget<QLineEdit>("lineEdit_send01")->setText("FF 01 00 00 00 00 01");
        console.widget<QCheckBox>("checkBox_send01")->setChecked(true);
        console.click("pushButton_sendauto");
        // Ten copies of the seven-byte frame, 70 bytes, show that the cyclic send is repeating
        // before the port goes.
        QVERIFY(bench.head.waitForBytes(70));
    } else if (activity == "upgrade") {
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray content = randomImage(ImageSize, 3);
        QCOMPARE(file.write(content), qint64(ImageSize));
        file.close();
        upgrade = std::make_unique<UpgradeHead>(bench.head);
        console.widget<QLineEdit>("lineEdit_updatepath")->setText(image);
        console.click("pushButton_readyupate");
        console.click("pushButton_conyt");
        // The start button is enabled only once the connect step has been answered, so it is
        // awaited before the click.
        QTRY_VERIFY(startButton->isEnabled());
        console.click("pushButton_startupdate");
        QCOMPARE(startButton->text(), QStringLiteral("正在升级"));
        QVERIFY(upgrade->waitForChunks(3));
        // The image is open and some progress is shown, so the later checks prove that both are
        // undone.
        QVERIFY(fileHeldOpen(image));
        QTRY_VERIFY(console.widget<QProgressBar>("progressBar")->value() > 0);
    }
    // The loss logs this warning; if no matching message is emitted, the test fails.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Serial port .* gone")));

    // Closing the far end of the link stands for pulling the adapter out.
    bench.head.close();

    const QString lost = QStringLiteral("串口（%1）已断开，请确认串口物理连接正确！").arg(device);
    QTRY_COMPARE(bench.dialogs.texts(), QStringList{lost});
    QCOMPARE(bench.dialogs.titles(), QStringList{QStringLiteral("错误信息框")});
    QVERIFY(!console.link()->port->isOpen());
    QCOMPARE(console.widget<QPushButton>("pushButton_openPort")->text(),
             QStringLiteral("打开串口"));
    for (const char *selector : PortSelectors)
        QVERIFY2(console.widget<QComboBox>(selector)->isEnabled(), selector);
    QCOMPARE(console.widget<QPushButton>("pushButton_sendauto")->text(),
             QStringLiteral("自动循环发送"));
    if (upgrade) {
        QVERIFY(startButton->isEnabled());
        QCOMPARE(startButton->text(), QStringLiteral("开始升级"));
        QVERIFY(!fileHeldOpen(image));
        QCOMPARE(console.link()->filePos.load(), qint64(0));
        QCOMPARE(console.link()->fileSize.load(), qint64(0));
        QCOMPARE(console.widget<QLineEdit>("lineEdit_updatebytes")->text(), QStringLiteral("0"));
        QCOMPARE(console.widget<QLineEdit>("lineEdit_updatedbytes")->text(), QStringLiteral("0"));
        QCOMPARE(console.widget<QProgressBar>("progressBar")->value(), 0);
    }

    // Quiet afterwards: no second box, and nothing left spinning.
    const qint64 cpuBefore = ProcessStats::processCpuMicroseconds();
    QTest::qWait(500);
    const qint64 cpuUsed = ProcessStats::processCpuMicroseconds() - cpuBefore;
    // 150000 microseconds of CPU in 500 ms is 30 percent of one core; a polling loop left running
    // would go past it.
    QVERIFY2(cpuUsed < 150000, qPrintable(QStringLiteral("%1 us CPU in 500 ms").arg(cpuUsed)));
    QCOMPARE(bench.dialogs.count(), 1);

    // Plugged in again: one click on the switch opens the port as usual.
    upgrade.reset();
    QVERIFY(bench.head.reopen());
    // Cleared so that the check below covers only the reopen.
    bench.dialogs.clear();
    console.openPort(bench.head.deviceName());
    QCOMPARE(bench.dialogs.texts(), QStringList());
    QVERIFY(console.link()->port->isOpen());
    console.click("pushButton_presetCall");
    // The preset call sends one seven-byte frame, which must reach the head through the reopened
    // port.
    QVERIFY(bench.head.waitForBytes(7));
}

QTEST_MAIN(TestPortLoss)
#include "tst_portloss.moc"
