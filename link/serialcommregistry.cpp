/*
 * Reproduces reads of the Windows SERIALCOMM key on top of a RegistrySource. The open call copies
 * the source's key into a RegistryKeyHandle, and enumeration and close work only on that copy.
 * readSerialCommEntry runs open, one enumeration and close for a single index, then renders the
 * value's name or data as text. settingsKeyCount reads the source on its own and also counts
 * values held by sub-keys.
 */
#include "serialcommregistry.h"

#include <QSerialPortInfo>

#include <cstring>

namespace Registry {
Value stringValue(const QString &name, const QString &text)
{
    Value value;
    value.name = name.toStdU16String();
    value.type = RegSz;
    // Appending QChar(0) stores the terminator, and each unit is written low byte first: "COM1"
    // becomes ten bytes, 'C' 0 'O' 0 'M' 0 '1' 0 0 0.
    for (QChar unit : text + QChar(0)) {
        value.data.append(char(unit.unicode() & 0xFF));
        value.data.append(char(unit.unicode() >> 8));
    }
    return value;
}
} // namespace Registry

namespace {
// The short system name ("ttyUSB0") fits the narrow port selector and tells adapters apart;
// QSerialPort opens it under /dev. A device that lies elsewhere keeps its full path.
QString openingName(const QSerialPortInfo &info)
{
#ifdef Q_OS_UNIX
    if (info.systemLocation() != QLatin1String("/dev/") + info.portName())
        return info.systemLocation();
#endif
    return info.portName();
}
} // namespace

Registry::Key SystemSerialPorts::read() const
{
    Registry::Key key;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        key.values.append(Registry::stringValue("\\Device\\" + info.portName(), openingName(info)));
    return key;
}

Registry::Status regOpenSerialCommKey(const RegistrySource &source, RegistryKeyHandle &handle)
{
    handle.key = source.read();
    // A key that exists but has openFails set is refused here, though settingsKeyCount still
    // counts it.
    handle.open = handle.key.exists && !handle.key.openFails;
    if (!handle.open) {
        // The failed handle keeps no values, so a later enumeration gives NoMoreItems.
        handle.key = {};
        return Registry::FileNotFound;
    }
    return Registry::Success;
}

Registry::Status regEnumValue(const RegistryKeyHandle &handle, quint32 index, char16_t *name,
                              quint32 *nameLength, quint32 *type, quint8 *data, quint32 *dataLength)
{
    // A closed handle and an index past the last value both report NoMoreItems.
    if (!handle.open || index >= quint32(handle.key.values.size()))
        return Registry::NoMoreItems;
    const Registry::Value &value = handle.key.values.at(int(index));
    // The name must fit with its terminating zero, the data as it is.
    if (value.name.size() + 1 > *nameLength || quint32(value.data.size()) > *dataLength)
        return Registry::MoreData;
    // The name is copied with its terminator, while nameLength reports the units without it.
    std::memcpy(name, value.name.data(), value.name.size() * sizeof(char16_t));
    name[value.name.size()] = 0;
    *nameLength = quint32(value.name.size());
    std::memcpy(data, value.data.constData(), size_t(value.data.size()));
    *dataLength = quint32(value.data.size());
    *type = value.type;
    return Registry::Success;
}

Registry::Status regCloseKey(RegistryKeyHandle &handle)
{
    // Resetting marks the handle closed, so enumerating it again gives NoMoreItems.
    handle = {};
    return Registry::Success;
}

int settingsKeyCount(const RegistrySource &source)
{
    const Registry::Key key = source.read();
    // A missing key counts as 0 even when values are present.
    return key.exists ? key.values.size() + key.subKeyValueCount : 0;
}

QString readSerialCommEntry(const RegistrySource &source, int index, const QString &which)
{
    RegistryKeyHandle key;
    char16_t name[Registry::NameCapacity];
    quint8 data[Registry::DataCapacity];
    // A name of 256 units needs 257 with its terminator, so it gets MoreData and shows as "nokey".
    quint32 nameLength = Registry::NameCapacity;
    quint32 type = 0;
    quint32 dataLength = Registry::DataCapacity;

    if (regOpenSerialCommKey(source, key) != Registry::Success)
        return QStringLiteral("Cannot open regedit!");

    QString result;
    if (regEnumValue(key, quint32(index), name, &nameLength, &type, data, &dataLength) !=
        Registry::Success) {
        result = QStringLiteral("nokey");
    } else if (which == QLatin1String("key")) {
        // Only the low byte of each unit is kept, so units beyond Latin-1 lose their upper byte.
        for (quint32 i = 0; i < nameLength; ++i)
            result.append(QChar(ushort(name[i] & 0xFF)));
    } else if (which == QLatin1String("value")) {
        // Each non-zero byte is one character, widened as a signed 8-bit number.
        for (quint32 i = 0; i < dataLength; ++i) {
            // The zero high bytes of ASCII units and the terminator drop out, so the data of
            // "COM1" reads back as "COM1"; a byte 0xE9 becomes -23 and then the character 0xFFE9.
            if (data[i] != 0)
                result.append(QChar(ushort(qint16(qint8(data[i])))));
        }
    }
    // Runs after both a found and a missing value; a failed open has already returned without it.
    regCloseKey(key);
    return result;
}
