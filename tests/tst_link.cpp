/*
 * Exercises SerialPortConn through LinkFixture, which builds the link (over an InMemoryRegistry of
 * ports when given one), and through FakeHead, a device the link opens and whose received bytes
 * and line settings the tests read back. Each test slot pairs with a _data table. construction
 * checks the port list taken from the registry and the starting state. declaration checks the
 * meta-object the console connects to, and openPort and sendData drive the port from the test
 * thread. receive feeds reads from the head and checks the batches the link reports, with their
 * reply maps and their thread.
 */
#include "fakehead.h"
#include "linkfixture.h"
#include "serialportconn.h"

#include <QMetaMethod>
#include <QtTest>

#include <atomic>

using Registry::Key;
using Registry::stringValue;

namespace {

// Milliseconds each QTRY wait allows before it fails.
constexpr int Timeout = 10000;
// Rows name this where the FakeHead's device is wanted; openPort swaps it for head.deviceName(),
// which is known only once the head exists.
const QString PtyDevice = QStringLiteral("<pty>");

// Joins the map as key=value pairs in QMap key order, so {TILTRET:1194, PANRET:2328} reads
// "PANRET=2328 TILTRET=1194". An empty map gives an empty string.
QString mapText(const QMap<QString, QString> &map)
{
    QStringList entries;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        entries.append(it.key() + '=' + it.value());
    return entries.join(' ');
}

// subKeyValueCount is set apart from the value list, so a row can give a count that differs from
// what it lists.
Key keyWith(QVector<Registry::Value> values, int subKeyValueCount = 0)
{
    Key key;
    key.values = std::move(values);
    key.subKeyValueCount = subKeyValueCount;
    return key;
}

} // namespace

// Lets Key serve as a column type for QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(Registry::Key)

class TestLink : public QObject
{
    Q_OBJECT

private slots:
    void construction_data();
    void construction();
    void declaration();
    void openPort_data();
    void openPort();
    void sendData_data();
    void sendData();
    void receive_data();
    void receive();
};

void TestLink::construction_data()
{
    QTest::addColumn<Key>("key");
    QTest::addColumn<QStringList>("ports");

    // exists = false models a key the registry lacks; openFails models one it has but cannot open.
    Key missing;
    missing.exists = false;
    Key unopenable = keyWith({stringValue("\\Device\\Serial0", "COM1")});
    unopenable.openFails = true;

    QTest::newRow("no key") << missing << QStringList();
    QTest::newRow("COM1 and COM3, in order") << keyWith({stringValue("\\Device\\Serial0", "COM3"),
                                                         stringValue("\\Device\\Serial1", "COM1")})
                                             << QStringList{"COM3", "COM1"};
    // The row expects "nokey" appended after the listed COM1.
    QTest::newRow("more counted than listed")
        << keyWith({stringValue("\\Device\\Serial0", "COM1")}, 1) << QStringList{"COM1", "nokey"};
    // A failed open yields a one-entry list holding the error text in place of ports.
    QTest::newRow("key cannot be opened") << unopenable << QStringList{"Cannot open regedit!"};
}

void TestLink::construction()
{
    QFETCH(Key, key);
    QFETCH(QStringList, ports);

    LinkFixture fixture{InMemoryRegistry(key)};
    SerialPortConn *link = fixture.link();

    QCOMPARE(link->portList, ports);
    QCOMPARE(link->baudList,
             (QStringList{"2400", "4800", "9600", "19200", "38400", "57600", "115200"}));
    QCOMPARE(link->parityList, (QStringList{"NONE", "ODD", "EVEN"}));
    QCOMPARE(link->dataBitsList, (QStringList{"4", "5", "6", "7", "8"}));
    QCOMPARE(link->stopBitsList, (QStringList{"1", "1.5", "2"}));
    // The upgrade counters and the protocol start at zero and are read with load().
    QCOMPARE(link->filePos.load(), 0);
    QCOMPARE(link->fileSize.load(), 0);
    QCOMPARE(link->lastChunkLen.load(), 0);
    QCOMPARE(link->protocol.load(), 0);
    // Neither the link nor its port has a parent, which QObject::moveToThread requires.
    QCOMPARE(link->parent(), nullptr);

    QVERIFY(link->port);
    QCOMPARE(link->port->parent(), nullptr);
    QVERIFY(!link->port->isOpen());

    // The upgrade members are read on the link's own thread through inLinkThread, which hands back
    // the lambda's result.
    const auto upgradeState = fixture.inLinkThread(
        [link] { return link->sendPending && !link->upgradeFile && link->replyValues.isEmpty(); });
    QVERIFY(upgradeState);
}

// The console connects by these signatures, and queued delivery needs the parameter types.
void TestLink::declaration()
{
    LinkFixture fixture;
    const QMetaObject *meta = fixture->metaObject();

    QCOMPARE(meta->className(), "SerialPortConn");
    QCOMPARE(meta->superClass(), &QObject::staticMetaObject);
    // Only the four methods SerialPortConn adds itself are counted. The loop checks them in
    // meta-object order, signals before slots, and each must be public.
    QCOMPARE(meta->methodCount() - meta->methodOffset(), 4);

    const QList<QPair<QByteArray, QMetaMethod::MethodType>> methods{
        {"newMsgFromPort(QMap<QString,QString>,QStringList)", QMetaMethod::Signal},
        {"continuesendfile()", QMetaMethod::Signal},
        {"begin_send_file()", QMetaMethod::Slot},
        {"RecvDataFromCom()", QMetaMethod::Slot},
    };
    for (int i = 0; i < methods.size(); ++i) {
        const QMetaMethod method = meta->method(meta->methodOffset() + i);
        QCOMPARE(method.methodSignature(), methods.at(i).first);
        QCOMPARE(method.methodType(), methods.at(i).second);
        QCOMPARE(method.access(), QMetaMethod::Public);
    }
    // The signal's declared parameter names are checked as well.
    QCOMPARE(meta->method(meta->methodOffset()).parameterNames(),
             (QList<QByteArray>{"ret", "msgs"}));
}

void TestLink::openPort_data()
{
    QTest::addColumn<bool>("openFirst");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("doOpen");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("openAfter");

    // doOpen true opens the named port and false closes it; result is openPort's return, and
    // openAfter is the port's state afterwards.
    QTest::newRow("open a device") << false << PtyDevice << true << true << true;
    QTest::newRow("open a name without a device")
        << false << QStringLiteral("/dev/kestrova-no-such-port") << true << false << false;
    QTest::newRow("open without a name") << false << QString() << true << false << false;
    // Closing returns true even when no port was ever opened.
    QTest::newRow("close, never opened") << false << QString() << false << true << false;
    QTest::newRow("close an open port") << true << QString() << false << true << false;
}

void TestLink::openPort()
{
    QFETCH(bool, openFirst);
    QFETCH(QString, name);
    QFETCH(bool, doOpen);
    QFETCH(bool, result);
    QFETCH(bool, openAfter);

    FakeHead head;
    QVERIFY(head.isValid());
    LinkFixture fixture;
    // openFirst opens the head's device before the call under test.
    if (openFirst)
        QVERIFY(fixture->openPort(head.deviceName(), true));
    if (name == PtyDevice)
        name = head.deviceName();

    QCOMPARE(fixture->openPort(name, doOpen), result);
    QCOMPARE(fixture->port->isOpen(), openAfter);
}

void TestLink::sendData_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty hex") << true << QString() << true << QByteArray();
    QTest::newRow("empty text") << true << QString() << false << QByteArray();
    // In hex mode, empty text or spaces alone write nothing.
    QTest::newRow("spaces only as hex") << true << QStringLiteral("   ") << true << QByteArray();
    QTest::newRow("frame text") << true << QStringLiteral("FF 01 00 08 20 20 49") << true
                                << QByteArray::fromHex("ff010008202049");
    QTest::newRow("odd hex text drops its last digit")
        << true << QStringLiteral("ff0") << true << QByteArray::fromHex("ff");
    // Text mode sends Latin-1 bytes, so é goes out as 0xe9.
    QTest::newRow("Latin-1 text") << true << QStringLiteral("ab\u00e9") << false
                                  << QByteArray::fromHex("6162e9");
    // Characters beyond Latin-1 go out as '?' (0x3f), while U+00FF still fits.
    QTest::newRow("beyond Latin-1 becomes ?")
        << true << QStringLiteral("\u4e2d\u00ff\u0100") << false << QByteArray::fromHex("3fff3f");
    QTest::newRow("hex digits sent as text")
        << true << QStringLiteral("FF") << false << QByteArray("FF");
    // A closed port writes nothing, yet sendData still returns an empty string.
    QTest::newRow("closed port") << false << QStringLiteral("FF 01") << true << QByteArray();
}

void TestLink::sendData()
{
    QFETCH(bool, open);
    QFETCH(QString, text);
    QFETCH(bool, hex);
    QFETCH(QByteArray, bytes);

    FakeHead head;
    LinkFixture fixture;
    if (open)
        QVERIFY(fixture->openPort(head.deviceName(), true));

    // Every row, the closed port included, expects an empty return string.
    QCOMPARE(fixture->sendData(text, hex), QString());

    // Whatever the text gave is on the line ahead of the marker, and nothing else is.
    if (!open)
        QVERIFY(fixture->openPort(head.deviceName(), true));
    // The 0x7e marker closes what the head should hold: exactly the row's bytes, then 0x7e. Any
    // extra byte written earlier shows up as a mismatch.
    QCOMPARE(fixture->sendData(QStringLiteral("7e"), true), QString());
    QTRY_COMPARE_WITH_TIMEOUT(head.received(), bytes + '\x7e', Timeout);
}

void TestLink::receive_data()
{
    // One read per piece, under the protocol of the same index, after the port step of the
    // same index: "reopen" closes the port and opens it again, "baud" changes its rate while
    // it is open (as the upgrade's connect step does); missing or empty for none.
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QList<int>>("protocols");
    QTest::addColumn<QStringList>("portSteps");
    // Per batch: its messages and its reply map.
    QTest::addColumn<QList<QStringList>>("batches");
    QTest::addColumn<QStringList>("maps");

    // Each message is its bytes in lower-case hex, with every byte followed by a space.
    const QByteArray pan = QByteArray::fromHex("ff0100592328a5");
    const QByteArray tilt = QByteArray::fromHex("ff01005b119401");
    const QString panMessage = QStringLiteral("ff 01 00 59 23 28 a5 ");
    const QString tiltMessage = QStringLiteral("ff 01 00 5b 11 94 01 ");

    // The first read's three bytes are too few for a message. The link keeps them until the second
    // read completes the frame, giving one batch.
    QTest::newRow("reply split over two reads")
        << QList<QByteArray>{pan.left(3), pan.mid(3)} << QList<int>{0, 0} << QStringList()
        << QList<QStringList>{{panMessage}} << QStringList{"PANRET=2328"};
    // Bytes held from the first read survive the port being closed and opened again.
    QTest::newRow("an open group continues after a close and reopen")
        << QList<QByteArray>{pan.left(3), pan.mid(3)} << QList<int>{0, 0}
        << QStringList{"", "reopen"} << QList<QStringList>{{panMessage}}
        << QStringList{"PANRET=2328"};
    QTest::newRow("an open group continues after a baud-rate change")
        << QList<QByteArray>{pan.left(3), pan.mid(3)} << QList<int>{0, 0} << QStringList{"", "baud"}
        << QList<QStringList>{{panMessage}} << QStringList{"PANRET=2328"};
    // Two frames in one read make one batch of two messages, and the map keeps the later PANRET.
    QTest::newRow("two replies in one read")
        << QList<QByteArray>{pan + QByteArray::fromHex("ff010059010253")} << QList<int>{0}
        << QStringList() << QList<QStringList>{{panMessage, "ff 01 00 59 01 02 53 "}}
        << QStringList{"PANRET=0102"};
    // Lone bytes come out as one-byte messages, and with no reply read yet the map is empty.
    QTest::newRow("status bytes before any position")
        << QList<QByteArray>{QByteArray::fromHex("8284")} << QList<int>{0} << QStringList()
        << QList<QStringList>{{"82 ", "84 "}} << QStringList{QString()};
    // Each read gives its own batch, and the map it carries keeps values from earlier batches.
    QTest::newRow("every batch carries the whole map")
        << QList<QByteArray>{pan, QByteArray::fromHex("82"), tilt} << QList<int>{0, 0, 0}
        << QStringList() << QList<QStringList>{{panMessage}, {"82 "}, {tiltMessage}}
        << QStringList{"PANRET=2328", "PANRET=2328", "PANRET=2328 TILTRET=1194"};
    // Of the first read's ten bytes, seven form the pan message. The other three wait and join the
    // next read's four to make tilt.
    QTest::newRow("ten bytes: three wait for the next read")
        << QList<QByteArray>{pan + tilt.left(3), tilt.mid(3)} << QList<int>{0, 0} << QStringList()
        << QList<QStringList>{{panMessage}, {tiltMessage}}
        << QStringList{"PANRET=2328", "PANRET=2328 TILTRET=1194"};
    // Under protocol 1 a message here is eight bytes long.
    QTest::newRow("PELCO-P reply")
        << QList<QByteArray>{QByteArray::fromHex("a00000592328af5d")} << QList<int>{1}
        << QStringList() << QList<QStringList>{{"a0 00 00 59 23 28 af 5d "}}
        << QStringList{"PANRET=2328"};
    // The seven bytes held under protocol 1 run on with aa bb into one nine-byte message after the
    // switch to protocol 0. Tilt then reads as its own message, and the map holds only TILTRET.
    QTest::newRow("protocol switched while a PELCO-P group is open")
        << QList<QByteArray>{pan, QByteArray::fromHex("aabb") + tilt} << QList<int>{1, 0}
        << QStringList() << QList<QStringList>{{"ff 01 00 59 23 28 a5 aa bb ", tiltMessage}}
        << QStringList{"TILTRET=1194"};
}

void TestLink::receive()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<int>, protocols);
    QFETCH(QStringList, portSteps);
    QFETCH(QList<QStringList>, batches);
    QFETCH(QStringList, maps);

    FakeHead head;
    LinkFixture fixture;
    // Connected after the link's own slot, so it counts reads the link has fully handled.
    std::atomic<int> reads{0};
    QObject::connect(
        fixture->port, &SerialPort::readyRead, fixture->port, [&reads] { ++reads; },
        Qt::DirectConnection);
    QVERIFY(fixture->openPort(head.deviceName(), true));

    for (int i = 0; i < pieces.size(); ++i) {
        // value(i) gives an empty string past the list's end, which means no step.
        const QString step = portSteps.value(i);
        if (step == QLatin1String("reopen")) {
            QVERIFY(fixture->openPort(QString(), false));
            QVERIFY(!fixture->port->isOpen());
            QVERIFY(fixture->openPort(head.deviceName(), true));
        } else if (step == QLatin1String("baud")) {
            // The head sees 9600 before the change and 115200 after it, so the rate changed on the
            // open line.
            QCOMPARE(head.lineSettings().baudRate, int(SerialPort::BAUD9600));
            fixture->port->setBaudRate(SerialPort::BAUD115200);
            QCOMPARE(head.lineSettings().baudRate, int(SerialPort::BAUD115200));
        }
        // Set before the piece is sent, so that read is handled under this protocol.
        fixture->protocol = protocols.at(i);
        const int readsBefore = reads;
        QVERIFY(head.send(pieces.at(i)));
        // Waiting on the counter rather than on batches also covers reads that report nothing.
        QTRY_VERIFY_WITH_TIMEOUT(reads > readsBefore, Timeout);
    }

    const QVector<LinkFixture::Batch> seen = fixture.batches();
    QCOMPARE(seen.size(), batches.size());
    for (int i = 0; i < seen.size(); ++i) {
        QCOMPARE(seen.at(i).messages, batches.at(i));
        QCOMPARE(mapText(seen.at(i).replies), maps.at(i));
        // Each batch must have been emitted on the thread that fixture.thread() returns.
        QCOMPARE(seen.at(i).thread, fixture.thread());
    }
}

QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
