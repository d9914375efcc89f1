#pragma once

#include <QByteArray>
#include <QString>

#include <mutex>

// The settings of a serial line as the terminal driver holds them.
//
// A Linux pseudo-terminal forces 8 data bits and clears the parity enable on every change
// (drivers/tty/pty.c), so on a pty dataBits always reads 8 and parityEnabled false. The
// speed, the stop bits, the odd-parity flag and the flow-control flags are kept as set.
struct LineSettings
{
    int baudRate = 0; // bits per second; 0 for a speed without a known rate
    int dataBits = 8;
    bool parityEnabled = false;
    bool parityOdd = false;
    int stopBits = 1; // 1 or 2: termios knows no 1.5
    bool hardwareFlow = false;
    bool softwareFlow = false;
};

// A pseudo-terminal pair standing in for a serial cable: the device side (the slave,
// /dev/pts/N) is what the port under test opens; the master side is the far end.
//
// The pair keeps one descriptor of the slave open for its whole life, like a cable that stays
// plugged in while the port is closed: without it the master reads EIO and polls as hung up
// whenever the port is closed, and a far end waiting in poll would spin. The catch is that
// bytes sent while the port is closed wait in the line and reach the port at its next open.
// The slave starts raw, so nothing is echoed or translated before the port sets its own
// termios, and the port's restore-on-close brings back raw.
//
// The master is non-blocking and raw by nature (Linux gives it no processing of its own);
// tcgetattr/tcsetattr on it reach the slave's settings, which is how the far end reads the
// line. Not thread-safe except write(), which may be called from several threads at once
// (the calls are serialised by writeLock so that one call's bytes stay together).
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isValid() const { return masterFd >= 0; }
    // The path the port under test opens, such as /dev/pts/3.
    QString deviceName() const { return slaveName; }
    int master() const { return masterFd; }

    LineSettings lineSettings() const;
    // Sets the line from the far end, as another program on the device could.
    bool setLineSettings(const LineSettings &settings);

    // Writes all bytes into the line from the far end; false when they did not all go in
    // within timeoutMs or the master is closed.
    bool write(const QByteArray &bytes, int timeoutMs = 5000);

    // Simulates device loss: the slave is hung up and the port's reads and writes fail. The
    // pair's own slave descriptor is closed too. Not while write() runs in another thread.
    void closeMaster();
    // Closes this pair and opens a fresh one, under a new device name.
    bool reopen();

private:
    bool openPair();

    int masterFd = -1;
    int slaveFd = -1;
    QString slaveName;
    std::mutex writeLock;
};
