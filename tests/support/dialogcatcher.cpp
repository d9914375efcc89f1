/*
 * Filters every event of the application, records each dialog as it shows, and rejects it on a
 * later event-loop turn unless held; show and hide events keep a live count and its peak.
 */
#include "dialogcatcher.h"

#include <QApplication>
#include <QDialog>
#include <QErrorMessage>
#include <QEvent>
#include <QMessageBox>
#include <QTextEdit>
#include <QTimer>

DialogCatcher::DialogCatcher(QObject *parent)
    : QObject(parent)
{
    qApp->installEventFilter(this);
}

DialogCatcher::~DialogCatcher()
{
    qApp->removeEventFilter(this);
}

void DialogCatcher::clear()
{
    shownTexts.clear();
    shownTitles.clear();
    // The peak restarts from the dialogs open now, not from zero, so those still open go on
    // counting.
    maxOpen = openCount;
}

void DialogCatcher::release()
{
    holding = false;
    for (const QPointer<QDialog> &dialog : qAsConst(held)) {
        if (dialog)
            dialog->reject();
    }
    held.clear();
}

QString DialogCatcher::textOf(const QDialog *dialog)
{
    if (const auto *box = qobject_cast<const QMessageBox *>(dialog))
        return box->text();
    if (const auto *text = dialog->findChild<QTextEdit *>())
        return text->toPlainText();
    return {};
}

bool DialogCatcher::eventFilter(QObject *watched, QEvent *event)
{
    // Every dialog of the console is modal, but QErrorMessage shows itself before exec()
    // makes it modal, so dialogs are caught whatever their modality at show time.
    auto *dialog = qobject_cast<QDialog *>(watched);
    // Spontaneous events come from the window system; only Qt's own show and hide are counted, so
    // each dialog's show counts once.
    if (!dialog || event->spontaneous())
        return false;
    if (event->type() == QEvent::Show) {
        shownTexts.append(textOf(dialog));
        shownTitles.append(dialog->windowTitle());
        maxOpen = qMax(maxOpen, ++openCount);
        if (holding)
            held.append(dialog);
        else
            QTimer::singleShot(0, dialog, &QDialog::reject);
    } else if (event->type() == QEvent::Hide) {
        --openCount;
    }
    return false;
}
