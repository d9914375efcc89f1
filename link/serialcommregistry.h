#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <string>
#include <utility>

// The key HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM and the three calls that read
// it (open, enumerate a value by index, close), with the contracts of their Windows
// namesakes. The key's content comes from a RegistrySource: the serial ports the OS lists,
// or an in-memory key.

namespace Registry {
using Status = long;
constexpr Status Success = 0;
constexpr Status FileNotFound = 2;
constexpr Status MoreData = 234;
constexpr Status NoMoreItems = 259;

constexpr quint32 RegSz = 1;
constexpr quint32 NameCapacity = 256; // UTF-16 units, terminating zero included
constexpr quint32 DataCapacity = 256; // bytes

struct Value
{
    std::u16string name;
    quint32 type = RegSz;
    QByteArray data;
};

struct Key
{
    bool exists = true;
    bool openFails = false; // the direct open can fail where the key still counts
    QVector<Value> values;
    int subKeyValueCount = 0; // values held by sub-keys; only the count sees them
};

// A REG_SZ value as Windows stores it: UTF-16LE with its terminating zero.
Value stringValue(const QString &name, const QString &text);
} // namespace Registry

class RegistrySource
{
public:
    virtual ~RegistrySource() = default;
    virtual Registry::Key read() const = 0;
};

// One REG_SZ value per serial port the OS lists, in its order: named after the device,
// holding the short name that opens it (such as ttyUSB0, as COM1 on Windows).
class SystemSerialPorts : public RegistrySource
{
public:
    Registry::Key read() const override;
};

class InMemoryRegistry : public RegistrySource
{
public:
    explicit InMemoryRegistry(Registry::Key key = {})
        : key(std::move(key))
    {}
    Registry::Key read() const override { return key; }

    Registry::Key key;
};

struct RegistryKeyHandle
{
    Registry::Key key;
    bool open = false;
};

Registry::Status regOpenSerialCommKey(const RegistrySource &source, RegistryKeyHandle &handle);
// name/nameLength: capacity in UTF-16 units in, units written (terminator not counted) out.
// data/dataLength: capacity in bytes in, bytes written out.
Registry::Status regEnumValue(const RegistryKeyHandle &handle, quint32 index, char16_t *name,
                              quint32 *nameLength, quint32 *type, quint8 *data,
                              quint32 *dataLength);
Registry::Status regCloseKey(RegistryKeyHandle &handle);

// What QSettings(..., NativeFormat).allKeys().size() reports for the key: its values and
// those of its sub-keys; 0 when the key does not exist.
int settingsKeyCount(const RegistrySource &source);

// One entry of the port list: the name ("key"), the data ("value") or the empty text (any
// other selector) of value index; "nokey" when there is no such value or it does not fit
// the buffers; "Cannot open regedit!" when the key cannot be opened.
QString readSerialCommEntry(const RegistrySource &source, int index, const QString &which);
