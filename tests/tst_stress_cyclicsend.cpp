// The cyclic send at its fastest, with every send line as long as a line edit holds, into the
// whole console over a pty: the window keeps answering, stops when told, and its traffic log
// stays within its bounds.
#include "consolewithhead.h"
#include "longlines.h"
#include "processstats.h"
#include "serialportconn.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

namespace {

using LongLines::LineCount;
using LongLines::LineLength;

const QString IdleCaption = QStringLiteral("自动循环发送");
const QString RunningCaption = QStringLiteral("停止发送");
constexpr int LogMaxChars = 100000; // each line's end counted

} // namespace

class TestStressCyclicSend : public QObject
{
    Q_OBJECT

private slots:
    void longLinesAtIntervalZero();
};

// Twenty lines of 32,767 characters, interval 0, for a few seconds; then a click on the
// button stops it. What was sent reaches the head in whole lines, the GUI thread never stops
// answering for long, and the log never holds more than its bound.
void TestStressCyclicSend::longLinesAtIntervalZero()
{
    ConsoleWithHead rig;
    QVERIFY(rig.openPort());
    ConsoleFixture &console = rig.console;
    QVERIFY(QTest::qWaitForWindowExposed(console.window()));
    QStringList texts;
    for (int row = 1; row <= LineCount; ++row) {
        texts << LongLines::line(row);
        auto *line = console.widget<QLineEdit>(QString::asprintf("lineEdit_send%02d", row));
        line->setText(texts.last());
        QCOMPARE(line->text(), texts.last());
        QVERIFY(
            !console.widget<QCheckBox>(QString::asprintf("checkBox_send%02d", row))->isChecked());
    }
    console.widget<QSpinBox>(QStringLiteral("spinBox_interval"))->setValue(0);
    auto *button = console.widget<QPushButton>(QStringLiteral("pushButton_sendauto"));
    QTextDocument *log = console.widget<QTextEdit>(QStringLiteral("textEdit_inout"))->document();

    // Whenever the GUI thread gets a turn: the longest wait between turns, the log's size,
    // and the bytes at the head taken away so they do not pile up there. Lines here are too
    // long for the log's bound of lines to matter; its characters are what can overflow.
    qint64 lastTurn = ProcessStats::wallMicroseconds();
    qint64 longestWait = 0;
    int mostChars = 0;
    qint64 bytesAtHead = 0;
    QByteArray lastBytes;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
        const qint64 now = ProcessStats::wallMicroseconds();
        longestWait = qMax(longestWait, now - lastTurn);
        lastTurn = now;
        mostChars = qMax(mostChars, log->characterCount());
        const QByteArray taken = rig.head.takeReceived();
        bytesAtHead += taken.size();
        lastBytes = (lastBytes + taken).right(LineLength);
    });
    probe.start(10);

    QTimer *sendTimer = console.startCyclicSend();
    QCOMPARE(button->text(), RunningCaption);
    QVERIFY(sendTimer);
    QCOMPARE(sendTimer->interval(), 0);

    QElapsedTimer running;
    running.start();
    QTRY_VERIFY_WITH_TIMEOUT(
        running.elapsed() >= 3000 && bytesAtHead >= qint64(2) * LineCount * LineLength, 120000);
    console.click(QStringLiteral("pushButton_sendauto"));
    const qint64 ranFor = running.elapsed();
    QCOMPARE(button->text(), IdleCaption);
    QVERIFY(!sendTimer->isActive());

    // What was sent drains to the head in whole lines, one byte a character, up to the line
    // the log shows last.
    const QString lastShown = console.logText().split(QLatin1Char('\n')).last();
    const int lastRow = lastShown.mid(6, 2).toInt();
    QVERIFY2(lastRow >= 1 && lastRow <= LineCount, qPrintable(lastShown.left(8)));
    QVERIFY((QStringLiteral("send: ") + texts.at(lastRow - 1).toUpper()).startsWith(lastShown));
    QTRY_VERIFY_WITH_TIMEOUT(console.link()->port->backlogMilliseconds() == 0 && bytesAtHead > 0 &&
                                 bytesAtHead % LineLength == 0 &&
                                 (bytesAtHead / LineLength - lastRow) % LineCount == 0,
                             120000);
    QCOMPARE(lastBytes, texts.at(lastRow - 1).toLatin1());
    probe.stop();
    qInfo("%lld lines sent in %.1f s; the GUI thread answered within %lld ms; the log held at "
          "most %d characters",
          bytesAtHead / LineLength, double(ranFor) / 1000.0, longestWait / 1000, mostChars);

    // A responsive window answers within tens of milliseconds; the bound leaves room for a
    // slow, shared machine and still tells a window that lays out megabytes at a time.
    QVERIFY2(longestWait < 1500000,
             qPrintable(QStringLiteral("the GUI thread was busy for %1 ms at a stretch")
                            .arg(longestWait / 1000)));
    QVERIFY2(mostChars <= LogMaxChars, qPrintable(QString::number(mostChars)));
    QCOMPARE(rig.dialogs.count(), 0);
}

QTEST_MAIN(TestStressCyclicSend)
#include "tst_stress_cyclicsend.moc"
