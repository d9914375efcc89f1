#include "consolefixture.h"
#include "dialogcatcher.h"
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
#include <QSpinBox>
#include <QTextEdit>
#include <QtTest>

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void startState();
    void slotTable();
    void protocolSelectorReachesLinkOnlyWhenChanged();
    void sendCommandWithPortClosed_data();
    void sendCommandWithPortClosed();
    void eachErrorOpensAFreshDialog();
    void errorBoxIsModal();
    void emptyErrorShowsNothing();
    void trafficLogIsBounded_data();
    void trafficLogIsBounded();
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
    expected << "on_sel_protocol()";
    QCOMPARE(expected.size(), 68);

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
    QTest::addColumn<int>("linesKept");
    QTest::addColumn<int>("lastLineLength");

    // 5,000 characters, each line's end counted.
    QTest::newRow("short lines, large batches") << 12000 << 1000 << " " << 384 << 12;
    QTest::newRow("short lines, one a batch") << 3000 << 1 << " " << 384 << 12;
    QTest::newRow("two lines fill it") << 10 << 10 << QString(2488, 'x') << 2 << 2499;
    QTest::newRow("one line fills it") << 10 << 1 << QString(4988, 'x') << 1 << 4999;
    QTest::newRow("one line too long, cut") << 10 << 10 << QString(4989, 'x') << 1 << 4999;
    QTest::newRow("long lines, cut") << 50 << 5 << QString(40000, 'x') << 1 << 4999;
    // Kept whole, the pair would make the line 5,000 characters long.
    QTest::newRow("cut before a surrogate pair")
        << 3 << 1 << QString(4987, 'x') + QString::fromUtf8("😀") << 1 << 4998;
}

void TestMainWindow::trafficLogIsBounded()
{
    QFETCH(int, count);
    QFETCH(int, batchSize);
    QFETCH(QString, body);
    QFETCH(int, linesKept);
    QFETCH(int, lastLineLength);
    ConsoleFixture console;
    DialogCatcher dialogs;
    QTextDocument *log = console.widget<QTextEdit>("textEdit_inout")->document();
    // What the log is handed to lay out at once, and the most it holds.
    int largestInsertion = 0;
    int mostChars = 0;
    int mostLines = 0;
    connect(log, &QTextDocument::contentsChange, log, [&](int, int, int added) {
        largestInsertion = qMax(largestInsertion, added);
        mostChars = qMax(mostChars, log->characterCount());
        mostLines = qMax(mostLines, log->blockCount());
    });
    const auto lineOf = [&body](int number) {
        return QString::asprintf("recv: %05d", number) + body.toUpper();
    };

    // Received lines in batches, as the link reports them, faster than the log is refreshed:
    // all but the first batch wait for the next refresh.
    using ReplyMap = QMap<QString, QString>;
    for (int first = 0; first < count; first += batchSize) {
        QStringList msgs;
        for (int number = first; number < first + batchSize; ++number)
            msgs << QString::asprintf("%05d", number) + body;
        QVERIFY(QMetaObject::invokeMethod(console.window(), "read_from_com",
                                          QArgument<ReplyMap>("QMap<QString,QString>", ReplyMap()),
                                          Q_ARG(QStringList, msgs)));
    }
    const QStringList lines = console.logText().split('\n');

    QVERIFY2(mostChars <= 5000, qPrintable(QString::number(mostChars)));
    QVERIFY(mostLines <= 10000);
    // Lines that would not have stayed were dropped before they reached the log.
    QVERIFY2(largestInsertion <= 5000, qPrintable(QString::number(largestInsertion)));
    // The most recent lines that fit, in order, and nothing older in between; a line too
    // long for the whole log keeps its head.
    QCOMPARE(lines.size(), linesKept);
    for (int kept = 0; kept < linesKept - 1; ++kept)
        QCOMPARE(lines.at(kept), lineOf(count - linesKept + kept));
    QCOMPARE(lines.last(), lineOf(count - 1).left(lastLineLength));
    QCOMPARE(dialogs.count(), 0);
    QVERIFY(!console.widget<QTextEdit>("textEdit_inout")->isUndoRedoEnabled());
    // Laying out a line of the bound's length stays within one refresh only this way.
    QCOMPARE(console.widget<QTextEdit>("textEdit_inout")->wordWrapMode(),
             QTextOption::WrapAnywhere);

    console.click("pushButton_bufferclear");
    QCOMPARE(log->toPlainText(), QString());
}

void TestMainWindow::closingTheWindowEndsTheLoopWithZero()
{
    ConsoleFixture console;
    QTimer::singleShot(0, console.window(), &QWidget::close);
    QCOMPARE(qApp->exec(), 0);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
