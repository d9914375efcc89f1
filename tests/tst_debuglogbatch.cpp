/*
 * Checks that a DebugLogBatch holds back debug lines written on its own thread until the outermost
 * batch ends, then writes them to stderr in order as category, colon and text. A nested batch
 * writes nothing when it ends, and a warning makes the collected lines go out first. Messages from
 * other threads go straight to the current handler.
 */
#include "capturedstderr.h"
#include "debuglogbatch.h"

#include <QLoggingCategory>
#include <QtTest>

#include <thread>

Q_LOGGING_CATEGORY(lcBytes, "test.bytes")

class TestDebugLogBatch : public QObject
{
    Q_OBJECT

private slots:
    void linesGoOutTogetherWhenTheBatchEnds();
    void aWarningWritesTheCollectedLinesFirst();
    void otherThreadsAreNotHeldBack();
};

void TestDebugLogBatch::linesGoOutTogetherWhenTheBatchEnds()
{
    CapturedStderr err;
    {
        const DebugLogBatch batch;
        for (int byte : {0x73, 0x01, 0xff})
            qCDebug(lcBytes, "%02x ", byte);
        QCOMPARE(err.text(), QByteArray());
        {
            const DebugLogBatch nested; // an inner batch leaves the outer one in charge
            qCDebug(lcBytes, "10 ");
        }
        QCOMPARE(err.text(), QByteArray());
    }
    QCOMPARE(err.text(),
             QByteArray("test.bytes: 73 \ntest.bytes: 01 \ntest.bytes: ff \ntest.bytes: 10 \n"));
}

void TestDebugLogBatch::aWarningWritesTheCollectedLinesFirst()
{
    CapturedStderr err;
    const DebugLogBatch batch;
    qCDebug(lcBytes, "73 ");
    QTest::ignoreMessage(QtWarningMsg, "read failed");
    qWarning("read failed");
    // The debug line is already on stderr while the batch still lives, and the warning itself went
    // to the test's handler.
    QCOMPARE(err.text(), QByteArray("test.bytes: 73 \n"));
}

void TestDebugLogBatch::otherThreadsAreNotHeldBack()
{
    const DebugLogBatch batch;
    // Another thread's message reaches the test's own handler at once.
    QTest::ignoreMessage(QtDebugMsg, "from another thread");
    std::thread([] { qDebug("from another thread"); }).join();
}

QTEST_GUILESS_MAIN(TestDebugLogBatch)
#include "tst_debuglogbatch.moc"
