/*
 * Tests how the main window shows what comes back from the head: pan and tilt replies in degrees,
 * status bytes that change the connect and start buttons and open result boxes, and the byte
 * counts and progress bar of an upgrade. Each test gets a new ConsoleWithHead from init, with
 * console, head and dialogs pointing into it, and cleanup destroys it. Replies reach the window in
 * one of two ways: the fake head sends them through the open port, or deliver hands them straight
 * to the window's slot without the port. DialogCatcher's hold keeps a box open until release, and
 * whenReady lets code run while that box blocks the test.
 */
#include "consolewithhead.h"
#include "hexcodec.h"
#include "serialportconn.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include <memory>

#include <functional>

namespace {
using ReplyMap = QMap<QString, QString>;

// Parses space-separated hex text, such as "FF 01", into raw bytes.
QByteArray bytes(const char *hexText)
{
    return hexToBytes(QString::fromLatin1(hexText));
}

QStringList recvLines(const QString &log)
{
    // Keeps only received lines, so sent frames and other log text are not counted.
    return log.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^recv: ")));
}

// Runs action once, from the event loop, as soon as condition holds. It works inside the
// nested loop of a modal box too, where the test's own code is blocked below the box.
void whenReady(QObject *owner, const std::function<bool()> &condition,
               const std::function<void()> &action)
{
    // Owned by owner, so a timer whose condition never holds goes when owner does. The callers'
    // lambdas capture test locals by reference, so the test must still be running when action
    // fires.
    auto *timer = new QTimer(owner);
    timer->setInterval(5);
    // Polls every 5 ms. Stopping before action keeps a nested event loop inside action from
    // running it a second time.
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        if (!condition())
            return;
        timer->stop();
        timer->deleteLater();
        action();
    });
    timer->start();
}

// Maps the result texts of the window's translation context to English.
class EnglishResults : public QTranslator
{
public:
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (qstrcmp(context, "MainWindow") == 0 && QString::fromUtf8(source) == "更新成功!")
            return QStringLiteral("Update succeeded!");
        // Any other text returns empty, which Qt takes as untranslated, so the source text stays.
        return {};
    }
    bool isEmpty() const override { return false; }
};
} // namespace

class TestReplyDisplay : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void positionRepliesShownInDegrees_data();
    void positionRepliesShownInDegrees();
    void positionsCarriedOnLaterBatches();
    void statusReactions_data();
    void statusReactions();
    void resultBox();
    void resultTextIsTranslated();
    void finalStatusesWhileABoxIsOpenOpenNoOther();
    void finalStatusesOfOneBatchAreShownInTurn();
    void countsAreReadAfterTheBoxCloses();
    void emptyMessagesArePassedOver();
    void quickSuccessionIsShownTogetherSoon();
    void countsAndProgress_data();
    void countsAndProgress();

private:
    void openConsolePort();
    void deliver(const ReplyMap &retMap, const QStringList &msgs);
    QPushButton *button(const char *name) const { return console->widget<QPushButton>(name); }

    // Rebuilt for every test; the three pointers below point into it and are only valid until
    // cleanup.
    std::unique_ptr<ConsoleWithHead> bench;
    ConsoleFixture *console = nullptr;
    FakeHead *head = nullptr;
    DialogCatcher *dialogs = nullptr;
};

void TestReplyDisplay::init()
{
    bench = std::make_unique<ConsoleWithHead>();
    console = &bench->console;
    head = &bench->head;
    dialogs = &bench->dialogs;
    QVERIFY(head->isValid());
}

void TestReplyDisplay::cleanup()
{
    bench.reset();
}

void TestReplyDisplay::openConsolePort()
{
    // On failure the message lists the texts of any boxes, such as an error that kept the port
    // closed.
    QVERIFY2(bench->openPort(), qPrintable(dialogs->texts().join('|')));
}

// A batch handed to the slot as the link's queued signal would, for display-only cases.
void TestReplyDisplay::deliver(const ReplyMap &retMap, const QStringList &msgs)
{
    // Runs the window's slot directly, so tests that use only deliver never open the port.
    QVERIFY(console->deliver(msgs, retMap));
}

void TestReplyDisplay::positionRepliesShownInDegrees_data()
{
    // Index into comboBox_protocol: 0 for the rows marked D, 1 for the row marked P.
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("pan");
    QTest::addColumn<QString>("tilt");
    QTest::addColumn<QString>("line");

    // Position words are hundredths of a degree: 0x3039 is 12345, shown as 123.45. For tilt,
    // 0x1194 (4500) shows as -45, and 0x88B8 (35000) shows as 10, which is 36000 minus 35000.
    QTest::newRow("pan, D") << 0 << bytes("FF 01 00 59 30 39 C3") << "123.45"
                            << ""
                            << "recv: FF 01 00 59 30 39 C3 ";
    QTest::newRow("tilt, D") << 0 << bytes("FF 01 00 5B 11 94 01") << ""
                             << "-45"
                             << "recv: FF 01 00 5B 11 94 01 ";
    QTest::newRow("tilt above the horizon, D") << 0 << bytes("FF 01 00 5B 88 B8 9C") << ""
                                               << "10"
                                               << "recv: FF 01 00 5B 88 B8 9C ";
    QTest::newRow("pan, P") << 1 << bytes("A0 00 00 59 30 39 AF 5F") << "123.45"
                            << ""
                            << "recv: A0 00 00 59 30 39 AF 5F ";
}

void TestReplyDisplay::positionRepliesShownInDegrees()
{
    QFETCH(int, protocol);
    QFETCH(QByteArray, reply);
    QFETCH(QString, pan);
    QFETCH(QString, tilt);
    QFETCH(QString, line);

    console->widget<QComboBox>("comboBox_protocol")->setCurrentIndex(protocol);
    openConsolePort();
    QVERIFY(head->send(reply));

    // Received bytes are logged as upper-case hex with a trailing space; the long timeout covers
    // the trip through the port.
    QTRY_COMPARE_WITH_TIMEOUT(recvLines(console->logText()), QStringList{line}, 10000);
    QCOMPARE(console->widget<QLineEdit>("lineEdit_panret")->text(), pan);
    QCOMPARE(console->widget<QLineEdit>("lineEdit_tiltret")->text(), tilt);
}

void TestReplyDisplay::positionsCarriedOnLaterBatches()
{
    openConsolePort();
    auto *pan = console->widget<QLineEdit>("lineEdit_panret");
    auto *tilt = console->widget<QLineEdit>("lineEdit_tiltret");
    QVERIFY(head->send(bytes("FF 01 00 59 30 39 C3")));
    QTRY_COMPARE_WITH_TIMEOUT(pan->text(), QString("123.45"), 10000);
    // Cleared so that the check below proves the later batch writes the position again.
    pan->clear();

    // A batch of one status byte writes the last pan position again; no tilt has come.
    QVERIFY(head->send(bytes("82")));
    // A second received line means the status batch has been handled.
    QTRY_COMPARE_WITH_TIMEOUT(recvLines(console->logText()).size(), 2, 10000);
    QCOMPARE(pan->text(), QString("123.45"));
    QCOMPARE(tilt->text(), QString());
}

void TestReplyDisplay::statusReactions_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("connectCaption");
    QTest::addColumn<bool>("connectEnabled");
    QTest::addColumn<QString>("startCaption");
    QTest::addColumn<bool>("startEnabled");
    QTest::addColumn<QString>("box"); // empty: no box

    // Before each row: 连接云台 enabled, the start button disabled under "正在升级".
    QTest::newRow("80 connected") << bytes("80") << "连接成功" << false << "开始升级" << true << "";
    QTest::newRow("84 succeeded") << bytes("84") << "连接云台" << true << "开始升级" << true
                                  << "更新成功!";
    QTest::newRow("86 failed") << bytes("86") << "连接云台" << true << "开始升级" << true
                               << "更新失败!";
    QTest::newRow("87 timed out") << bytes("87") << "连接云台" << true << "开始升级" << true
                                  << "更新超时!";
    // Statuses 81, 82, 83 and 85, like a position reply, leave both buttons as they were and open
    // no box.
    for (const char *other : {"81", "82", "83", "85"})
        QTest::newRow(other) << bytes(other) << "连接云台" << true << "正在升级" << false << "";
    QTest::newRow("position reply")
        << bytes("FF 01 00 59 00 00 5A") << "连接云台" << true << "正在升级" << false << "";
}

void TestReplyDisplay::statusReactions()
{
    QFETCH(QByteArray, status);
    QFETCH(QString, connectCaption);
    QFETCH(bool, connectEnabled);
    QFETCH(QString, startCaption);
    QFETCH(bool, startEnabled);
    QFETCH(QString, box);

    openConsolePort();
    QPushButton *connect = button("pushButton_conyt");
    QPushButton *start = button("pushButton_startupdate");
    // Puts the buttons in the state every row starts from, so each row shows only what its status
    // changes.
    connect->setEnabled(true);
    start->setText("正在升级");
    start->setEnabled(false);

    QVERIFY(head->send(status));
    // The whole batch, box included, has been handled once its line is in the log.
    const QString line = "recv: " + QString::fromLatin1(status.toHex(' ').toUpper()) + ' ';
    QTRY_COMPARE_WITH_TIMEOUT(recvLines(console->logText()), QStringList{line}, 10000);

    QCOMPARE(connect->text(), connectCaption);
    QCOMPARE(connect->isEnabled(), connectEnabled);
    QCOMPARE(start->text(), startCaption);
    QCOMPARE(start->isEnabled(), startEnabled);
    QCOMPARE(dialogs->texts(), box.isEmpty() ? QStringList() : QStringList{box});
}

void TestReplyDisplay::resultBox()
{
    openConsolePort();
    // Keeps the next box open until release, so its properties can be read from inside the modal
    // loop.
    dialogs->hold();
    // Looked at while it is open: the box is gone once the operator has closed it.
    QWidget *parent = nullptr;
    QMessageBox::StandardButtons standardButtons;
    int buttonCount = -1;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    whenReady(
        console->window(), [&] { return dialogs->openNow() == 1; },
        [&] {
            // The held box is the active modal widget while whenReady's action runs.
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                parent = box->parentWidget();
                standardButtons = box->standardButtons();
                buttonCount = box->buttons().size();
                icon = box->icon();
            }
            dialogs->release();
        });
    QVERIFY(head->send(bytes("86")));
    QTRY_COMPARE_WITH_TIMEOUT(dialogs->count(), 1, 10000);
    // Waits for release to close the box before its recorded details are checked.
    QTRY_COMPARE(dialogs->openNow(), 0);

    QCOMPARE(dialogs->titles(), QStringList{"Information"});
    QCOMPARE(dialogs->texts(), QStringList{"更新失败!"});
    QCOMPARE(parent, static_cast<QWidget *>(console->window()));
    QCOMPARE(standardButtons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(buttonCount, 1);
    QCOMPARE(icon, QMessageBox::Information);
}

void TestReplyDisplay::resultTextIsTranslated()
{
    EnglishResults english;
    // The box text is fixed during deliver, so the translator only needs to be installed around
    // that call.
    QCoreApplication::installTranslator(&english);
    // Sends the success status as a batch of one message.
    deliver({}, {"84 "});
    QCoreApplication::removeTranslator(&english);
    QCOMPARE(dialogs->texts(), QStringList{"Update succeeded!"});
    QCOMPARE(dialogs->titles(), QStringList{"Information"});
}

void TestReplyDisplay::finalStatusesWhileABoxIsOpenOpenNoOther()
{
    openConsolePort();
    QPushButton *start = button("pushButton_startupdate");
    dialogs->hold();

    // While the first box is open, a new start is simulated and the head goes on with a burst
    // of final statuses; once they are all logged the operator closes the box.
    whenReady(
        console->window(), [&] { return dialogs->openNow() == 1; },
        [&] {
            start->setText("正在升级");
            start->setEnabled(false);
            // Sent while the first box is still open; the window logs all six but opens no box for
            // them.
            QVERIFY(head->send(bytes("86 87 84 86 87 84")));
        });
    // Also ends the wait if a second box opens, so a wrong box fails the checks instead of leaving
    // the test to time out.
    whenReady(
        console->window(),
        [&] { return recvLines(console->logText()).size() == 7 || dialogs->openNow() > 1; },
        [&] {
            // Statuses handled while the box was open still reset the start button.
            QVERIFY(start->isEnabled());
            QCOMPARE(start->text(), QString("开始升级"));
            dialogs->release();
        });
    // This first status opens the held box, which sets off the first whenReady.
    QVERIFY(head->send(bytes("84")));

    QTRY_COMPARE_WITH_TIMEOUT(recvLines(console->logText()).size(), 7, 10000);
    QTRY_COMPARE(dialogs->openNow(), 0);
    QCOMPARE(dialogs->texts(), QStringList{"更新成功!"});
    // Only one box was ever open, and the six later final statuses opened none of their own.
    QCOMPARE(dialogs->mostOpenAtOnce(), 1);
    QCOMPARE(recvLines(console->logText()),
             QStringList({"recv: 84 ", "recv: 86 ", "recv: 87 ", "recv: 84 ", "recv: 86 ",
                          "recv: 87 ", "recv: 84 "}));

    // Closed again, the next final status has its box.
    QVERIFY(head->send(bytes("87")));
    QTRY_COMPARE_WITH_TIMEOUT(dialogs->count(), 2, 10000);
    QCOMPARE(dialogs->texts().last(), QString("更新超时!"));
}

void TestReplyDisplay::finalStatusesOfOneBatchAreShownInTurn()
{
    QPushButton *start = button("pushButton_startupdate");
    // 82 is not a final status and opens no box; the other three each open one, in order.
    deliver({}, {"82 ", "87 ", "84 ", "86 "});
    QCOMPARE(recvLines(console->logText()),
             QStringList({"recv: 82 ", "recv: 87 ", "recv: 84 ", "recv: 86 "}));
    // Each box opens once the one before it has closed: never two at a time.
    QCOMPARE(dialogs->texts(), (QStringList{"更新超时!", "更新成功!", "更新失败!"}));
    QCOMPARE(dialogs->mostOpenAtOnce(), 1);
    // The final statuses reset the start button even though no port was opened.
    QVERIFY(start->isEnabled());
    QCOMPARE(start->text(), QString("开始升级"));
}

void TestReplyDisplay::countsAreReadAfterTheBoxCloses()
{
    SerialPortConn *link = console->link();
    dialogs->hold();
    whenReady(
        console->window(), [&] { return dialogs->openNow() == 1; },
        [&] {
            // Set while the box is open, and still shown after it closes: 8192 minus the last
            // chunk of 4096 is 4096 done, half of 8192, so the bar reads 50.
            link->fileSize = 8192;
            link->filePos = 8192;
            link->lastChunkLen = 4096;
            dialogs->release();
        });
    deliver({}, {"82 ", "84 "});
    QCOMPARE(recvLines(console->logText()), QStringList({"recv: 82 ", "recv: 84 "}));
    QCOMPARE(dialogs->texts(), QStringList{"更新成功!"});
    QCOMPARE(console->widget<QLineEdit>("lineEdit_updatebytes")->text(), QString("8192"));
    QCOMPARE(console->widget<QLineEdit>("lineEdit_updatedbytes")->text(), QString("4096"));
    QCOMPARE(console->widget<QProgressBar>("progressBar")->value(), 50);
}

void TestReplyDisplay::emptyMessagesArePassedOver()
{
    // Status texts match whole and exactly: "84" without its space is no status.
    deliver({}, {"", "84", "82 ", ""});
    // Empty messages leave no line in the log, and the remaining lines are joined by single
    // newlines.
    QCOMPARE(console->logText(), QString("recv: 84\nrecv: 82 "));
    QCOMPARE(dialogs->count(), 0);
    // No final status arrived, so the start button stays disabled.
    QVERIFY(!button("pushButton_startupdate")->isEnabled());
}

void TestReplyDisplay::countsAndProgress_data()
{
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<qint64>("filePos");
    QTest::addColumn<qint64>("lastChunkLen");
    QTest::addColumn<QString>("sizeText");
    QTest::addColumn<QString>("doneText");
    QTest::addColumn<int>("bar"); // the bar starts at 57

    // The rows expect done to be filePos minus lastChunkLen, held between 0 and fileSize, and the
    // bar to be done times 100 over fileSize, truncated: 8192 minus 4096 is 4096, and 409600 over
    // 12288 gives 33.
    QTest::newRow("a third done") << 12288LL << 8192LL << 4096LL << "12288"
                                  << "4096" << 33;
    QTest::newRow("truncates") << 3LL << 2LL << 0LL << "3"
                               << "2" << 66;
    QTest::newRow("first chunk on its way") << 409600LL << 4096LL << 4096LL << "409600"
                                            << "0" << 0;
    // 30000000000 times 100 needs 64 bits; the expected 75 shows the product is not cut to 32
    // bits.
    QTest::newRow("64-bit product") << 40000000000LL << 30000004096LL << 4096LL << "40000000000"
                                    << "30000000000" << 75;
    // With a size of 0 the bar keeps its 57, as no ratio is taken.
    QTest::newRow("no transfer: bar untouched") << 0LL << 0LL << 0LL << "0"
                                                << "0" << 57;
    // Caught between two of the worker's updates: the first chunk's length set but not yet
    // the position, or the position reset at the end but not yet the length.
    QTest::newRow("mid-update: never below 0") << 409600LL << 0LL << 4096LL << "409600"
                                               << "0" << 0;
    // 8192 done against a size of 4096 is held at 4096, and the bar at 100.
    QTest::newRow("never above the size") << 4096LL << 8192LL << 0LL << "4096"
                                          << "4096" << 100;
}

void TestReplyDisplay::countsAndProgress()
{
    QFETCH(qint64, fileSize);
    QFETCH(qint64, filePos);
    QFETCH(qint64, lastChunkLen);
    QFETCH(QString, sizeText);
    QFETCH(QString, doneText);
    QFETCH(int, bar);

    auto *progress = console->widget<QProgressBar>("progressBar");
    // A value the counts never produce, so a row that leaves the bar alone is visible.
    progress->setValue(57);
    SerialPortConn *link = console->link();
    link->fileSize = fileSize;
    link->filePos = filePos;
    link->lastChunkLen = lastChunkLen;

    // A batch with no status message still refreshes the counts.
    deliver({}, {"82 "});
    QCOMPARE(console->widget<QLineEdit>("lineEdit_updatebytes")->text(), sizeText);
    QCOMPARE(console->widget<QLineEdit>("lineEdit_updatedbytes")->text(), doneText);
    QCOMPARE(progress->value(), bar);
}

void TestReplyDisplay::quickSuccessionIsShownTogetherSoon()
{
    // Batches right behind each other are shown a moment later, together, and completely.
    deliver({{"PANRET", "0064"}}, {"ff 01 00 59 00 64 be "});
    deliver({{"PANRET", "3039"}}, {"ff 01 00 59 30 39 c3 "});
    deliver({{"PANRET", "3039"}, {"TILTRET", "1194"}}, {"ff 01 00 5b 11 94 01 "});
    auto *pan = console->widget<QLineEdit>("lineEdit_panret");
    auto *log = console->widget<QTextEdit>("textEdit_inout");
    // The display comes later than deliver, so it is waited for. Pan comes from the last map,
    // 0x3039 as 123.45, and the lower-case input is logged in upper case.
    QTRY_COMPARE(pan->text(), QString("123.45"));
    QCOMPARE(console->widget<QLineEdit>("lineEdit_tiltret")->text(), QString("-45"));
    QCOMPARE(recvLines(log->toPlainText()),
             QStringList({"recv: FF 01 00 59 00 64 BE ", "recv: FF 01 00 59 30 39 C3 ",
                          "recv: FF 01 00 5B 11 94 01 "}));
}

QTEST_MAIN(TestReplyDisplay)
#include "tst_replydisplay.moc"
