#pragma once

#include <QByteArray>
#include <QTemporaryFile>

// Sends this process's standard error to a file for as long as it lives.
class CapturedStderr
{
public:
    CapturedStderr();
    ~CapturedStderr();
    CapturedStderr(const CapturedStderr &) = delete;
    CapturedStderr &operator=(const CapturedStderr &) = delete;

    // Everything written to standard error so far.
    QByteArray text();

private:
    QTemporaryFile file;
    int saved = -1;
};
