#pragma once

#include "consolefixture.h"
#include "dialogcatcher.h"
#include "fakehead.h"

// The usual bench of a GUI test: a fresh console, a fake head on a pseudo-terminal, and a
// catcher that records and closes every dialog. Members go in reverse order, so the port is
// closed before its device goes.
struct ConsoleWithHead
{
    FakeHead head;
    DialogCatcher dialogs;
    ConsoleFixture console;

    // Opens the console's port on the head's device; true when it opened without a dialog.
    bool openPort();
};
