#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "serialportconn.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QErrorMessage>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

namespace {
const QString PortClosedMessage = QStringLiteral("请打开串口连接，再控制设备！");
// Bounds on the traffic log, so that neither a head streaming replies nor a cyclic send of
// long lines can grow it without end. Characters count each line's end: some 3,600 frame
// lines.
constexpr int TrafficLogMaxChars = 100000;
// Taking lines off the top of a full log costs the refresh that does it about 0.5 us for
// every line the log holds, however short; this keeps that near 3 ms.
constexpr int TrafficLogMaxLines = 5000;
// So a refresh that needs room takes the log down to 90 % of both bounds, not just to what
// the new lines need: most refreshes of a full log then take nothing off, and under a head's
// full reply rate only one in five or so pays that cost.
constexpr int TrafficLogTrimChars = TrafficLogMaxChars / 10 * 9;
constexpr int TrafficLogTrimLines = TrafficLogMaxLines / 10 * 9;
// Laying out is what a refresh costs, and with the log wrapping anywhere that grows with the
// text: up to about 3 us a character for letters of two scripts alternating, under 1 us for
// hex frames. A refresh lays out at most this much; what is left waits for the next one.
constexpr int TrafficLogRefreshChars = 5000;
// A longer line keeps its head, where "send: " or "recv: " says what it is, so that every
// line fits in one refresh.
constexpr int TrafficLogMaxLineChars = 1000;
// Log lines and positions arriving closer together than this are shown together.
constexpr qint64 DisplayRefreshMs = 40;
} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui_MainWindow)
{
    qDebug() << QThread::currentThreadId() << "[main]";
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Kestrova智能云台控制系统V1.0"));

    conn = new SerialPortConn();
    // Never stopped or destroyed: the link and its thread last until the process ends.
    auto *linkThread = new QThread();
    conn->moveToThread(linkThread);
    // The port is not the link's child, so it has to be moved on its own: its QSerialPort
    // must live in the thread that reads it.
    conn->port->moveToThread(linkThread);

    qRegisterMetaType<QMap<QString, QString>>("QMap<QString,QString>");
    connect(conn, &SerialPortConn::newMsgFromPort, this, &MainWindow::read_from_com);
    connect(conn->port, &SerialPort::deviceGone, this, &MainWindow::portLost);
    linkThread->start(QThread::InheritPriority);

    findPortWidgets();
    findControlWidgets();
    findAssistantWidgets();
    findUpgradeWidgets();

    displayTimer = new QTimer(this);
    displayTimer->setSingleShot(true);
    connect(displayTimer, &QTimer::timeout, this, &MainWindow::refreshDisplay);

    sendTimer = new QTimer(this);
    sendTimer->setInterval(1000);
    connect(sendTimer, &QTimer::timeout, this, &MainWindow::send_one_by_One);

    connect(comboBox_protocol, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::on_sel_protocol);
}

MainWindow::~MainWindow()
{
    // The port outlives the window, but not the process: what was sent last, a stop frame
    // perhaps, must leave before the process ends.
    conn->port->flush();
    delete ui;
}

QString MainWindow::trySendCommand(const QString &text, bool hex)
{
    appendToLog(QStringLiteral("send: ") + text.toUpper());
    if (!conn->port->isOpen())
        return closedPortMessage();
    return conn->sendData(text, hex);
}

QString MainWindow::closedPortMessage()
{
    const QString lost = noticePortLoss();
    return lost.isEmpty() ? PortClosedMessage : lost;
}

bool MainWindow::sendCommand(const QString &text, bool hex)
{
    const QString message = trySendCommand(text, hex);
    showError(message);
    return message.isEmpty();
}

void MainWindow::appendToLog(const QString &line)
{
    // The cut never splits a surrogate pair.
    int kept = qMin(line.size(), TrafficLogMaxLineChars);
    if (kept < line.size() && line.at(kept - 1).isHighSurrogate())
        --kept;
    pendingLogLines.append(line.left(kept));
    pendingLogChars += kept + 1;
    // Lines the log would drop as soon as it showed them are dropped before anything lays
    // them out. They are the oldest waiting, right after the log's last line, so the next
    // refresh says there how many went.
    while (pendingLogChars > TrafficLogMaxChars || pendingLogLines.size() > TrafficLogMaxLines) {
        pendingLogChars -= pendingLogLines.constFirst().size() + 1;
        pendingLogLines.removeFirst();
        ++droppedLogLines;
    }
    refreshDisplaySoon();
}

void MainWindow::refreshDisplaySoon()
{
    // On a busy line, laying out and painting the log and the position fields once per reply
    // costs more than all the rest the console does with it; what comes in quick succession
    // is shown together instead. Anything after a quiet spell is shown at once.
    if (!lastDisplayFlush.isValid() || lastDisplayFlush.hasExpired(DisplayRefreshMs))
        refreshDisplay();
    else if (!displayTimer->isActive())
        displayTimer->start(int(DisplayRefreshMs - lastDisplayFlush.elapsed()));
}

void MainWindow::flushDisplay()
{
    // Refreshes of the usual size back to back, so that none lays out more than any other.
    do
        refreshDisplay();
    while (!pendingLogLines.isEmpty());
}

void MainWindow::refreshDisplay()
{
    displayTimer->stop();
    if (!pendingPanText.isNull())
        showText(lineEdit_panret, pendingPanText);
    if (!pendingTiltText.isNull())
        showText(lineEdit_tiltret, pendingTiltText);
    pendingPanText.clear();
    pendingTiltText.clear();
    if (!pendingLogLines.isEmpty())
        showPendingLogLines();
    // Counted from the end, so that even a slow refresh leaves the window a whole period for
    // everything else before the next one.
    lastDisplayFlush.start();
    if (!pendingLogLines.isEmpty())
        displayTimer->start(int(DisplayRefreshMs));
}

void MainWindow::showPendingLogLines()
{
    static_assert(TrafficLogMaxLineChars < TrafficLogRefreshChars,
                  "every line has to fit in one refresh");
    // Lines dropped unshown leave a gap after the log's last line; one line there says how
    // many. It counts like any other line, against this refresh and the log's bounds.
    QStringList shown;
    if (droppedLogLines > 0) {
        shown << QStringLiteral("…… 略去 %1 行 ……").arg(droppedLogLines);
        droppedLogLines = 0;
    }
    const int markerChars = shown.isEmpty() ? 0 : shown.constFirst().size() + 1;
    // The oldest waiting lines that fit in this refresh; the rest wait for the next.
    int taken = 0;
    int takenChars = 0;
    while (taken < pendingLogLines.size() &&
           markerChars + takenChars + pendingLogLines.at(taken).size() + 1 <=
               TrafficLogRefreshChars) {
        takenChars += pendingLogLines.at(taken).size() + 1;
        shown << pendingLogLines.at(taken);
        ++taken;
    }
    const int shownChars = markerChars + takenChars;

    QScrollBar *scroll = textEdit_inout->verticalScrollBar();
    const bool following = scroll->value() == scroll->maximum();
    QTextDocument *log = textEdit_inout->document();

    // The oldest lines that leave no room for the new ones, and then some. They go first:
    // then only the line that becomes the first is laid out again besides the new ones.
    QTextBlock firstKept = log->isEmpty() ? QTextBlock() : log->begin();
    int keptChars = log->characterCount();
    int keptLines = log->blockCount();
    if (keptChars + shownChars > TrafficLogMaxChars ||
        keptLines + shown.size() > TrafficLogMaxLines) {
        while (firstKept.isValid() && (keptChars + shownChars > TrafficLogTrimChars ||
                                       keptLines + shown.size() > TrafficLogTrimLines)) {
            keptChars -= firstKept.length();
            --keptLines;
            firstKept = firstKept.next();
        }
    }

    // Plain text: what the operator typed is shown as typed, never read as markup.
    const QString text = shown.join(QLatin1Char('\n'));
    QTextCursor cursor(log);
    if (!firstKept.isValid()) {
        cursor.select(QTextCursor::Document);
        cursor.insertText(text);
    } else {
        if (firstKept != log->begin()) {
            cursor.setPosition(firstKept.position(), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        cursor.movePosition(QTextCursor::End);
        cursor.insertBlock();
        cursor.insertText(text);
    }
    pendingLogLines.erase(pendingLogLines.begin(), pendingLogLines.begin() + taken);
    pendingLogChars -= takenChars;
    if (following)
        scroll->setValue(scroll->maximum());
}

void MainWindow::showText(QLineEdit *field, const QString &text)
{
    // Mostly the text the field already shows; skipping it spares a repaint.
    if (field->text() != text)
        field->setText(text);
}

void MainWindow::clearLog()
{
    pendingLogLines.clear();
    pendingLogChars = 0;
    droppedLogLines = 0;
    textEdit_inout->clear();
}

void MainWindow::showError(const QString &message)
{
    if (message.isEmpty())
        return;
    // Shown like any other refresh, no sooner and no more: the display timer goes on in the
    // box's own event loop and shows the rest, so the box never waits for a backlog.
    refreshDisplaySoon();
    // A fresh dialog each time, so its "don't show again" choice never hides a later error.
    QErrorMessage dialog(this);
    dialog.setWindowTitle(tr("错误信息框"));
    // showMessage shows the dialog before exec() could make it modal; without this, clicks
    // reach the window under it and open box inside box.
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.showMessage(message);
    dialog.exec();
}

void MainWindow::findPortWidgets()
{
    comboBox_portList = findChild<QComboBox *>(QStringLiteral("comboBox_portList"));
    comboBox_portList->addItems(conn->portList);
    comboBox_baudList = findChild<QComboBox *>(QStringLiteral("comboBox_baudList"));
    comboBox_baudList->addItems(conn->baudList);
    comboBox_baudList->setCurrentIndex(2);
    comboBox_parityList = findChild<QComboBox *>(QStringLiteral("comboBox_parityList"));
    comboBox_parityList->addItems(conn->parityList);
    comboBox_dataBitsList = findChild<QComboBox *>(QStringLiteral("comboBox_dataBitsList"));
    comboBox_dataBitsList->addItems(conn->dataBitsList);
    comboBox_dataBitsList->setCurrentIndex(4);
    comboBox_stopBitsList = findChild<QComboBox *>(QStringLiteral("comboBox_stopBitsList"));
    comboBox_stopBitsList->addItems(conn->stopBitsList);
    pushButton_openPort = findChild<QPushButton *>(QStringLiteral("pushButton_openPort"));
}

void MainWindow::findControlWidgets()
{
    spinBox_preset = findChild<QSpinBox *>(QStringLiteral("spinBox_preset"));
    spinBox_preset->setRange(0, 2047);
    spinBox_preset->setValue(1);
    spinBox_address = findChild<QSpinBox *>(QStringLiteral("spinBox_address"));
    spinBox_address->setRange(1, 255);
    comboBox_protocol = findChild<QComboBox *>(QStringLiteral("comboBox_protocol"));
    comboBox_protocol->addItems({QStringLiteral("PELCO_D"), QStringLiteral("PELCO_P")});
    textEdit_inout = findChild<QTextEdit *>(QStringLiteral("textEdit_inout"));
    // An undo history of the log would keep every line ever shown.
    textEdit_inout->setUndoRedoEnabled(false);
    // Wrapping at word boundaries rescans a long unbroken run for every line it wraps, at a
    // cost that grows with the square of the run: a few thousand characters stall a refresh.
    textEdit_inout->setWordWrapMode(QTextOption::WrapAnywhere);
    lineEdit_panret = findChild<QLineEdit *>(QStringLiteral("lineEdit_panret"));
    lineEdit_panret->setReadOnly(true);
    lineEdit_tiltret = findChild<QLineEdit *>(QStringLiteral("lineEdit_tiltret"));
    lineEdit_tiltret->setReadOnly(true);
    lineEdit_panset = findChild<QLineEdit *>(QStringLiteral("lineEdit_panset"));
    lineEdit_tiltset = findChild<QLineEdit *>(QStringLiteral("lineEdit_tiltset"));
    spinBox_hspeed = findChild<QSpinBox *>(QStringLiteral("spinBox_hspeed"));
    spinBox_hspeed->setRange(0, 64);
    spinBox_hspeed->setValue(32);
    spinBox_vspeed = findChild<QSpinBox *>(QStringLiteral("spinBox_vspeed"));
    spinBox_vspeed->setRange(0, 64);
    spinBox_vspeed->setValue(32);
    spinBox_assist = findChild<QSpinBox *>(QStringLiteral("spinBox_assist"));
    spinBox_assist->setRange(1, 255);
    radioButton_ass01 = findChild<QRadioButton *>(QStringLiteral("radioButton_ass01"));
    radioButton_ass01->setChecked(true);
    radioButton_ass02 = findChild<QRadioButton *>(QStringLiteral("radioButton_ass02"));
    radioButton_fuyang = findChild<QRadioButton *>(QStringLiteral("radioButton_fuyang"));
    radioButton_shuiping = findChild<QRadioButton *>(QStringLiteral("radioButton_shuiping"));
}

void MainWindow::findAssistantWidgets()
{
    for (int line = 1; line <= 20; ++line) {
        checkBox_send[line - 1] =
            findChild<QCheckBox *>(QString::asprintf("checkBox_send%02d", line));
        lineEdit_send[line - 1] =
            findChild<QLineEdit *>(QString::asprintf("lineEdit_send%02d", line));
    }
    spinBox_interval = findChild<QSpinBox *>(QStringLiteral("spinBox_interval"));
    spinBox_interval->setRange(0, 100);
    pushButton_sendauto = findChild<QPushButton *>(QStringLiteral("pushButton_sendauto"));
    lineEdit_cmd1 = findChild<QLineEdit *>(QStringLiteral("lineEdit_cmd1"));
    lineEdit_cmd2 = findChild<QLineEdit *>(QStringLiteral("lineEdit_cmd2"));
    lineEdit_data1 = findChild<QLineEdit *>(QStringLiteral("lineEdit_data1"));
    lineEdit_data2 = findChild<QLineEdit *>(QStringLiteral("lineEdit_data2"));
}

void MainWindow::findUpgradeWidgets()
{
    comboBox_updatebaud = findChild<QComboBox *>(QStringLiteral("comboBox_updatebaud"));
    comboBox_updatebaud->addItems(conn->baudList);
    comboBox_updatebaud->setCurrentIndex(4);
    lineEdit_updatepath = findChild<QLineEdit *>(QStringLiteral("lineEdit_updatepath"));
    lineEdit_updatebytes = findChild<QLineEdit *>(QStringLiteral("lineEdit_updatebytes"));
    lineEdit_updatebytes->setEnabled(false);
    lineEdit_updatedbytes = findChild<QLineEdit *>(QStringLiteral("lineEdit_updatedbytes"));
    lineEdit_updatedbytes->setEnabled(false);
    progressBar = findChild<QProgressBar *>(QStringLiteral("progressBar"));
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    pushButton_conyt = findChild<QPushButton *>(QStringLiteral("pushButton_conyt"));
    pushButton_conyt->setEnabled(false);
    pushButton_startupdate = findChild<QPushButton *>(QStringLiteral("pushButton_startupdate"));
    pushButton_startupdate->setEnabled(false);
}
