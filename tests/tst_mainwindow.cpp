#include "consolewithhead.h"
#include "frames.h"
#include "serialportconn.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QErrorMessage>
#include <QLineEdit>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

namespace {

// A flood's line: its number, then a body of a length of its own, up to past the cut.
QString floodLine(int number)
{
    return QString::asprintf("recv: %06d ", number) + QString(number * 37 % 1300, 'X');
}

// Why the shown lines are not an unbroken run of flood lines up to the last sent, each gap
// told by one line with its exact count; empty when they are. Gaps told counts how many.
QString floodReadingFault(const QStringList &shown, int lastSent, int *gapsTold)
{
    static const QRegularExpression marker(QStringLiteral("^…… 略去 ([0-9]+) 行 ……$"));
    int previous = -1;
    int gap = -1;
    for (const QString &line : shown) {
        const QRegularExpressionMatch told = marker.match(line);
        if (told.hasMatch()) {
            if (gap >= 0 || told.captured(1).toInt() <= 0)
                return QStringLiteral("a marker out of place: ") + line;
            gap = told.captured(1).toInt();
            ++*gapsTold;
            continue;
        }
        const int number = line.mid(6, 6).toInt();
        if (line != floodLine(number).left(1000) || number > lastSent)
            return QStringLiteral("not a line sent: ") + line.left(20);
        // A marker at the top follows lines that the log has let go.
        if (previous >= 0 && number != previous + 1 + qMax(gap, 0))
            return QStringLiteral("%1 after %2, %3 told")
                .arg(number)
                .arg(previous)
                .arg(qMax(gap, 0));
        previous = number;
        gap = -1;
    }
    return gap >= 0 ? QStringLiteral("a marker last") : QString();
}

// Records the warnings logged in this thread while it exists, and passes them on.
class WarningRecorder
{
public:
    WarningRecorder()
    {
        recorded.clear();
        previous = qInstallMessageHandler(&WarningRecorder::handle);
    }
    ~WarningRecorder() { qInstallMessageHandler(previous); }
    WarningRecorder(const WarningRecorder &) = delete;
    WarningRecorder &operator=(const WarningRecorder &) = delete;
    QStringList warnings() const { return recorded; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (type != QtDebugMsg && type != QtInfoMsg)
            recorded << text;
        previous(type, context, text);
    }

    static inline QStringList recorded;
    static inline QtMessageHandler previous = nullptr;
};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void startState();
    void startWarnsOfNothing();
    void slotTable();
    void protocolSelectorReachesLinkOnlyWhenChanged();
    void sendCommandWithPortClosed_data();
    void sendCommandWithPortClosed();
    void eachErrorOpensAFreshDialog();
    void errorBoxIsModal();
    void emptyErrorShowsNothing();
    void trafficLogIsBounded_data();
    void trafficLogIsBounded();
    void aBurstIsShownOverSeveralRefreshes_data();
    void aBurstIsShownOverSeveralRefreshes();
    void aFloodLeavesNoSilentGap();
    void sentFramesStayInTheLog();
    void closingTheWindowEndsTheLoopWithZero();
};

void TestMainWindow::startState()
{
    ConsoleFixture console;
    MainWindow *window = console.window();
    QCOMPARE(window->windowTitle(), QString("Kestrova智能云台控制系统V1.0"));

    const auto combo = [&](const char *name) { return console.widget<QComboBox>(name); };
    const auto spin = [&](const char *name) { return console.widget<QSpinBox>(name); };
    QCOMPARE(combo("comboBox_portList")->count(), console.link()->portList.size());
    QCOMPARE(combo("comboBox_baudList")->currentText(), QString("9600"));
    QCOMPARE(combo("comboBox_baudList")->count(), 7);
    QCOMPARE(combo("comboBox_parityList")->currentText(), QString("NONE"));
    QCOMPARE(combo("comboBox_dataBitsList")->currentText(), QString("8"));
    QCOMPARE(combo("comboBox_stopBitsList")->currentText(), QString("1"));
    QCOMPARE(combo("comboBox_protocol")->currentText(), QString("PELCO_D"));
    QCOMPARE(combo("comboBox_protocol")->count(), 2);
    QCOMPARE(combo("comboBox_updatebaud")->currentText(), QString("38400"));

    struct Range
    {
        const char *name;
        int minimum, maximum, value;
    };
    const Range ranges[] = {{"spinBox_address", 1, 255, 1}, {"spinBox_preset", 0, 2047, 1},
                            {"spinBox_hspeed", 0, 64, 32},  {"spinBox_vspeed", 0, 64, 32},
                            {"spinBox_assist", 1, 255, 1},  {"spinBox_interval", 0, 100, 0}};
    for (const Range &range : ranges) {
        QSpinBox *box = spin(range.name);
        QCOMPARE(box->minimum(), range.minimum);
        QCOMPARE(box->maximum(), range.maximum);
        QCOMPARE(box->value(), range.value);
    }

    QVERIFY(console.widget<QRadioButton>("radioButton_ass01")->isChecked());
    QVERIFY(!console.widget<QRadioButton>("radioButton_shuiping")->isChecked());
    QVERIFY(!console.widget<QRadioButton>("radioButton_fuyang")->isChecked());
    QVERIFY(console.widget<QLineEdit>("lineEdit_panret")->isReadOnly());
    QVERIFY(console.widget<QLineEdit>("lineEdit_tiltret")->isReadOnly());
    QVERIFY(!console.widget<QLineEdit>("lineEdit_updatebytes")->isEnabled());
    QVERIFY(!console.widget<QLineEdit>("lineEdit_updatedbytes")->isEnabled());
    QVERIFY(!console.widget<QPushButton>("pushButton_conyt")->isEnabled());
    QVERIFY(!console.widget<QPushButton>("pushButton_startupdate")->isEnabled());
    QCOMPARE(console.widget<QPushButton>("pushButton_openPort")->text(), QString("打开串口"));
    QCOMPARE(console.widget<QProgressBar>("progressBar")->value(), 0);
    QCOMPARE(console.widget<QProgressBar>("progressBar")->maximum(), 100);

    // The link lives in its own running thread, with its port.
    SerialPortConn *link = console.link();
    QVERIFY(link->thread() != QThread::currentThread());
    QVERIFY(link->thread()->isRunning());
    QCOMPARE(link->port->thread(), link->thread());
    QVERIFY(!link->port->isOpen());
}

void TestMainWindow::startWarnsOfNothing()
{
    WarningRecorder recorder;
    ConsoleFixture console;
    QStringList warnings = recorder.warnings();
    // The offscreen platform's note on showing a window, not the console's.
    warnings.removeAll(QStringLiteral("This plugin does not support propagateSizeHints()"));
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QStringLiteral("; "))));
}

void TestMainWindow::slotTable()
{
    QStringList expected{"read_from_com(QMap<QString,QString>,QStringList)",
                         "send_one_by_One()",
                         "on_pushButton_openPort_clicked()",
                         "on_pushButton_preset_set_clicked()",
                         "on_pushButton_presetdel_clicked()",
                         "on_pushButton_presetCall_clicked()",
                         "on_pushButton_vhquery_clicked()",
                         "on_pushButton_hvset_clicked()"};
    for (const char *signal : {"pressed", "released"}) {
        for (int n = 0; n <= 7; ++n)
            expected << QString("on_pushButton_con%1_%2()").arg(n).arg(signal);
    }
    for (int n = 0; n <= 5; ++n) {
        expected << QString("on_pushButton_cam%1_pressed()").arg(n)
                 << QString("on_pushButton_cam%1_released()").arg(n);
    }
    for (int n = 1; n <= 20; ++n)
        expected << QString::asprintf("on_pushButton_send%02d_released()", n);
    for (const char *name :
         {"assistopen", "assistclose", "assconopen", "assconclose", "sendauto", "bufferclear",
          "cmdsend", "choosefile", "readyupate", "startupdate", "conyt"})
        expected << QString("on_pushButton_%1_clicked()").arg(name);
    QCOMPARE(expected.size(), 67);

    const QMetaObject &meta = MainWindow::staticMetaObject;
    QStringList actual;
    for (int index = meta.methodOffset(); index < meta.methodCount(); ++index) {
        const QMetaMethod method = meta.method(index);
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Private);
        actual << QString::fromLatin1(method.methodSignature());
    }
    QCOMPARE(actual, expected);
}

void TestMainWindow::protocolSelectorReachesLinkOnlyWhenChanged()
{
    ConsoleFixture console;
    QCOMPARE(console.link()->protocol.load(), 0);
    console.widget<QComboBox>("comboBox_protocol")->setCurrentIndex(1);
    QCOMPARE(console.link()->protocol.load(), 1);
    console.widget<QComboBox>("comboBox_protocol")->setCurrentIndex(0);
    QCOMPARE(console.link()->protocol.load(), 0);
}

void TestMainWindow::sendCommandWithPortClosed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hex");
    QTest::newRow("frame") << "FF 01 00 08 20 20 49" << true;
    QTest::newRow("lower-case text") << "abc def" << false;
}

void TestMainWindow::sendCommandWithPortClosed()
{
    QFETCH(QString, text);
    QFETCH(bool, hex);
    ConsoleFixture console;
    DialogCatcher dialogs;
    QVERIFY(!console.window()->sendCommand(text, hex));
    QCOMPARE(console.logText(), "send: " + text.toUpper());
    QCOMPARE(dialogs.texts(), QStringList{"请打开串口连接，再控制设备！"});
    QCOMPARE(dialogs.titles(), QStringList{"错误信息框"});
}

void TestMainWindow::eachErrorOpensAFreshDialog()
{
    ConsoleFixture console;
    DialogCatcher dialogs;
    MainWindow *window = console.window();
    // In each box the operator asks not to see the message again: a fresh box forgets that,
    // a shared one would come back with its box unticked, or not at all.
    QList<QPointer<QErrorMessage>> boxes;
    QList<bool> showAgainTicked;
    for (const char *message : {"first", "first", "second"}) {
        dialogs.hold();
        QTimer::singleShot(0, window, [&] {
            auto *box = window->findChild<QErrorMessage *>();
            auto *showAgain = box ? box->findChild<QCheckBox *>() : nullptr;
            if (showAgain) {
                boxes << box;
                showAgainTicked << showAgain->isChecked();
                showAgain->setChecked(false);
            }
            dialogs.release();
        });
        window->showError(message);
    }
    QCOMPARE(dialogs.texts(), (QStringList{"first", "first", "second"}));
    QCOMPARE(showAgainTicked, (QList<bool>{true, true, true}));
    for (const QPointer<QErrorMessage> &box : qAsConst(boxes))
        QVERIFY(box.isNull());
    QCOMPARE(dialogs.mostOpenAtOnce(), 1);
}

void TestMainWindow::errorBoxIsModal()
{
    ConsoleFixture console;
    DialogCatcher dialogs;
    MainWindow *window = console.window();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto *call = console.widget<QPushButton>("pushButton_presetCall");

    bool boxIsModal = false;
    int shownAfterClick = -1;
    dialogs.hold();
    // Should the click get through, the box it opens and the first are closed, so the test
    // ends and fails instead of waiting.
    auto *guard = new QTimer(window);
    QObject::connect(guard, &QTimer::timeout, window, [&] {
        if (dialogs.openNow() > 1)
            dialogs.release();
    });
    guard->start(5);
    QTimer::singleShot(0, window, [&] {
        auto *box = window->findChild<QErrorMessage *>();
        boxIsModal = box && QApplication::activeModalWidget() == box;
        // Through the window system, as a mouse would, so that modality applies; with the
        // port closed, a call that got through would open a box of its own.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                          call->mapTo(window, call->rect().center()));
        shownAfterClick = dialogs.count();
        dialogs.release();
    });
    window->showError("first");

    QVERIFY(boxIsModal);
    QCOMPARE(shownAfterClick, 1);
    QCOMPARE(dialogs.texts(), QStringList{"first"});
    QCOMPARE(dialogs.titles(), QStringList{"错误信息框"});
    QCOMPARE(console.logText(), QString());
}

void TestMainWindow::emptyErrorShowsNothing()
{
    ConsoleFixture console;
    DialogCatcher dialogs;
    console.window()->showError(QString());
    QCOMPARE(dialogs.count(), 0);
}

void TestMainWindow::trafficLogIsBounded_data()
{
    // Each message is its number, then the body; its line is "recv: " and the message.
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("batchSize");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("fitting");
    QTest::addColumn<int>("shownLength");

    // 100,000 characters, each line's end counted, or 5,000 lines, whichever comes first;
    // a line shows at most 1,000 characters. "fitting" is how many of these lines that is.
    QTest::newRow("short lines, line bound") << 12000 << 1000 << " " << 5000 << 12;
    QTest::newRow("frame lines, character bound")
        << 6000 << 1 << " FF 01 00 59 00 64 BE" << 3030 << 32;
    QTest::newRow("line as long as shown") << 10 << 10 << QString(989, 'x') << 99 << 1000;
    QTest::newRow("line one too long, cut") << 10 << 10 << QString(990, 'x') << 99 << 1000;
    QTest::newRow("long lines, cut") << 300 << 5 << QString(40000, 'x') << 99 << 1000;
    // Kept whole, the pair would make the line 1,001 characters long.
    QTest::newRow("cut before a surrogate pair")
        << 3 << 1 << QString(988, 'x') + QString::fromUtf8("😀") << 100 << 999;
}

void TestMainWindow::trafficLogIsBounded()
{
    QFETCH(int, count);
    QFETCH(int, batchSize);
    QFETCH(QString, body);
    QFETCH(int, fitting);
    QFETCH(int, shownLength);
    ConsoleFixture console;
    DialogCatcher dialogs;
    QTextDocument *log = console.widget<QTextEdit>("textEdit_inout")->document();
    // The most the log holds.
    int mostChars = 0;
    int mostLines = 0;
    connect(log, &QTextDocument::contentsChange, log, [&] {
        mostChars = qMax(mostChars, log->characterCount());
        mostLines = qMax(mostLines, log->blockCount());
    });
    const auto lineOf = [&body](int number) {
        return QString::asprintf("recv: %05d", number) + body.toUpper();
    };

    // Received lines in batches, as the link reports them, faster than the log is refreshed:
    // all but the first batch wait for the next refresh.
    for (int first = 0; first < count; first += batchSize) {
        QStringList msgs;
        for (int number = first; number < first + batchSize; ++number)
            msgs << QString::asprintf("%05d", number) + body;
        QVERIFY(console.deliver(msgs));
    }
    const QStringList lines = console.logText().split('\n');

    QVERIFY2(mostChars <= 100000, qPrintable(QString::number(mostChars)));
    QVERIFY2(mostLines <= 5000, qPrintable(QString::number(mostLines)));
    // A full log takes off a tenth of its lines when it needs room, so it is filled up to its
    // bound and then holds no fewer than nine tenths of it.
    const int fewest = qMin(count, fitting * 9 / 10);
    QVERIFY2(lines.size() >= fewest && lines.size() <= qMin(count, fitting),
             qPrintable(QString::number(lines.size())));
    if (count > fitting)
        QVERIFY2(mostLines > fitting * 95 / 100, qPrintable(QString::number(mostLines)));
    // The most recent lines, in order, and nothing older in between; a long line keeps its
    // head.
    for (int kept = 0; kept < lines.size(); ++kept)
        QCOMPARE(lines.at(kept), lineOf(count - lines.size() + kept).left(shownLength));
    QCOMPARE(dialogs.count(), 0);
    QVERIFY(!console.widget<QTextEdit>("textEdit_inout")->isUndoRedoEnabled());
    // Laying out a long line stays within one refresh only this way.
    QCOMPARE(console.widget<QTextEdit>("textEdit_inout")->wordWrapMode(),
             QTextOption::WrapAnywhere);

    console.click("pushButton_bufferclear");
    QCOMPARE(log->toPlainText(), QString());
}

void TestMainWindow::aBurstIsShownOverSeveralRefreshes_data()
{
    // What follows the burst: nothing, or a box that waits for the operator.
    QTest::addColumn<QString>("then");
    QTest::newRow("nothing") << "";
    QTest::newRow("error box") << "error";
    QTest::newRow("upgrade result box") << "84 ";
}

void TestMainWindow::aBurstIsShownOverSeveralRefreshes()
{
    QFETCH(QString, then);
    ConsoleFixture console;
    DialogCatcher dialogs;
    QTextDocument *log = console.widget<QTextEdit>("textEdit_inout")->document();
    // Characters laid out between two turns of the event loop.
    int sinceTurn = 0;
    int mostInOneTurn = 0;
    connect(log, &QTextDocument::contentsChange, log, [&](int, int, int added) {
        sinceTurn += added;
        mostInOneTurn = qMax(mostInOneTurn, sinceTurn);
    });
    QTimer turn;
    connect(&turn, &QTimer::timeout, &turn, [&] { sinceTurn = 0; });
    turn.start(0);

    // Some 56,000 characters in one batch.
    QStringList msgs;
    QStringList lines;
    for (int number = 0; number < 2000; ++number) {
        msgs << QString::asprintf("ff 01 00 59 %02x %02x be ", number >> 8, number & 0xff);
        lines << "recv: " + msgs.last().toUpper();
    }
    if (then == "84 ") {
        msgs << then;
        lines << "recv: " + then;
    }

    // A box stays open until the log has caught up, or for ten seconds at most.
    bool caughtUpInBox = false;
    QTimer operatorReads;
    connect(&operatorReads, &QTimer::timeout, &operatorReads, [&] {
        caughtUpInBox = dialogs.openNow() == 1 && log->lastBlock().text() == lines.last();
        if (caughtUpInBox)
            dialogs.release();
    });
    if (!then.isEmpty()) {
        dialogs.hold();
        operatorReads.start(5);
        QTimer::singleShot(10000, &operatorReads, [&] { dialogs.release(); });
    }
    QVERIFY(console.deliver(msgs));
    if (then == "error")
        console.window()->showError("error");

    // The window's own refreshes bring the log up to date, a few thousand characters at a
    // time, with the event loop turning in between; the box neither waits for them all nor
    // stops them.
    QTRY_COMPARE_WITH_TIMEOUT(log->lastBlock().text(), lines.last(), 10000);
    QVERIFY2(mostInOneTurn <= 5000, qPrintable(QString::number(mostInOneTurn)));
    QCOMPARE(log->toPlainText().split('\n'), lines);
    QCOMPARE(dialogs.count(), then.isEmpty() ? 0 : 1);
    QCOMPARE(caughtUpInBox, !then.isEmpty());
}

void TestMainWindow::aFloodLeavesNoSilentGap()
{
    ConsoleFixture console;
    DialogCatcher dialogs;
    QTextDocument *log = console.widget<QTextEdit>("textEdit_inout")->document();
    int mostChars = 0;
    connect(log, &QTextDocument::contentsChange, log,
            [&] { mostChars = qMax(mostChars, log->characterCount()); });

    // Some 1.3 MB/s of lines of all lengths for two seconds, ten times what the log lays out,
    // read as shown every 100 ms.
    int sent = 0;
    QTimer flood;
    connect(&flood, &QTimer::timeout, &flood, [&] {
        QStringList msgs;
        for (int line = 0; line < 20; ++line)
            msgs << floodLine(sent++).mid(6);
        QVERIFY(console.deliver(msgs));
    });
    QStringList faults;
    int readings = 0;
    int gapsTold = 0;
    QTimer reader;
    connect(&reader, &QTimer::timeout, &reader, [&] {
        ++readings;
        const QString fault =
            floodReadingFault(log->toPlainText().split('\n'), sent - 1, &gapsTold);
        if (!fault.isEmpty())
            faults << fault;
    });
    flood.start(10);
    reader.start(100);
    QTest::qWait(2000);
    flood.stop();

    // Once the flood stops, the log catches up through its own refreshes.
    QTRY_COMPARE_WITH_TIMEOUT(log->lastBlock().text(), floodLine(sent - 1).left(1000), 10000);
    reader.stop();
    const QString fault = floodReadingFault(console.logText().split('\n'), sent - 1, &gapsTold);
    if (!fault.isEmpty())
        faults << fault;
    QVERIFY2(faults.isEmpty(),
             qPrintable(QStringLiteral("%1 of %2 readings: ").arg(faults.size()).arg(readings + 1) +
                        faults.mid(0, 3).join(QStringLiteral("; "))));
    QVERIFY2(readings >= 5 && gapsTold > 0,
             qPrintable(QStringLiteral("%1 readings, %2 gaps").arg(readings).arg(gapsTold)));
    QVERIFY2(mostChars <= 100000, qPrintable(QString::number(mostChars)));

    // Lines dropped unshown, then the log cleared: no marker tells of them afterwards.
    QStringList msgs;
    for (int line = 0; line < 300; ++line)
        msgs << floodLine(line).mid(6);
    QVERIFY(console.deliver(msgs));
    console.click("pushButton_bufferclear");
    QVERIFY(console.deliver({floodLine(0).mid(6)}));
    QCOMPARE(console.logText(), floodLine(0));
    QCOMPARE(dialogs.count(), 0);
}

void TestMainWindow::sentFramesStayInTheLog()
{
    // Frames sent one by one, with the window's own refreshes in between.
    ConsoleWithHead rig;
    QVERIFY(rig.openPort());
    QStringList sent;
    for (int number = 0; number < 3000; ++number) {
        const QString frame =
            buildFrame(1, 0, 0x07, quint8(number >> 8), quint8(number & 0xff), PelcoD);
        QVERIFY(rig.console.window()->sendCommand(frame, true));
        sent << "send: " + frame.toUpper();
        QCoreApplication::processEvents();
    }
    // At least the last 2,000, in order, and nothing older in between.
    const QStringList shown = rig.console.logText().split('\n');
    QVERIFY2(shown.size() >= 2000, qPrintable(QString::number(shown.size())));
    QCOMPARE(shown, sent.mid(sent.size() - shown.size()));
    QCOMPARE(rig.dialogs.count(), 0);
}

void TestMainWindow::closingTheWindowEndsTheLoopWithZero()
{
    ConsoleFixture console;
    QTimer::singleShot(0, console.window(), &QWidget::close);
    QCOMPARE(qApp->exec(), 0);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
