/*
 * Checks how serial ports are listed from a registry key: settingsKeyCount gives the number of
 * entries, and readSerialCommEntry reads entry index as its value name (selector "key") or its
 * data (selector "value"). Keys built in memory through InMemoryRegistry cover a missing key, a
 * failed open, values counted under sub-keys, raw byte data, and the length limits of names and
 * data. Unreadable indexes come back as "nokey". A last test reads the running system through
 * SystemSerialPorts and compares that list with QSerialPortInfo.
 */
#include "serialcommregistry.h"

#include <QSerialPortInfo>
#include <QtTest>

using Registry::Key;
using Registry::stringValue;
using Registry::Value;

namespace {
// Sets the data bytes exactly as given, for cases that stringValue cannot produce.
Value rawValue(const std::u16string &name, const QByteArray &data)
{
    Value value;
    value.name = name;
    value.data = data;
    return value;
}

// subKeyValueCount adds to the count of entries without adding readable values.
Key keyWith(QVector<Value> values, int subKeyValueCount = 0)
{
    Key key;
    key.values = std::move(values);
    key.subKeyValueCount = subKeyValueCount;
    return key;
}

// Reads the data of every index the count reports, in index order, so surplus or failing entries
// show up as whatever readSerialCommEntry returns for them.
QStringList portListOf(const RegistrySource &source)
{
    QStringList list;
    const int count = settingsKeyCount(source);
    for (int index = 0; index < count; ++index)
        list.append(readSerialCommEntry(source, index, QStringLiteral("value")));
    return list;
}
} // namespace

// Needed so that a Key can be a column of the test data.
Q_DECLARE_METATYPE(Registry::Key)

class TestRegistry : public QObject
{
    Q_OBJECT

private slots:
    void portList_data();
    void portList();
    void selectors_data();
    void selectors();
    void enumerationBounds();
    void systemPortsOpenByTheirNames();
};

void TestRegistry::portList_data()
{
    QTest::addColumn<Key>("key");
    QTest::addColumn<QStringList>("expected");

    Key missing;
    missing.exists = false;
    QTest::newRow("no key") << missing << QStringList();
    QTest::newRow("empty key") << Key() << QStringList();
    QTest::newRow("one COM1") << keyWith({stringValue("\\Device\\Serial0", "COM1")})
                              << QStringList{"COM1"};
    QTest::newRow("order kept, duplicates kept")
        << keyWith({stringValue("a", "COM3"), stringValue("b", "COM1"), stringValue("c", "COM3")})
        << QStringList{"COM3", "COM1", "COM3"};
    // One value plus two counted under sub-keys makes three entries; indexes 1 and 2 have no value
    // and read as nokey.
    QTest::newRow("sub-key values counted: surplus nokey")
        << keyWith({stringValue("a", "COM1")}, 2) << QStringList{"COM1", "nokey", "nokey"};

    Key denied = keyWith({stringValue("a", "COM1")});
    denied.openFails = true;
    // When the key cannot be opened, the list is a single diagnostic text.
    QTest::newRow("direct open fails") << denied << QStringList{"Cannot open regedit!"};

    // Zero bytes are skipped wherever they stand; bytes 0x80.. widen as signed.
    QTest::newRow("raw data bytes") << keyWith({rawValue(u"x", QByteArray("C\0O\x80\xff", 5))})
                                    << QStringList{QString("CO") + QChar(0xFF80) + QChar(0xFFFF)};
}

void TestRegistry::portList()
{
    QFETCH(Key, key);
    QFETCH(QStringList, expected);
    QCOMPARE(portListOf(InMemoryRegistry(key)), expected);
}

void TestRegistry::selectors_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("expected");

    QTest::newRow("key") << "key" << QString("\\Device\\Serial0") + QChar(0x41) + QChar(0x01);
    QTest::newRow("value") << "value"
                           << "COM1";
    // Selectors match whole and by case, so "Value" and an empty selector both give an empty
    // string.
    QTest::newRow("other") << "Value" << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TestRegistry::selectors()
{
    QFETCH(QString, which);
    QFETCH(QString, expected);
    // Name units keep only their low 8 bits: U+4E41 reads as 'A', U+0101 as U+0001.
    const QString name = QString("\\Device\\Serial0") + QChar(0x4E41) + QChar(0x0101);
    const InMemoryRegistry registry(keyWith({stringValue(name, "COM1")}));
    QCOMPARE(readSerialCommEntry(registry, 0, which), expected);
}

void TestRegistry::enumerationBounds()
{
    const QString longestName(255, QChar('n'));
    const QString tooLongName(256, QChar('n'));
    // Names are read up to 255 units and data up to 256 bytes; one more of either makes the entry
    // read as nokey.
    const QByteArray fullData(256, 'A');
    const QByteArray tooMuchData(257, 'A');
    const InMemoryRegistry registry(keyWith({
        rawValue(longestName.toStdU16String(), "COM1"),
        rawValue(tooLongName.toStdU16String(), "COM2"),
        rawValue(u"full", fullData),
        rawValue(u"over", tooMuchData),
    }));
    QCOMPARE(readSerialCommEntry(registry, 0, "key"), longestName);
    QCOMPARE(readSerialCommEntry(registry, 1, "value"), QString("nokey"));
    QCOMPARE(readSerialCommEntry(registry, 2, "value"), QString(256, QChar('A')));
    QCOMPARE(readSerialCommEntry(registry, 3, "value"), QString("nokey"));
    // An index past the last value, or below zero, also reads as nokey.
    QCOMPARE(readSerialCommEntry(registry, 4, "value"), QString("nokey"));
    QCOMPARE(readSerialCommEntry(registry, -1, "value"), QString("nokey"));
}

void TestRegistry::systemPortsOpenByTheirNames()
{
    const QList<QSerialPortInfo> devices = QSerialPortInfo::availablePorts();
    if (devices.isEmpty())
        QSKIP("This machine lists no serial ports");
    // A device under /dev is listed by its short name, which QSerialPort opens there, so the
    // narrow selector does not clip it; never a diagnostic text.
    const QStringList ports = portListOf(SystemSerialPorts());
    // Same count and same order as QSerialPortInfo lists them.
    QCOMPARE(ports.size(), devices.size());
    for (int index = 0; index < ports.size(); ++index) {
        const QString &port = ports.at(index);
        const QSerialPortInfo &device = devices.at(index);
        // For example /dev/ttyS0 is listed as ttyS0, while a device elsewhere keeps its full
        // location.
        if (device.systemLocation() == "/dev/" + device.portName())
            QCOMPARE(port, device.portName());
        else
            QCOMPARE(port, device.systemLocation());
    }
}

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
