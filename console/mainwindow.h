#pragma once

#include "serialport.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMap>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTextEdit;
class QThread;
class QTimer;
class SerialPortConn;
class Ui_MainWindow;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Logs the text, then sends it if the port is open; shows any failure. True when sent.
    bool sendCommand(const QString &text, bool hex);
    // Shows a non-empty message in a fresh modal error dialog.
    void showError(const QString &message);

    // Shows the traffic-log lines and positions still held back, all at once, though in
    // refreshes of the usual size; for readers of the whole log.
    void flushDisplay();

    // The link object; it outlives the window.
    SerialPortConn *link() const { return conn; }

private slots:
    void read_from_com(QMap<QString, QString> retMap, QStringList msgs);
    void send_one_by_One();
    void on_pushButton_openPort_clicked();
    void on_pushButton_preset_set_clicked();
    void on_pushButton_presetdel_clicked();
    void on_pushButton_presetCall_clicked();
    void on_pushButton_vhquery_clicked();
    void on_pushButton_hvset_clicked();
    void on_pushButton_con0_pressed();
    void on_pushButton_con1_pressed();
    void on_pushButton_con2_pressed();
    void on_pushButton_con3_pressed();
    void on_pushButton_con4_pressed();
    void on_pushButton_con5_pressed();
    void on_pushButton_con6_pressed();
    void on_pushButton_con7_pressed();
    void on_pushButton_con0_released();
    void on_pushButton_con1_released();
    void on_pushButton_con2_released();
    void on_pushButton_con3_released();
    void on_pushButton_con4_released();
    void on_pushButton_con5_released();
    void on_pushButton_con6_released();
    void on_pushButton_con7_released();
    void on_pushButton_cam0_pressed();
    void on_pushButton_cam0_released();
    void on_pushButton_cam1_pressed();
    void on_pushButton_cam1_released();
    void on_pushButton_cam2_pressed();
    void on_pushButton_cam2_released();
    void on_pushButton_cam3_pressed();
    void on_pushButton_cam3_released();
    void on_pushButton_cam4_pressed();
    void on_pushButton_cam4_released();
    void on_pushButton_cam5_pressed();
    void on_pushButton_cam5_released();
    void on_pushButton_send01_released();
    void on_pushButton_send02_released();
    void on_pushButton_send03_released();
    void on_pushButton_send04_released();
    void on_pushButton_send05_released();
    void on_pushButton_send06_released();
    void on_pushButton_send07_released();
    void on_pushButton_send08_released();
    void on_pushButton_send09_released();
    void on_pushButton_send10_released();
    void on_pushButton_send11_released();
    void on_pushButton_send12_released();
    void on_pushButton_send13_released();
    void on_pushButton_send14_released();
    void on_pushButton_send15_released();
    void on_pushButton_send16_released();
    void on_pushButton_send17_released();
    void on_pushButton_send18_released();
    void on_pushButton_send19_released();
    void on_pushButton_send20_released();
    void on_pushButton_assistopen_clicked();
    void on_pushButton_assistclose_clicked();
    void on_pushButton_assconopen_clicked();
    void on_pushButton_assconclose_clicked();
    void on_pushButton_sendauto_clicked();
    void on_pushButton_bufferclear_clicked();
    void on_pushButton_cmdsend_clicked();
    void on_pushButton_choosefile_clicked();
    void on_pushButton_readyupate_clicked();
    void on_pushButton_startupdate_clicked();
    void on_pushButton_conyt_clicked();

private:
    // Connected by pointer and kept out of the slots: the form's connection by name would
    // take it for the signal "protocol" of an object "sel", and warn at every start.
    void on_sel_protocol();
    // The steps of sendCommand without the dialog: the message, or empty when sent.
    QString trySendCommand(const QString &text, bool hex);
    // Why the port is closed: lost, or never opened.
    QString closedPortMessage();

    // Adds one line to the traffic log, which keeps only the most recent lines that fit in
    // its bounds of lines and characters.
    void appendToLog(const QString &line);
    void clearLog();
    void refreshDisplaySoon();
    // Shows the positions and as many of the log's waiting lines as one refresh lays out.
    void refreshDisplay();
    void showPendingLogLines();
    static void showText(QLineEdit *field, const QString &text);

    void findPortWidgets();
    void findControlWidgets();
    void findAssistantWidgets();
    void findUpgradeWidgets();

    void setPortSettingsEnabled(bool enabled);
    // The port closed itself because its device went away.
    void portLost();
    // Closes the switch and ends what ran on the lost port; the message for the operator, or
    // empty when the window already knew.
    QString noticePortLoss();
    void applyPortSettings();
    static SerialPort::BaudRateType baudRateOf(const QComboBox *selector);
    void ptzMove(int direction);
    void ptzStop();
    void cameraControl(int operation);
    void sendAssistantLine(int index);
    void stopCyclicSend();
    void showUpgradeResult(const QString &text);
    // The byte counts and the progress of an upgrade, from the link's counters.
    void showUpgradeCounts();

    Ui_MainWindow *ui;
    SerialPortConn *conn;
    QTimer *sendTimer;

    QComboBox *comboBox_portList = nullptr;
    QComboBox *comboBox_baudList = nullptr;
    QComboBox *comboBox_parityList = nullptr;
    QComboBox *comboBox_dataBitsList = nullptr;
    QComboBox *comboBox_stopBitsList = nullptr;
    QPushButton *pushButton_openPort = nullptr;
    QSpinBox *spinBox_address = nullptr;
    QComboBox *comboBox_protocol = nullptr;
    QSpinBox *spinBox_preset = nullptr;
    QTextEdit *textEdit_inout = nullptr;
    QSpinBox *spinBox_hspeed = nullptr;
    QSpinBox *spinBox_vspeed = nullptr;
    QLineEdit *lineEdit_tiltret = nullptr;
    QLineEdit *lineEdit_panret = nullptr;
    QLineEdit *lineEdit_tiltset = nullptr;
    QLineEdit *lineEdit_panset = nullptr;
    QSpinBox *spinBox_assist = nullptr;
    QRadioButton *radioButton_ass01 = nullptr;
    QRadioButton *radioButton_ass02 = nullptr;
    QCheckBox *checkBox_send[20] = {};
    QLineEdit *lineEdit_send[20] = {};
    QSpinBox *spinBox_interval = nullptr;
    QPushButton *pushButton_sendauto = nullptr;
    QLineEdit *lineEdit_cmd1 = nullptr;
    QLineEdit *lineEdit_cmd2 = nullptr;
    QLineEdit *lineEdit_data1 = nullptr;
    QLineEdit *lineEdit_data2 = nullptr;
    QComboBox *comboBox_updatebaud = nullptr;
    QLineEdit *lineEdit_updatepath = nullptr;
    QLineEdit *lineEdit_updatebytes = nullptr;
    QLineEdit *lineEdit_updatedbytes = nullptr;
    QProgressBar *progressBar = nullptr;
    QPushButton *pushButton_conyt = nullptr;
    QPushButton *pushButton_startupdate = nullptr;
    QRadioButton *radioButton_shuiping = nullptr;
    QRadioButton *radioButton_fuyang = nullptr;

    // The line at which the next tick of the cyclic send begins its search.
    int sendIndex = 0;
    // At most one upgrade result box is open at a time.
    bool resultBoxOpen = false;
    // What is not yet shown of the log and the positions, and when the display was last
    // brought up to date.
    QStringList pendingLogLines;
    // Characters of pendingLogLines, each line's end counted.
    int pendingLogChars = 0;
    // Waiting lines dropped unshown since the last refresh.
    int droppedLogLines = 0;
    QString pendingPanText;
    QString pendingTiltText;
    QElapsedTimer lastDisplayFlush;
    QTimer *displayTimer = nullptr;
};
