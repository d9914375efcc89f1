#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QDialog;

// Watches the application for dialogs (error dialogs, message boxes), records the
// title and text of each as it is shown and, unless told to hold them, closes it at once.
// Also tracks how many are open at the same time.
class DialogCatcher : public QObject
{
    Q_OBJECT

public:
    explicit DialogCatcher(QObject *parent = nullptr);
    ~DialogCatcher() override;

    QStringList texts() const { return shownTexts; }
    QStringList titles() const { return shownTitles; }
    int count() const { return shownTexts.size(); }
    int openNow() const { return openCount; }
    int mostOpenAtOnce() const { return maxOpen; }
    void clear();

    // While held, dialogs are recorded but left open; release closes them all.
    void hold() { holding = true; }
    void release();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static QString textOf(const QDialog *dialog);

    QStringList shownTexts;
    QStringList shownTitles;
    QList<QPointer<QDialog>> held;
    int openCount = 0;
    int maxOpen = 0;
    bool holding = false;
};
