#pragma once

#include <QByteArray>
#include <QString>

// A plain descriptor of a pty's device, opened write-only, which the UART model never takes
// over: it shows what the pty itself reports, such as output stopped by the far end's XOFF.
// Open it before the port under test takes the device for itself.
class LineProbe
{
public:
    explicit LineProbe(const QString &device);
    ~LineProbe();
    LineProbe(const LineProbe &) = delete;
    LineProbe &operator=(const LineProbe &) = delete;

    bool isValid() const { return fd >= 0; }
    // True while the pty takes no more output: the far end holds the line with XOFF.
    bool lineHeld() const;
    // Bytes the far end sent that no reader of the device has taken yet; -1 on failure.
    int unread() const;
    // Writes into the line from the device's side, past any port.
    bool write(const QByteArray &bytes) const;

private:
    int fd;
};
