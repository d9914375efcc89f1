/*
 * Qt Test cases for the console's cyclic send, per-line send buttons, free frame and log clear.
 * Bench builds a ConsoleFixture whose port is open on a FakeHead, while a DialogCatcher closes
 * every box. Each test fills numbered send lines or frame fields, clicks the window's buttons and
 * compares what the head received, the log text and the boxes shown. FirstDialogProbe records the
 * button caption and the timer's state at the moment the first dialog shows, to tell whether a run
 * had stopped before its box. One test lays a UartModel and a LineProbe on the head's device to
 * hold the line with XOFF.
 */
#include "consolefixture.h"
#include "dialogcatcher.h"
#include "fakehead.h"
#include "lineprobe.h"
#include "serialportconn.h"
#include "uartmodel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {
// The auto-send button's captions while stopped and while running; the tests read the run's state
// from them.
const QString IdleCaption = QStringLiteral("自动循环发送");
const QString RunningCaption = QStringLiteral("停止发送");
const QString AutoButton = QStringLiteral("pushButton_sendauto");

// Two-digit row numbers: ("lineEdit_send", 3) gives "lineEdit_send03", ("<", 7) gives "<07".
QString rowName(const char *kind, int row)
{
    return QString::asprintf("%s%02d", kind, row);
}

// Notes the state of the window at the moment the first dialog is shown.
class FirstDialogProbe : public QObject
{
public:
    explicit FirstDialogProbe(std::function<void()> probe)
        : probe(std::move(probe))
    {
        // Installed on the application, so it sees the Show event of any dialog wherever it is
        // created; the destructor removes it again.
        qApp->installEventFilter(this);
    }
    ~FirstDialogProbe() override { qApp->removeEventFilter(this); }
    bool seen = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!seen && event->type() == QEvent::Show && qobject_cast<QDialog *>(watched)) {
            seen = true;
            probe();
        }
        // Never consumes the event, so the dialog still shows and the DialogCatcher still closes
        // it.
        return false;
    }

private:
    std::function<void()> probe;
};

// A console with its port open on a fake head.
struct Bench
{
    FakeHead head;
    // Closes every dialog, so that an unexpected one cannot block the test.
    DialogCatcher dialogs;
    std::unique_ptr<ConsoleFixture> console;

    bool open()
    {
        console = std::make_unique<ConsoleFixture>();
        if (!head.isValid())
            return false;
        console->openPort(head.deviceName());
        // A console is made even when the head is invalid; success is judged by the open-port
        // button having switched to its close caption.
        return console->widget<QPushButton>("pushButton_openPort")->text() ==
               QStringLiteral("关闭串口");
    }
    ~Bench() { console.reset(); } // the port goes before its device

    void setLine(int row, const QString &text, bool hex = false) const
    {
        console->widget<QLineEdit>(rowName("lineEdit_send", row))->setText(text);
        console->widget<QCheckBox>(rowName("checkBox_send", row))->setChecked(hex);
    }

    // Starts the cyclic send with its button and returns its timer: the window's own timer
    // that the click set running.
    QTimer *start() const { return console->startCyclicSend(); }

    // Runs the cyclic send for exactly the given number of ticks, then stops it with its
    // button right after the last one.
    bool runTicks(int ticks) const
    {
        QTimer *timer = start();
        if (!timer)
            return false;
        int seen = 0;
        // Connected after the window's own slot, so it runs when the tick is done.
        const QMetaObject::Connection watch = QObject::connect(timer, &QTimer::timeout, [&] {
            if (++seen == ticks)
                console->click(AutoButton);
        });
        const bool done = QTest::qWaitFor([&] { return seen == ticks; }, 10000);
        QObject::disconnect(watch);
        // True only if the target count was reached and the stop click left the timer idle.
        return done && !timer->isActive();
    }
};
} // namespace

class TestAssistant : public QObject
{
    Q_OBJECT

private slots:
    void cyclicSendOrder_data();
    void cyclicSendOrder();
    void stopAndRestartKeepTheLine();
    void allLinesEmptyStopsBeforeOneBox();
    void portClosedWhileRunning();
    void zeroIntervalLeavesTheLoopRunning();
    void heldLineHoldsTheCyclicSend_data();
    void heldLineHoldsTheCyclicSend();
    void intervalIsReadAtStart();
    void sendButton_data();
    void sendButton();
    void eachButtonSendsItsOwnLine();
    void emptyLineIsRefused();
    void buttonsActOnRelease_data();
    void buttonsActOnRelease();
    void freeFrame_data();
    void freeFrame();
    void clearEmptiesTheLog();
};

void TestAssistant::cyclicSendOrder_data()
{
    QTest::addColumn<QStringList>("lines"); // "row:text", or "row#hex text" with the box ticked
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QByteArray>("expected");
    // Lines go out in row order, one per tick, wrapping after the last filled row: rows 3 and 7
    // over 5 ticks give 3, 7, 3, 7, 3.
    QTest::newRow("rows 3 and 7") << QStringList{"3:<03>", "7:<07>"} << 5
                                  << QByteArray("<03><07><03><07><03>");
    // Row 1 goes before row 20 although it was filled after it.
    QTest::newRow("row 20 then row 1")
        << QStringList{"20:<20>", "1:<01>"} << 4 << QByteArray("<01><20><01><20>");
    // A blank-only line goes out as its two spaces and row 9's ticked box sends a7 07 as the bytes
    // 0xA7 0x07; 3 ticks give rows 5, 9, 5.
    QTest::newRow("blanks as they are, hex as bytes")
        << QStringList{"5:  ", "9#a7 07"} << 3 << QByteArray("  \xA7\x07  ");
}

void TestAssistant::cyclicSendOrder()
{
    QFETCH(QStringList, lines);
    QFETCH(int, ticks);
    QFETCH(QByteArray, expected);
    Bench bench;
    QVERIFY(bench.open());
    for (const QString &line : lines) {
        // Splits at the first ':' or '#'; a '#' ticks the row's hex box.
        const int cut = line.indexOf(QRegularExpression("[:#]"));
        bench.setLine(line.left(cut).toInt(), line.mid(cut + 1), line.at(cut) == '#');
    }
    QVERIFY(bench.runTicks(ticks));
    // The head gets the bytes asynchronously, so the comparison is retried until they match.
    QTRY_COMPARE_WITH_TIMEOUT(bench.head.received(), expected, 10000);
    QCOMPARE(bench.console->widget<QPushButton>(AutoButton)->text(), IdleCaption);
}

void TestAssistant::stopAndRestartKeepTheLine()
{
    Bench bench;
    QVERIFY(bench.open());
    bench.setLine(3, "<03>");
    bench.setLine(7, "<07>");
    QVERIFY(bench.runTicks(1));
    // Neither the stop nor a send button moves the cyclic send's place.
    bench.console->click("pushButton_send03");
    QVERIFY(bench.runTicks(2));
    // One tick sends row 3, the button sends row 3 again, then the restart's two ticks carry on at
    // row 7 and wrap to row 3.
    QTRY_COMPARE_WITH_TIMEOUT(bench.head.received(), QByteArray("<03><03><07><03>"), 10000);
}

void TestAssistant::allLinesEmptyStopsBeforeOneBox()
{
    // No line is filled and no port is opened here.
    ConsoleFixture console;
    DialogCatcher dialogs;
    QTimer *timer = nullptr;
    QString caption;
    bool runningAtBox = true;
    FirstDialogProbe probe([&] {
        caption = console.widget<QPushButton>(AutoButton)->text();
        runningAtBox = timer->isActive();
    });
    // Direct child timers listed before the click; the one running after it is taken as the cyclic
    // send's timer, which the probe reads later.
    const auto timers =
        console.window()->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    console.click(AutoButton);
    for (QTimer *candidate : timers) {
        if (candidate->isActive())
            timer = candidate;
    }
    QVERIFY(timer);
    QTRY_VERIFY_WITH_TIMEOUT(probe.seen, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.openNow(), 0, 10000);
    // The probe's snapshot must show the run already stopped when the box appeared, not only after
    // it closed.
    QCOMPARE(caption, IdleCaption);
    QVERIFY(!runningAtBox);
    QCOMPARE(dialogs.texts(), QStringList{"请输入要发送的命令到输入框内！"});
    QCOMPARE(console.widget<QPushButton>(AutoButton)->text(), IdleCaption);
    QVERIFY(console.logText().isEmpty());

    // One click starts it again.
    console.click(AutoButton);
    QCOMPARE(console.widget<QPushButton>(AutoButton)->text(), RunningCaption);
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.count(), 2, 10000);
    // The restarted run brings a second box, and the two are never open together.
    QCOMPARE(dialogs.mostOpenAtOnce(), 1);
}

void TestAssistant::portClosedWhileRunning()
{
    Bench bench;
    QVERIFY(bench.open());
    ConsoleFixture &console = *bench.console;
    DialogCatcher &dialogs = bench.dialogs;
    bench.setLine(3, "<03>");
    QTimer *timer = bench.start();
    QVERIFY(timer);
    // 8 bytes are two ticks of <03>, so the run is known to be going before the port is closed.
    QVERIFY(bench.head.waitForBytes(8));

    QString caption;
    bool runningAtBox = true;
    FirstDialogProbe probe([&] {
        caption = console.widget<QPushButton>(AutoButton)->text();
        runningAtBox = timer->isActive();
    });
    console.click("pushButton_openPort");
    // No box right after the close; it comes later, once the log has gained exactly one more send
    // line, with the timer already stopped when it shows.
    QCOMPARE(dialogs.count(), 0);
    const QStringList logBefore = console.logText().split('\n');
    QTRY_VERIFY_WITH_TIMEOUT(probe.seen, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.openNow(), 0, 10000);

    QCOMPARE(caption, IdleCaption);
    QVERIFY(!runningAtBox);
    QCOMPARE(dialogs.texts(), QStringList{"请打开串口连接，再控制设备！"});
    QCOMPARE(console.logText().split('\n'), logBefore + QStringList{"send: <03>"});
    QVERIFY(!timer->isActive());
}

void TestAssistant::zeroIntervalLeavesTheLoopRunning()
{
    Bench bench;
    QVERIFY(bench.open());
    bench.setLine(1, "<01>");
    // The interval box starts at 0 and the timer takes it as is, so it fires on every turn of the
    // event loop.
    QCOMPARE(bench.console->widget<QSpinBox>("spinBox_interval")->value(), 0);
    QTimer *timer = bench.start();
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 0);

    // Another timer and a posted call still get their turn: they stop the run.
    auto *button = bench.console->widget<QPushButton>(AutoButton);
    bool otherTimerFired = false;
    QTimer::singleShot(50, button, [&] {
        otherTimerFired = true;
        QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
    });
    QTRY_COMPARE_WITH_TIMEOUT(button->text(), IdleCaption, 10000);
    QVERIFY(otherTimerFired);
    // Bytes may still be in flight after the stop; waiting for a multiple of 4 gives whole lines,
    // and the count check then proves every 4 bytes are one <01>.
    QVERIFY(bench.head.waitUntil([](const QByteArray &received) {
        return received.size() >= 8 && received.size() % 4 == 0;
    }));
    const QByteArray received = bench.head.received();
    QCOMPARE(received.count("<01>") * 4, received.size());
}

void TestAssistant::heldLineHoldsTheCyclicSend_data()
{
    QTest::addColumn<bool>("uart");
    QTest::newRow("pty") << false;
    QTest::newRow("uart") << true;
}

// The head holds the line with XOFF: the cyclic send queues a moment's worth of lines and
// then waits for the line, instead of piling lines up at full speed; nothing is lost. On a
// UART the lines wait in the driver's queue, on a pty in the port's buffer.
void TestAssistant::heldLineHoldsTheCyclicSend()
{
    QFETCH(bool, uart);
    Bench bench;
    QVERIFY(bench.head.isValid());
    const LineProbe probe(bench.head.deviceName());
    QVERIFY(probe.isValid());
    std::unique_ptr<UartModel> model;
    // Made before the port opens, since only opens made while a model lives get a transmit queue.
    if (uart)
        model = std::make_unique<UartModel>(bench.head.deviceName());
    QVERIFY(bench.open());
    // With XON/XOFF on the link's port, the 0x13 the head sends holds the line; the probe shows
    // when it is held.
    bench.console->link()->port->setFlowControl(SerialPort::FLOW_XONXOFF);
    QVERIFY(bench.head.send("\x13"));
    QTRY_VERIFY(probe.lineHeld());
    const QByteArray frame = QByteArray::fromHex("ff010000000001");
    bench.setLine(1, "FF 01 00 00 00 00 01", true);

    QVERIFY(bench.start());
    // An event loop of its own: QTest::qWait sleeps between turns and would slow the ticks.
    QEventLoop running;
    QTimer::singleShot(500, &running, &QEventLoop::quit);
    running.exec();
    bench.console->click(AutoButton);
    // Nothing may reach the head while the line is held.
    QCOMPARE(bench.head.received(), QByteArray());
    QVERIFY(bench.head.send("\x11"));

    // A mark after the last line tells when everything queued has arrived.
    const QByteArray mark("<end>");
    QVERIFY(bench.console->link()->port->write(mark.constData(), mark.size()) == mark.size());
    QVERIFY(bench.head.waitUntil([&mark](const QByteArray &got) { return got.endsWith(mark); }));
    const QByteArray lines = bench.head.received().chopped(mark.size());
    // Counted in whole 7-byte frames; the comparison below also proves none was cut or lost.
    const int sent = int(lines.size() / frame.size());
    // 100 ms of a 9600-baud line holds 13 such frames.
    QVERIFY2(sent > 0 && sent <= 20, qPrintable(QString::number(sent)));
    QCOMPARE(lines, frame.repeated(sent));
    bench.console.reset(); // the port goes before its model
}

void TestAssistant::intervalIsReadAtStart()
{
    Bench bench;
    QVERIFY(bench.open());
    bench.setLine(2, "<02>");
    auto *interval = bench.console->widget<QSpinBox>("spinBox_interval");
    interval->setValue(20);
    QTimer *timer = bench.start();
    QVERIFY(timer);
    interval->setValue(70);
    // 12 bytes are three ticks of <02>, all at the interval read at the start.
    QVERIFY(bench.head.waitForBytes(12));
    QCOMPARE(timer->interval(), 20);
    // The change to 70 made while running left the timer at 20; a stop and a start read the box
    // afresh.
    bench.console->click(AutoButton);
    bench.console->click(AutoButton);
    QCOMPARE(timer->interval(), 70);
}

void TestAssistant::sendButton_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("plain text") << 1 << "Pan left" << false << QByteArray("Pan left");
    // Blanks alone count as a line: they are sent as they are, with no box.
    QTest::newRow("blanks only") << 12 << "   " << false << QByteArray("   ");
    // é is U+00E9 and goes out as the one byte 0xE9; 中 and € lie above U+00FF and each go out as
    // '?'.
    QTest::newRow("above U+00FF") << 20 << QString::fromUtf8("é中x€") << false
                                  << QByteArray("\xE9?x?");
    // The leading blank is not sent as a byte, but the log still shows it, since it shows the text
    // upper-cased as typed.
    QTest::newRow("hex, taken unchanged") << 7 << " ff 01" << true << QByteArray("\xFF\x01");
}

void TestAssistant::sendButton()
{
    QFETCH(int, row);
    QFETCH(QString, text);
    QFETCH(bool, hex);
    QFETCH(QByteArray, bytes);
    Bench bench;
    QVERIFY(bench.open());
    DialogCatcher &dialogs = bench.dialogs;
    bench.setLine(row, text, hex);
    bench.console->click(rowName("pushButton_send", row));
    QTRY_COMPARE_WITH_TIMEOUT(bench.head.received(), bytes, 10000);
    QCOMPARE(bench.console->logText(), "send: " + text.toUpper());
    QCOMPARE(dialogs.count(), 0);
}

void TestAssistant::eachButtonSendsItsOwnLine()
{
    Bench bench;
    QVERIFY(bench.open());
    QByteArray expected;
    for (int row = 1; row <= 20; ++row)
        bench.setLine(row, rowName("<", row) + '>');
    // Clicked from row 20 down to row 1, so the head must get <20><19>…<01>, each button sending
    // only its own row.
    for (int row = 20; row >= 1; --row) {
        bench.console->click(rowName("pushButton_send", row));
        expected += rowName("<", row).toLatin1() + '>';
    }
    QTRY_COMPARE_WITH_TIMEOUT(bench.head.received(), expected, 10000);
}

void TestAssistant::emptyLineIsRefused()
{
    Bench bench;
    QVERIFY(bench.open());
    DialogCatcher &dialogs = bench.dialogs;
    bench.setLine(4, QString());
    bench.setLine(5, "<05>");
    bench.console->click("pushButton_send04");
    // An empty row gives exactly one box and logs nothing.
    QCOMPARE(dialogs.texts(), QStringList{"请输入要发送的指令！"});
    QVERIFY(bench.console->logText().isEmpty());
    // Whatever the head gets from now on comes after anything line 4 might have sent.
    bench.console->click("pushButton_send05");
    QTRY_COMPARE_WITH_TIMEOUT(bench.head.received(), QByteArray("<05>"), 10000);
}

void TestAssistant::buttonsActOnRelease_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("boxes");
    QTest::addColumn<QString>("log");
    QTest::newRow("filled line") << "<06>" << 0 << "send: <06>";
    QTest::newRow("empty line") << "" << 1 << "";
}

void TestAssistant::buttonsActOnRelease()
{
    QFETCH(QString, text);
    QFETCH(int, boxes);
    QFETCH(QString, log);
    Bench bench;
    QVERIFY(bench.open());
    DialogCatcher &dialogs = bench.dialogs;
    bench.setLine(6, text);
    // Pressing alone does nothing: no box and no log until the release.
    bench.console->press("pushButton_send06");
    QCOMPARE(dialogs.count(), 0);
    QVERIFY(bench.console->logText().isEmpty());
    bench.console->release("pushButton_send06");
    QCOMPARE(dialogs.count(), boxes);
    QCOMPARE(bench.console->logText(), log);
}

void TestAssistant::freeFrame_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QStringList>("fields"); // cmd1, cmd2, D1, D2
    QTest::addColumn<QString>("frame");
    // PELCO_D frames are FF, address, cmd1, cmd2, D1, D2, then the low byte of the sum of bytes 2
    // to 6: 01 + 00 + 08 + 20 + 20 = 0x49.
    QTest::newRow("move up, PELCO_D")
        << 1 << 0 << QStringList{"00", "08", "20", "20"} << "FF 01 00 08 20 20 49";
    // Each field keeps its low byte: 1FF gives FF, the 0x prefix is accepted, zz and empty give
    // 00; 01 + FF + 0A = 0x10A, so the checksum is 0A.
    QTest::newRow("cut, prefix, unreadable, empty")
        << 1 << 0 << QStringList{"1FF", "0x0A", "zz", ""} << "FF 01 FF 0A 00 00 0A";
    // Blanks around a field are dropped, -1 gives FF, +2 gives 02 and 80000000 gives its low byte
    // 00; 02 + 1F + FF + 02 = 0x122, checksum 22.
    QTest::newRow("blanks, signs, out of range")
        << 2 << 0 << QStringList{" 1f ", "-1", "+2", "80000000"} << "FF 02 1F FF 02 00 22";
    // PELCO_P frames are A0, the address (1 goes out as 00), cmd1, cmd2, D1, D2, AF, then the XOR
    // of those seven: A0 ^ 08 ^ AF = 07.
    QTest::newRow("PELCO_P, address 1")
        << 1 << 1 << QStringList{"00", "08", "20", "20"} << "A0 00 00 08 20 20 AF 07";
}

void TestAssistant::freeFrame()
{
    QFETCH(int, address);
    QFETCH(int, protocol);
    QFETCH(QStringList, fields);
    QFETCH(QString, frame);
    Bench bench;
    QVERIFY(bench.open());
    DialogCatcher &dialogs = bench.dialogs;
    ConsoleFixture &console = *bench.console;
    console.widget<QSpinBox>("spinBox_address")->setValue(address);
    // Combo index 0 is PELCO_D and 1 is PELCO_P, as the rows name them.
    console.widget<QComboBox>("comboBox_protocol")->setCurrentIndex(protocol);
    const char *names[] = {"lineEdit_cmd1", "lineEdit_cmd2", "lineEdit_data1", "lineEdit_data2"};
    for (int field = 0; field < 4; ++field)
        console.widget<QLineEdit>(names[field])->setText(fields.at(field));
    console.click("pushButton_cmdsend");
    QTRY_COMPARE_WITH_TIMEOUT(bench.head.received(), QByteArray::fromHex(frame.toLatin1()), 10000);
    QCOMPARE(console.logText(), "send: " + frame);
    QCOMPARE(dialogs.count(), 0);
}

void TestAssistant::clearEmptiesTheLog()
{
    // No port is needed: the log is filled directly and through the console's delivery of received
    // text.
    ConsoleFixture console;
    auto *log = console.widget<QTextEdit>("textEdit_inout");
    log->append("send: FF 01 00 00 00 00 01");
    log->append("recv: ff 01 00 00 00 00 01 ");
    // Received lines in quick succession are held back a moment; the clear drops those too.
    for (const char *msg : {"82 ", "83 "})
        QVERIFY(console.deliver({msg}));
    console.click("pushButton_bufferclear");
    // Flushes the held-back lines, so any that survived the clear would show now.
    console.window()->flushDisplay();
    QVERIFY(log->toPlainText().isEmpty());
    // An empty document still has one block, so a count of 1 shows nothing was appended after the
    // clear.
    QCOMPARE(log->document()->blockCount(), 1);
}

QTEST_MAIN(TestAssistant)
#include "tst_assistant.moc"
