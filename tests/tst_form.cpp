// The main window's form, built on a plain QMainWindow: every widget's name, class, parent,
// place and caption, the layouts, the creation (and so tab) order and the start states.

#include "ui_mainwindow.h"

#include <QHash>
#include <QSet>
#include <QtTest>

namespace {

// How a widget is placed: not by the form itself, by position in its parent, in a cell of its
// parent's grid layout, or as an item of its parent's box layout.
enum Place { Free, Pos, Cell, Item };

// One expected widget as written in the tables below; the meaning of a to d depends on place, and
// the fields are turned into an Expected by fromRow before any comparison.
struct Row
{
    // Object name; widget() looks it up with findChildren and requires exactly one match in the
    // whole window.
    const char *name;
    // Exact class name, compared with the widget's meta-object class name, so a subclass of the
    // listed class would not match.
    const char *kind;
    const char *parent; // nearest ancestor that is not one of the toolkit's internal widgets
    Place place;
    int a, b, c, d;      // Pos: x, y, w, h. Cell: row, column, spans. Item: index in the row.
    const char *caption; // nullptr when the form sets none
};

// Creation order 1 to 25 (layouts left out: they are not widgets).
const Row headRows[] = {
    {"centralWidget", "QWidget", "MainWindow", Free, 0, 0, 0, 0, nullptr},
    {"groupBox", "QGroupBox", "centralWidget", Pos, 0, 0, 178, 207, "串口设置"},
    {"label", "QLabel", "groupBox", Cell, 0, 0, 1, 1, "串口号："},
    {"comboBox_portList", "QComboBox", "groupBox", Cell, 0, 1, 1, 1, nullptr},
    {"label_2", "QLabel", "groupBox", Cell, 1, 0, 1, 1, "波特率："},
    {"comboBox_baudList", "QComboBox", "groupBox", Cell, 1, 1, 1, 1, nullptr},
    {"label_3", "QLabel", "groupBox", Cell, 2, 0, 1, 1, "校验位："},
    {"comboBox_parityList", "QComboBox", "groupBox", Cell, 2, 1, 1, 1, nullptr},
    {"label_4", "QLabel", "groupBox", Cell, 3, 0, 1, 1, "数据位："},
    {"comboBox_dataBitsList", "QComboBox", "groupBox", Cell, 3, 1, 1, 1, nullptr},
    {"label_5", "QLabel", "groupBox", Cell, 4, 0, 1, 1, "停止位："},
    {"comboBox_stopBitsList", "QComboBox", "groupBox", Cell, 4, 1, 1, 1, nullptr},
    {"pushButton_openPort", "QPushButton", "groupBox", Cell, 5, 0, 1, 2, "打开串口"},
    {"tabWidget", "QTabWidget", "centralWidget", Pos, 450, 10, 651, 591, nullptr},
    {"tab_serialhelp", "QWidget", "tabWidget", Free, 0, 0, 0, 0, "串口助手"},
    {"groupBox_9", "QGroupBox", "tab_serialhelp", Pos, 360, 10, 281, 441, "接收/键盘发送缓冲区"},
    {"textEdit_inout", "QTextEdit", "groupBox_9", Pos, 10, 20, 261, 361, nullptr},
    {"radioButton_showhex", "QRadioButton", "groupBox_9", Pos, 10, 390, 115, 19, "十六进制显示"},
    {"radioButton_showbyte", "QRadioButton", "groupBox_9", Pos, 10, 410, 115, 19, "字符格式显示"},
    {"pushButton_bufferclear", "QPushButton", "groupBox_9", Pos, 160, 390, 81, 31, "清除"},
    {"groupBox_10", "QGroupBox", "tab_serialhelp", Pos, 0, 10, 351, 441, "多字符串发送区"},
    {"scrollArea", "QScrollArea", "groupBox_10", Pos, 10, 40, 331, 391, nullptr},
    // Its geometry is the resizable area's to set once it holds it.
    {"scrollAreaWidgetContents", "QWidget", "scrollArea", Free, 0, 0, 0, 0, nullptr},
    {"gridLayoutWidget", "QWidget", "scrollAreaWidgetContents", Pos, 0, 0, 301, 719, nullptr},
};

// Creation order 27 to 86: the cells of the send grid.
const char *const sendCells[] = {
    "lineEdit_send14",   "checkBox_send03",   "checkBox_send12",   "checkBox_send16",
    "pushButton_send12", "checkBox_send09",   "checkBox_send19",   "checkBox_send11",
    "checkBox_send07",   "checkBox_send08",   "pushButton_send18", "pushButton_send04",
    "pushButton_send15", "lineEdit_send15",   "checkBox_send20",   "lineEdit_send07",
    "lineEdit_send19",   "lineEdit_send20",   "pushButton_send20", "lineEdit_send13",
    "lineEdit_send06",   "lineEdit_send05",   "checkBox_send18",   "lineEdit_send10",
    "lineEdit_send18",   "lineEdit_send03",   "checkBox_send04",   "lineEdit_send09",
    "pushButton_send19", "pushButton_send16", "pushButton_send17", "lineEdit_send12",
    "lineEdit_send08",   "checkBox_send05",   "checkBox_send17",   "lineEdit_send11",
    "pushButton_send02", "pushButton_send05", "checkBox_send06",   "lineEdit_send16",
    "pushButton_send09", "checkBox_send14",   "checkBox_send13",   "pushButton_send13",
    "pushButton_send08", "checkBox_send10",   "pushButton_send10", "lineEdit_send02",
    "pushButton_send06", "pushButton_send07", "checkBox_send15",   "lineEdit_send04",
    "checkBox_send02",   "pushButton_send14", "checkBox_send01",   "lineEdit_send01",
    "pushButton_send01", "pushButton_send11", "pushButton_send03", "lineEdit_send17",
};

// Creation order 87 to 174 (layouts left out).
const Row tailRows[] = {
    {"pushButton_sendauto", "QPushButton", "scrollAreaWidgetContents", Pos, 180, 747, 131, 31,
     "自动循环发送"},
    {"layoutWidget", "QWidget", "scrollAreaWidgetContents", Pos, 20, 750, 146, 23, nullptr},
    {"label_15", "QLabel", "layoutWidget", Item, 0, 0, 0, 0, "间隔："},
    {"spinBox_interval", "QSpinBox", "layoutWidget", Item, 1, 0, 0, 0, nullptr},
    {"label_16", "QLabel", "layoutWidget", Item, 2, 0, 0, 0, "ms"},
    {"label_6", "QLabel", "groupBox_10", Pos, 110, 20, 72, 15, "字符串"},
    {"label_7", "QLabel", "groupBox_10", Pos, 250, 20, 31, 16, "HEX"},
    {"label_12", "QLabel", "groupBox_10", Pos, 280, 20, 31, 16, "发送"},
    {"groupBox_11", "QGroupBox", "tab_serialhelp", Pos, 20, 460, 621, 91, "自动计算校验位"},
    {"pushButton_cmdsend", "QPushButton", "groupBox_11", Pos, 220, 60, 111, 28, "发送"},
    {"layoutWidget1", "QWidget", "groupBox_11", Pos, 10, 20, 601, 23, nullptr},
    {"label_17", "QLabel", "layoutWidget1", Item, 0, 0, 0, 0, "cmd1:"},
    {"lineEdit_cmd1", "QLineEdit", "layoutWidget1", Item, 1, 0, 0, 0, nullptr},
    {"label_18", "QLabel", "layoutWidget1", Item, 2, 0, 0, 0, "cmd2:"},
    {"lineEdit_cmd2", "QLineEdit", "layoutWidget1", Item, 3, 0, 0, 0, nullptr},
    {"label_19", "QLabel", "layoutWidget1", Item, 4, 0, 0, 0, "D1:"},
    {"lineEdit_data1", "QLineEdit", "layoutWidget1", Item, 5, 0, 0, 0, nullptr},
    {"label_20", "QLabel", "layoutWidget1", Item, 6, 0, 0, 0, "D2:"},
    {"lineEdit_data2", "QLineEdit", "layoutWidget1", Item, 7, 0, 0, 0, nullptr},
    {"tab_softwareupgrade", "QWidget", "tabWidget", Free, 0, 0, 0, 0, "云台软件升级"},
    {"comboBox_updatebaud", "QComboBox", "tab_softwareupgrade", Pos, 200, 40, 87, 22, nullptr},
    {"label_21", "QLabel", "tab_softwareupgrade", Pos, 71, 39, 121, 31, "软件升级波特率："},
    {"lineEdit_updatepath", "QLineEdit", "tab_softwareupgrade", Pos, 110, 100, 371, 31, nullptr},
    {"label_22", "QLabel", "tab_softwareupgrade", Pos, 30, 110, 72, 15, "文件路径："},
    {"pushButton_choosefile", "QPushButton", "tab_softwareupgrade", Pos, 490, 100, 61, 28, "..."},
    {"pushButton_readyupate", "QPushButton", "tab_softwareupgrade", Pos, 70, 170, 93, 28,
     "启动更新"},
    {"pushButton_conyt", "QPushButton", "tab_softwareupgrade", Pos, 210, 170, 93, 28, "连接云台"},
    {"pushButton_startupdate", "QPushButton", "tab_softwareupgrade", Pos, 350, 170, 93, 28,
     "开始升级"},
    {"label_23", "QLabel", "tab_softwareupgrade", Pos, 30, 250, 72, 15, "更新进度："},
    {"progressBar", "QProgressBar", "tab_softwareupgrade", Pos, 120, 242, 471, 31, nullptr},
    {"groupBox_12", "QGroupBox", "tab_softwareupgrade", Pos, 40, 310, 471, 91, "文件状态"},
    {"label_24", "QLabel", "groupBox_12", Pos, 30, 40, 72, 15, "需更新："},
    {"lineEdit_updatebytes", "QLineEdit", "groupBox_12", Pos, 110, 30, 113, 31, nullptr},
    {"label_25", "QLabel", "groupBox_12", Pos, 240, 40, 72, 15, "已更新："},
    {"lineEdit_updatedbytes", "QLineEdit", "groupBox_12", Pos, 320, 30, 113, 31, nullptr},
    {"groupBox_2", "QGroupBox", "centralWidget", Pos, 0, 210, 181, 101, "预设点[0～2047]"},
    {"pushButton_preset_set", "QPushButton", "groupBox_2", Pos, 100, 20, 71, 28, "设置"},
    {"spinBox_preset", "QSpinBox", "groupBox_2", Pos, 10, 21, 81, 31, nullptr},
    {"pushButton_presetCall", "QPushButton", "groupBox_2", Pos, 20, 60, 71, 28, "调用"},
    {"pushButton_presetdel", "QPushButton", "groupBox_2", Pos, 100, 60, 71, 28, "删除"},
    {"groupBox_3", "QGroupBox", "centralWidget", Pos, 10, 320, 171, 171, "位置"},
    {"lineEdit_tiltset", "QLineEdit", "groupBox_3", Pos, 100, 50, 61, 21, nullptr},
    {"pushButton_hvset", "QPushButton", "groupBox_3", Pos, 100, 130, 61, 28, "设置"},
    {"pushButton_vhquery", "QPushButton", "groupBox_3", Pos, 10, 130, 61, 28, "查询"},
    {"lineEdit_tiltret", "QLineEdit", "groupBox_3", Pos, 10, 50, 61, 21, nullptr},
    {"lineEdit_panset", "QLineEdit", "groupBox_3", Pos, 100, 100, 61, 21, nullptr},
    {"lineEdit_panret", "QLineEdit", "groupBox_3", Pos, 10, 100, 61, 21, nullptr},
    {"radioButton_fuyang", "QRadioButton", "groupBox_3", Pos, 0, 30, 161, 19, "俯仰位置[-90～90]"},
    {"radioButton_shuiping", "QRadioButton", "groupBox_3", Pos, 0, 80, 151, 19, "水平位置[0～360]"},
    {"groupBox_4", "QGroupBox", "centralWidget", Pos, 190, 0, 251, 81, "串口协议"},
    {"label_8", "QLabel", "groupBox_4", Pos, 13, 21, 75, 16, "地址选择："},
    {"label_9", "QLabel", "groupBox_4", Pos, 13, 50, 75, 16, "协议选择："},
    {"comboBox_protocol", "QComboBox", "groupBox_4", Pos, 100, 50, 111, 21, nullptr},
    {"spinBox_address", "QSpinBox", "groupBox_4", Pos, 100, 21, 111, 21, nullptr},
    {"groupBox_5", "QGroupBox", "centralWidget", Pos, 190, 90, 251, 231, "云台控制[速度1～64]"},
    {"spinBox_hspeed", "QSpinBox", "groupBox_5", Pos, 80, 30, 61, 22, nullptr},
    {"label_10", "QLabel", "groupBox_5", Pos, 10, 30, 72, 15, "水平速度"},
    {"spinBox_vspeed", "QSpinBox", "groupBox_5", Pos, 80, 60, 61, 22, nullptr},
    {"label_11", "QLabel", "groupBox_5", Pos, 10, 60, 72, 15, "俯仰速度"},
    {"pushButton_con0", "QPushButton", "groupBox_5", Pos, 80, 113, 81, 31, "上"},
    {"pushButton_con5", "QPushButton", "groupBox_5", Pos, 170, 93, 61, 28, "右上"},
    {"pushButton_con4", "QPushButton", "groupBox_5", Pos, 10, 93, 61, 28, "左上"},
    {"pushButton_con3", "QPushButton", "groupBox_5", Pos, 160, 140, 81, 31, "右"},
    {"pushButton_con2", "QPushButton", "groupBox_5", Pos, 0, 140, 81, 31, "左"},
    {"pushButton_con6", "QPushButton", "groupBox_5", Pos, 10, 193, 61, 28, "左下"},
    {"pushButton_con1", "QPushButton", "groupBox_5", Pos, 80, 170, 81, 31, "下"},
    {"pushButton_con7", "QPushButton", "groupBox_5", Pos, 170, 193, 61, 28, "右下"},
    {"groupBox_6", "QGroupBox", "centralWidget", Pos, 200, 330, 201, 141, "摄像机控制"},
    {"pushButton_cam0", "QPushButton", "groupBox_6", Pos, 10, 20, 71, 28, "变倍-"},
    {"pushButton_cam2", "QPushButton", "groupBox_6", Pos, 10, 60, 71, 28, "聚焦近"},
    {"pushButton_cam1", "QPushButton", "groupBox_6", Pos, 110, 20, 71, 28, "变倍+"},
    {"pushButton_cam3", "QPushButton", "groupBox_6", Pos, 110, 60, 71, 28, "聚焦远"},
    {"pushButton_cam4", "QPushButton", "groupBox_6", Pos, 10, 100, 71, 28, "光圈开"},
    {"pushButton_cam5", "QPushButton", "groupBox_6", Pos, 110, 100, 71, 28, "光圈关"},
    {"groupBox_7", "QGroupBox", "centralWidget", Pos, 190, 480, 191, 111, "#辅助控制"},
    {"radioButton_ass01", "QRadioButton", "groupBox_7", Pos, 30, 20, 115, 19, "护罩加热控制"},
    {"radioButton_ass02", "QRadioButton", "groupBox_7", Pos, 30, 50, 115, 19, "雨刷控制"},
    {"pushButton_assconclose", "QPushButton", "groupBox_7", Pos, 110, 80, 61, 28, "关闭"},
    {"pushButton_assconopen", "QPushButton", "groupBox_7", Pos, 20, 80, 61, 28, "打开"},
    {"groupBox_8", "QGroupBox", "centralWidget", Pos, 0, 500, 181, 101, "辅助开关"},
    {"spinBox_assist", "QSpinBox", "groupBox_8", Pos, 10, 20, 81, 31, nullptr},
    {"pushButton_assistopen", "QPushButton", "groupBox_8", Pos, 20, 60, 71, 28, "辅助开"},
    {"pushButton_assistclose", "QPushButton", "groupBox_8", Pos, 100, 60, 71, 28, "辅助关"},
    {"menuBar", "QMenuBar", "MainWindow", Pos, 0, 0, 1106, 26, nullptr},
    {"mainToolBar", "QToolBar", "MainWindow", Free, 0, 0, 0, 0, nullptr},
    {"statusBar", "QStatusBar", "MainWindow", Free, 0, 0, 0, 0, nullptr},
};

// A Row in QString form, so the checks compare QStrings; send-grid cells, which have no Row, are
// built straight into this type by sendCell.
struct Expected
{
    QString name;
    QString kind;
    QString parent;
    Place place;
    int a, b, c, d;
    // A null QString when the form sets no caption; it compares equal to the empty text that
    // captionOf returns for such widgets.
    QString caption;
};

Expected fromRow(const Row &row)
{
    // UTF-8 decoding keeps the non-ASCII captions intact; a null caption pointer becomes a null
    // QString rather than being decoded.
    return {QString::fromUtf8(row.name),
            QString::fromUtf8(row.kind),
            QString::fromUtf8(row.parent),
            row.place,
            row.a,
            row.b,
            row.c,
            row.d,
            row.caption ? QString::fromUtf8(row.caption) : QString()};
}

// A send-grid cell follows from its name: line n-1, column 1, 2 or 3 by kind; the button shows
// n without its leading zero and the check box no text.
Expected sendCell(const QString &name)
{
    // The last two characters are the cell number, e.g. "pushButton_send05" gives "05", so n is 5,
    // the row is 4 and the caption is "5".
    const int n = name.right(2).toInt();
    const QString parent = QStringLiteral("gridLayoutWidget");
    if (name.startsWith(QLatin1String("lineEdit")))
        return {name, QStringLiteral("QLineEdit"), parent, Cell, n - 1, 1, 1, 1, QString()};
    if (name.startsWith(QLatin1String("checkBox")))
        return {name, QStringLiteral("QCheckBox"), parent, Cell, n - 1, 2, 1, 1, QString()};
    // Any name not starting with lineEdit or checkBox lands here; sendCells holds only those two
    // kinds and pushButton names.
    return {name, QStringLiteral("QPushButton"), parent, Cell, n - 1, 3, 1, 1, QString::number(n)};
}

// All 170 widgets in creation order.
const QVector<Expected> &expectedWidgets()
{
    // A function-local static is built once, on first call, and every test after that shares it.
    // The append order of head rows, then send cells, then tail rows has to match creation order,
    // because creationOrder compares the lists index by index.
    static const QVector<Expected> all = [] {
        QVector<Expected> list;
        for (const Row &row : headRows)
            list.append(fromRow(row));
        // QString::fromLatin1 is enough here because the send-cell names are plain ASCII.
        for (const char *cell : sendCells)
            list.append(sendCell(QString::fromLatin1(cell)));
        for (const Row &row : tailRows)
            list.append(fromRow(row));
        return list;
    }();
    return all;
}

// The toolkit's own widgets that it puts between a tab page or the scrolled contents and the
// form widget that holds them.
bool isHandOff(const QObject *object)
{
    // These are the names Qt gives the stacked widget inside a QTabWidget and the viewport of a
    // QAbstractScrollArea; the tables skip them when naming a parent.
    return object->objectName() == QLatin1String("qt_tabwidget_stackedwidget") ||
           object->objectName() == QLatin1String("qt_scrollarea_viewport");
}

// Walks up past hand-off widgets. For example, tab_serialhelp sits in the tab widget's internal
// stack, so its result is tabWidget. It returns nullptr only when the chain runs out above the
// object.
QObject *formParent(const QObject *object)
{
    QObject *parent = object->parent();
    while (parent && isHandOff(parent))
        parent = parent->parent();
    return parent;
}

// True for the objects the form made, false for the parts that composite widgets build
// themselves (spin box editors, tab bar scroll buttons, tool bar extension button, ...).
bool isFormObject(const QObject *object, const QObject *window)
{
    // Unnamed objects and objects named with the qt_ prefix are the toolkit's own parts and are
    // never counted as form objects.
    if (object->objectName().isEmpty() || object->objectName().startsWith(QLatin1String("qt_")))
        return false;
    const QObject *parent = formParent(object);
    // Recursion up the form-parent chain: an object counts only if every ancestor up to the window
    // also passes the name test. The window itself ends the recursion before its own name is
    // tested, and a null parent ends it with false.
    return parent == window || (parent && isFormObject(parent, window));
}

// The caption is the text the widget shows for itself. Group boxes are tried first, then labels,
// then any QAbstractButton (push, radio and check buttons), then line edits.
QString captionOf(const QWidget *widget)
{
    if (auto *box = qobject_cast<const QGroupBox *>(widget))
        return box->title();
    if (auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (auto *edit = qobject_cast<const QLineEdit *>(widget))
        return edit->text();
    // A tab page has no caption of its own; its caption is the label of its tab, found through the
    // tab widget that formParent reaches past the internal stack.
    if (auto *tabs = qobject_cast<QTabWidget *>(formParent(widget)))
        return tabs->tabText(tabs->indexOf(const_cast<QWidget *>(widget)));
    return QString();
}

// The form's own widgets in the order of the focus chain, starting after the window.
QStringList focusChainNames(QWidget *window)
{
    QStringList names;
    // Qt keeps the focus chain as a ring through the window, so the walk stops when it gets back
    // to the window. Toolkit parts met on the way are dropped by isFormObject.
    for (QWidget *w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain()) {
        if (isFormObject(w, window))
            names.append(w->objectName());
    }
    return names;
}

// The window plus its filled-in Ui_MainWindow. host is declared first, so it exists before the
// constructor body calls setupUi on it, and it is destroyed after ui.
struct Form
{
    QMainWindow host;
    Ui_MainWindow ui;
    Form() { ui.setupUi(&host); }
};

} // namespace

// QtTest runs the private slots in the order they are declared, each foo_data before foo. The
// shared form is built together with the test object and is only read. Tests that check buttons,
// show the window or rename the window build a Form or window of their own.
class TestForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void widget_data();
    void widget();
    void creationOrder();
    void kindCounts_data();
    void kindCounts();
    void layouts_data();
    void layouts();
    void sendGridTabOrder_data();
    void sendGridTabOrder();
    void windowFrameAndSettings();
    void startStates();
    void windowName_data();
    void windowName();
    void radioPairs_data();
    void radioPairs();
    void scrollContentsAndSendButtons();

private:
    Form form;
};

void TestForm::initTestCase()
{
    // Runs before every other test: 24 head rows, 60 send cells and 86 tail rows must make 170, so
    // a dropped or doubled table entry fails here first.
    QCOMPARE(expectedWidgets().size(), 170);
}

void TestForm::widget_data()
{
    QTest::addColumn<int>("index");
    const QVector<Expected> &all = expectedWidgets();
    for (int i = 0; i < all.size(); ++i)
        QTest::newRow(qPrintable(all[i].name)) << i;
}

void TestForm::widget()
{
    QFETCH(int, index);
    const Expected &e = expectedWidgets().at(index);

    // The search is recursive through the whole window; requiring exactly one match also checks
    // that the name is unique.
    const QList<QWidget *> found = form.host.findChildren<QWidget *>(e.name);
    QCOMPARE(found.size(), 1);
    QWidget *w = found.first();
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), e.kind);
    // The parent is compared through formParent, so a tab page reports tabWidget and the scrolled
    // contents report scrollArea, not the toolkit widgets between them.
    QWidget *parent = qobject_cast<QWidget *>(formParent(w));
    QVERIFY(parent);
    QCOMPARE(parent->objectName(), e.parent);
    QCOMPARE(captionOf(w), e.caption);

    switch (e.place) {
    case Free:
        break;
    case Pos:
        // A Pos widget must have exactly its form geometry, and its parent must either have no
        // layout or not manage it. Otherwise the layout, not the form, would decide where it sits.
        QCOMPARE(w->geometry(), QRect(e.a, e.b, e.c, e.d));
        QVERIFY(!w->parentWidget()->layout() || w->parentWidget()->layout()->indexOf(w) < 0);
        break;
    case Cell: {
        // The parent here is the form parent, e.g. groupBox for its labels, and its layout must be
        // a grid that holds this widget.
        auto *grid = qobject_cast<QGridLayout *>(parent->layout());
        QVERIFY(grid);
        const int at = grid->indexOf(w);
        QVERIFY(at >= 0);
        // Start values of -1 make any position that getItemPosition leaves unset show up as a
        // mismatch.
        int row = -1, column = -1, rowSpan = -1, columnSpan = -1;
        grid->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
        // QRect is used only to compare four ints at once: row, column, row span and column span
        // stand in the x, y, width and height slots.
        QCOMPARE(QRect(row, column, rowSpan, columnSpan), QRect(e.a, e.b, e.c, e.d));
        // An empty alignment means the cell fills its grid slot instead of being pinned to one
        // side.
        QCOMPARE(grid->itemAt(at)->alignment(), Qt::Alignment());
        break;
    }
    case Item: {
        // For Item rows, e.a is the position in the horizontal box. Each item must have zero
        // stretch and no alignment, so the box shares out the space by size hints alone.
        auto *box = qobject_cast<QHBoxLayout *>(parent->layout());
        QVERIFY(box);
        QCOMPARE(box->indexOf(w), e.a);
        QCOMPARE(box->stretch(e.a), 0);
        QCOMPARE(box->itemAt(e.a)->alignment(), Qt::Alignment());
        break;
    }
    }
}

void TestForm::creationOrder()
{
    QStringList expected;
    for (const Expected &e : expectedWidgets())
        expected.append(e.name);
    // The focus chain is taken as the creation order, since the form sets no other tab order; the
    // two name lists must match in both content and order.
    QCOMPARE(focusChainNames(&form.host), expected);
}

void TestForm::kindCounts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("count");
    // Counts of form-made objects by exact class name, layouts included. Zero rows confirm the
    // form makes no such object. QWidget's 7 are centralWidget, the two tab pages,
    // scrollAreaWidgetContents and the three holder widgets named layoutWidget, layoutWidget1 and
    // gridLayoutWidget.
    const std::pair<const char *, int> counts[] = {
        {"QPushButton", 51}, {"QLineEdit", 31},  {"QLabel", 23},     {"QCheckBox", 20},
        {"QGroupBox", 12},   {"QWidget", 7},     {"QComboBox", 7},   {"QRadioButton", 6},
        {"QSpinBox", 6},     {"QTabWidget", 1},  {"QTextEdit", 1},   {"QScrollArea", 1},
        {"QProgressBar", 1}, {"QMenuBar", 1},    {"QToolBar", 1},    {"QStatusBar", 1},
        {"QGridLayout", 2},  {"QHBoxLayout", 2}, {"QVBoxLayout", 0}, {"QFormLayout", 0},
        {"QButtonGroup", 0}, {"QAction", 0},     {"QMenu", 0},       {"QFrame", 0},
    };
    for (const auto &[kind, count] : counts)
        QTest::newRow(kind) << QString::fromLatin1(kind) << count;
}

void TestForm::kindCounts()
{
    QFETCH(QString, kind);
    QFETCH(int, count);
    int seen = 0;
    // The search takes every descendant QObject, layouts and toolkit parts included, so the
    // isFormObject filter is what keeps internal line edits and buttons out of the counts.
    const QList<QObject *> objects = form.host.findChildren<QObject *>();
    for (const QObject *object : objects) {
        if (isFormObject(object, &form.host) &&
            QString::fromLatin1(object->metaObject()->className()) == kind)
            ++seen;
    }
    QCOMPARE(seen, count);
}

void TestForm::layouts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("managed");
    QTest::addColumn<int>("margin");
    QTest::addColumn<int>("items");
    // 11 items: five labels, five combo boxes and the open-port button spanning two columns.
    QTest::newRow("gridLayout") << "gridLayout"
                                << "QGridLayout"
                                << "groupBox" << 11 << 11;
    // 60 items: twenty rows of line edit, check box and send button; its margin of 2 differs from
    // the 11 of the group box grid.
    QTest::newRow("gridLayout_2") << "gridLayout_2"
                                  << "QGridLayout"
                                  << "gridLayoutWidget" << 2 << 60;
    QTest::newRow("horizontalLayout") << "horizontalLayout"
                                      << "QHBoxLayout"
                                      << "layoutWidget" << 0 << 3;
    QTest::newRow("horizontalLayout_2") << "horizontalLayout_2"
                                        << "QHBoxLayout"
                                        << "layoutWidget1" << 0 << 8;
}

void TestForm::layouts()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, managed);
    QFETCH(int, margin);
    QFETCH(int, items);

    const QList<QLayout *> found = form.host.findChildren<QLayout *>(name);
    QCOMPARE(found.size(), 1);
    QLayout *layout = found.first();
    QCOMPARE(QString::fromLatin1(layout->metaObject()->className()), kind);
    // The layout must be installed on the named widget, not merely owned by it:
    // parentWidget()->layout() has to return this very layout.
    QVERIFY(layout->parentWidget());
    QCOMPARE(layout->parentWidget()->objectName(), managed);
    QCOMPARE(layout->parentWidget()->layout(), layout);
    QCOMPARE(layout->spacing(), 6);
    QCOMPARE(layout->contentsMargins(), QMargins(margin, margin, margin, margin));
    QCOMPARE(layout->count(), items);
    // Only widgets: no spacers or nested layouts.
    for (int i = 0; i < layout->count(); ++i)
        QVERIFY(layout->itemAt(i)->widget());
    // A grid has separate horizontal and vertical spacing, and both are checked in addition to the
    // general spacing of 6.
    if (auto *grid = qobject_cast<QGridLayout *>(layout)) {
        QCOMPARE(grid->horizontalSpacing(), 6);
        QCOMPARE(grid->verticalSpacing(), 6);
    }
}

void TestForm::sendGridTabOrder_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    // The chain enters the grid from its holder and leaves it for the cyclic-send button.
    QStringList chain{QStringLiteral("gridLayoutWidget")};
    for (const char *cell : sendCells)
        chain.append(QString::fromLatin1(cell));
    chain.append(QStringLiteral("pushButton_sendauto"));
    for (int i = 0; i + 1 < chain.size(); ++i)
        QTest::newRow(qPrintable(chain[i] + QLatin1String(" -> ") + chain[i + 1]))
            << chain[i] << chain[i + 1];
}

void TestForm::sendGridTabOrder()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    auto *fromWidget = form.host.findChild<QWidget *>(from);
    auto *toWidget = form.host.findChild<QWidget *>(to);
    QVERIFY(fromWidget && toWidget);
    // Both links are checked, so the chain is found consistent in both directions between each
    // pair.
    QCOMPARE(fromWidget->nextInFocusChain()->objectName(), to);
    QCOMPARE(toWidget->previousInFocusChain(), fromWidget);
    // Every cell is a Tab stop, so Tab really walks this chain.
    if (to != QLatin1String("pushButton_sendauto"))
        QVERIFY(toWidget->focusPolicy() & Qt::TabFocus);
}

void TestForm::windowFrameAndSettings()
{
    QMainWindow &host = form.host;
    const Ui_MainWindow &ui = form.ui;

    QCOMPARE(host.objectName(), QStringLiteral("MainWindow"));
    // 1106 is also the menu bar's width in its table row.
    QCOMPARE(host.size(), QSize(1106, 663));
    QCOMPARE(host.windowTitle(), QStringLiteral("MainWindow"));
    QCOMPARE(host.centralWidget(), ui.centralWidget);
    QCOMPARE(host.menuBar(), ui.menuBar);
    QCOMPARE(host.statusBar(), ui.statusBar);
    QCOMPARE(host.toolBarArea(ui.mainToolBar), Qt::TopToolBarArea);
    QVERIFY(!host.toolBarBreak(ui.mainToolBar));
    QVERIFY(ui.menuBar->actions().isEmpty());
    QVERIFY(ui.mainToolBar->actions().isEmpty());
    QVERIFY(ui.statusBar->currentMessage().isEmpty());
    // Exactly one tool bar exists, so mainToolBar is the only one in the window.
    QCOMPARE(host.findChildren<QToolBar *>().size(), 1);

    QCOMPARE(ui.tabWidget->count(), 2);
    QCOMPARE(ui.tabWidget->widget(0), ui.tab_serialhelp);
    QCOMPARE(ui.tabWidget->widget(1), ui.tab_softwareupgrade);
    QCOMPARE(ui.tabWidget->currentIndex(), 0);
    QVERIFY(!ui.tabWidget->autoFillBackground());

    QCOMPARE(ui.scrollArea->widget(), ui.scrollAreaWidgetContents);
    // With a resizable area, the scroll area sets the contents' width itself; the minimum height
    // of 800 then keeps them taller than the area, which is what makes them scroll.
    QVERIFY(ui.scrollArea->widgetResizable());
    QCOMPARE(ui.scrollAreaWidgetContents->minimumSize(), QSize(200, 800));

    QCOMPARE(ui.progressBar->value(), 24);
    QCOMPARE(ui.progressBar->minimum(), 0);
    QCOMPARE(ui.progressBar->maximum(), 100);

    // Only the twenty send buttons are size-capped.
    int capped = 0;
    // Any push button with a maximum size other than Qt's default must be one of the twenty
    // pushButton_sendNN cells and capped at 30 by 30; together with the count of 20, this means
    // every send button is capped and no other button is.
    for (QPushButton *button : host.findChildren<QPushButton *>()) {
        if (button->maximumSize() != QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)) {
            QVERIFY2(button->objectName().startsWith(QLatin1String("pushButton_send")) &&
                         button->objectName() != QLatin1String("pushButton_sendauto"),
                     qPrintable(button->objectName()));
            QCOMPARE(button->maximumSize(), QSize(30, 30));
            ++capped;
        }
    }
    QCOMPARE(capped, 20);

    // The pointers the form hands out are the widgets the tree holds under those names.
    QCOMPARE(host.findChild<QComboBox *>(QStringLiteral("comboBox_protocol")),
             ui.comboBox_protocol);
    QCOMPARE(host.findChild<QCheckBox *>(QStringLiteral("checkBox_send20")), ui.checkBox_send20);
    QCOMPARE(host.findChild<QLineEdit *>(QStringLiteral("lineEdit_send01")), ui.lineEdit_send01);
}

void TestForm::startStates()
{
    QMainWindow &host = form.host;
    // The form fills no combo box; each one starts with no items.
    for (QComboBox *combo : host.findChildren<QComboBox *>())
        QCOMPARE(combo->count(), 0);
    // Every spin box still has QSpinBox's default range of 0 to 99 and the value 0.
    for (QSpinBox *spin : host.findChildren<QSpinBox *>()) {
        QCOMPARE(spin->minimum(), 0);
        QCOMPARE(spin->maximum(), 99);
        QCOMPARE(spin->value(), 0);
    }
    for (QLineEdit *edit : host.findChildren<QLineEdit *>()) {
        QVERIFY(edit->text().isEmpty());
        QVERIFY(!edit->isReadOnly());
    }
    QVERIFY(form.ui.textEdit_inout->toPlainText().isEmpty());
    QVERIFY(!form.ui.textEdit_inout->isReadOnly());
    // This covers check boxes and radio buttons as well as push buttons, so no option starts
    // selected.
    for (QAbstractButton *button : host.findChildren<QAbstractButton *>())
        QVERIFY2(!button->isChecked(), qPrintable(button->objectName()));
    // Enabled state does not depend on visibility, so this check holds on the shared form even
    // though it is never shown.
    for (QWidget *widget : host.findChildren<QWidget *>())
        QVERIFY2(widget->isEnabled(), qPrintable(widget->objectName()));
}

void TestForm::windowName_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("after");
    QTest::newRow("unnamed window is named") << QString() << QStringLiteral("MainWindow");
    QTest::newRow("named window keeps its name")
        << QStringLiteral("console") << QStringLiteral("console");
}

void TestForm::windowName()
{
    QFETCH(QString, given);
    QFETCH(QString, after);
    // A separate window lets each row set its own name before setupUi runs, without touching the
    // shared form.
    QMainWindow host;
    host.setObjectName(given);
    Ui_MainWindow ui;
    ui.setupUi(&host);
    // setupUi names the window "MainWindow" only when it has no name yet; an existing name is
    // kept.
    QCOMPARE(host.objectName(), after);
    QCOMPARE(ui.centralWidget->parentWidget(), &host);
}

void TestForm::radioPairs_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("groupBox_9") << "radioButton_showhex"
                                << "radioButton_showbyte";
    QTest::newRow("groupBox_3") << "radioButton_fuyang"
                                << "radioButton_shuiping";
    QTest::newRow("groupBox_7") << "radioButton_ass01"
                                << "radioButton_ass02";
}

void TestForm::radioPairs()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    // A fresh form per row keeps the checked states set here out of the shared form and out of the
    // other rows.
    Form fresh;
    auto *a = fresh.host.findChild<QRadioButton *>(first);
    auto *b = fresh.host.findChild<QRadioButton *>(second);
    QVERIFY(a && b);
    QVERIFY(a->autoExclusive() && b->autoExclusive());

    // The lambda collects checked radio buttons from the whole window, so a one-name result also
    // shows that the other pairs stayed unchecked.
    const auto checkedNames = [&fresh] {
        QStringList names;
        for (QRadioButton *radio : fresh.host.findChildren<QRadioButton *>()) {
            if (radio->isChecked())
                names.append(radio->objectName());
        }
        return names;
    };
    QVERIFY(checkedNames().isEmpty());
    a->setChecked(true);
    QCOMPARE(checkedNames(), QStringList{first});
    // Because the buttons are auto-exclusive, checking b clears a.
    b->setChecked(true);
    QCOMPARE(checkedNames(), QStringList{second});
    // click() goes through the button's user path and must move the checked state back to a.
    a->click();
    QCOMPARE(checkedNames(), QStringList{first});
}

void TestForm::scrollContentsAndSendButtons()
{
    Form fresh;
    // Laying out the page as shown: the contents follow the area's width and keep their height.
    fresh.host.show();
    QCoreApplication::sendPostedEvents();
    const Ui_MainWindow &ui = fresh.ui;
    QCOMPARE(ui.scrollAreaWidgetContents->width(), ui.scrollArea->viewport()->width());
    QVERIFY(ui.scrollAreaWidgetContents->height() >= 800);
    // The viewport is smaller than the area's 391-pixel form height, so the 800-pixel-tall
    // contents do not fit and must scroll.
    QVERIFY(ui.scrollArea->viewport()->height() < 391);
    // Column 0 stays empty, so the lines start left of the check boxes and buttons.
    for (int row = 0; row < 20; ++row) {
        // sendCell puts lines in column 1, so no cell uses column 0.
        QCOMPARE(ui.gridLayout_2->itemAtPosition(row, 0), nullptr);
        QWidget *line = ui.gridLayout_2->itemAtPosition(row, 1)->widget();
        QWidget *check = ui.gridLayout_2->itemAtPosition(row, 2)->widget();
        QWidget *button = ui.gridLayout_2->itemAtPosition(row, 3)->widget();
        // right() is the last pixel inside a widget, so these strict comparisons mean the three
        // cells in a row never overlap and run left to right.
        QVERIFY(line->geometry().right() < check->geometry().left());
        QVERIFY(check->geometry().right() < button->geometry().left());
        QVERIFY(button->width() <= 30);
        QVERIFY(button->height() <= 30);
    }
    // The interval row and the cyclic-send button lie below the grid, out of view at first.
    QVERIFY(ui.pushButton_sendauto->geometry().top() > ui.gridLayoutWidget->geometry().bottom());
    QVERIFY(ui.pushButton_sendauto->geometry().top() > ui.scrollArea->viewport()->height());
}

// QTEST_MAIN creates a full application object, which these widget tests need.
QTEST_MAIN(TestForm)
#include "tst_form.moc"
