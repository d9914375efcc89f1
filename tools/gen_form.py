#!/usr/bin/env python3
"""Writes console/mainwindow.ui from the tables below.

uic creates widgets in document order and Qt's default focus chain follows
creation order, so the order of the entries here is the window's tab order.

Usage: tools/gen_form.py [output]   (default: console/mainwindow.ui)
"""

import os
import sys
from xml.sax.saxutils import escape

# Caption property per class; tab pages use the "title" attribute instead.
CAPTION = {
    "QGroupBox": "title",
    "QLabel": "text",
    "QPushButton": "text",
    "QRadioButton": "text",
    "QCheckBox": "text",
    "QLineEdit": "text",
}


class W:
    """A widget: geometry or layout cell, caption, extra properties, children."""

    def __init__(self, cls, name, geom=None, caption=None, props=(), children=(),
                 layout=None, cell=None, tab_title=None):
        self.cls, self.name, self.geom, self.caption = cls, name, geom, caption
        self.props, self.children, self.layout = list(props), list(children), layout
        self.cell, self.tab_title = cell, tab_title


class L:
    """A layout with its items (widgets carrying their cell) and optional margins."""

    def __init__(self, cls, name, items, margins=None):
        self.cls, self.name, self.items, self.margins = cls, name, items, margins


def rect(x, y, w, h):
    return ("geometry", "rect", (x, y, w, h))


def size(w, h, which):
    return (which, "size", (w, h))


# The sixty cells of the send grid, in creation (and tab) order.
SEND_CELL_ORDER = """
lineEdit_send14 checkBox_send03 checkBox_send12 checkBox_send16 pushButton_send12
checkBox_send09 checkBox_send19 checkBox_send11 checkBox_send07 checkBox_send08
pushButton_send18 pushButton_send04 pushButton_send15 lineEdit_send15 checkBox_send20
lineEdit_send07 lineEdit_send19 lineEdit_send20 pushButton_send20 lineEdit_send13
lineEdit_send06 lineEdit_send05 checkBox_send18 lineEdit_send10 lineEdit_send18
lineEdit_send03 checkBox_send04 lineEdit_send09 pushButton_send19 pushButton_send16
pushButton_send17 lineEdit_send12 lineEdit_send08 checkBox_send05 checkBox_send17
lineEdit_send11 pushButton_send02 pushButton_send05 checkBox_send06 lineEdit_send16
pushButton_send09 checkBox_send14 checkBox_send13 pushButton_send13 pushButton_send08
checkBox_send10 pushButton_send10 lineEdit_send02 pushButton_send06 pushButton_send07
checkBox_send15 lineEdit_send04 checkBox_send02 pushButton_send14 checkBox_send01
lineEdit_send01 pushButton_send01 pushButton_send11 pushButton_send03 lineEdit_send17
""".split()


def send_cell(name):
    kind, number = name.split("_send")
    n = int(number)
    if kind == "lineEdit":
        return W("QLineEdit", name, cell=(n - 1, 1))
    if kind == "checkBox":
        return W("QCheckBox", name, cell=(n - 1, 2), caption="")
    return W("QPushButton", name, cell=(n - 1, 3), caption=str(n),
             props=[size(30, 30, "maximumSize")])


def row_items(widgets):
    for i, w in enumerate(widgets):
        w.cell = i
    return widgets


serial_settings = W("QGroupBox", "groupBox", rect(0, 0, 178, 207), "串口设置", layout=L(
    "QGridLayout", "gridLayout", [
        W("QLabel", "label", cell=(0, 0), caption="串口号："),
        W("QComboBox", "comboBox_portList", cell=(0, 1)),
        W("QLabel", "label_2", cell=(1, 0), caption="波特率："),
        W("QComboBox", "comboBox_baudList", cell=(1, 1)),
        W("QLabel", "label_3", cell=(2, 0), caption="校验位："),
        W("QComboBox", "comboBox_parityList", cell=(2, 1)),
        W("QLabel", "label_4", cell=(3, 0), caption="数据位："),
        W("QComboBox", "comboBox_dataBitsList", cell=(3, 1)),
        W("QLabel", "label_5", cell=(4, 0), caption="停止位："),
        W("QComboBox", "comboBox_stopBitsList", cell=(4, 1)),
        W("QPushButton", "pushButton_openPort", cell=(5, 0, 1, 2), caption="打开串口"),
    ]))

serial_help = W("QWidget", "tab_serialhelp", tab_title="串口助手", children=[
    W("QGroupBox", "groupBox_9", rect(360, 10, 281, 441), "接收/键盘发送缓冲区", children=[
        W("QTextEdit", "textEdit_inout", rect(10, 20, 261, 361)),
        W("QRadioButton", "radioButton_showhex", rect(10, 390, 115, 19), "十六进制显示"),
        W("QRadioButton", "radioButton_showbyte", rect(10, 410, 115, 19), "字符格式显示"),
        W("QPushButton", "pushButton_bufferclear", rect(160, 390, 81, 31), "清除"),
    ]),
    W("QGroupBox", "groupBox_10", rect(0, 10, 351, 441), "多字符串发送区", children=[
        W("QScrollArea", "scrollArea", rect(10, 40, 331, 391),
          props=[("widgetResizable", "bool", "true")], children=[
            W("QWidget", "scrollAreaWidgetContents", rect(0, 0, 308, 800),
              props=[size(200, 800, "minimumSize")], children=[
                W("QWidget", "gridLayoutWidget", rect(0, 0, 301, 719), layout=L(
                    "QGridLayout", "gridLayout_2", [send_cell(n) for n in SEND_CELL_ORDER],
                    margins=2)),
                W("QPushButton", "pushButton_sendauto", rect(180, 747, 131, 31), "自动循环发送"),
                W("QWidget", "layoutWidget", rect(20, 750, 146, 23), layout=L(
                    "QHBoxLayout", "horizontalLayout", row_items([
                        W("QLabel", "label_15", caption="间隔："),
                        W("QSpinBox", "spinBox_interval"),
                        W("QLabel", "label_16", caption="ms"),
                    ]), margins=0)),
            ]),
        ]),
        W("QLabel", "label_6", rect(110, 20, 72, 15), "字符串"),
        W("QLabel", "label_7", rect(250, 20, 31, 16), "HEX"),
        W("QLabel", "label_12", rect(280, 20, 31, 16), "发送"),
    ]),
    W("QGroupBox", "groupBox_11", rect(20, 460, 621, 91), "自动计算校验位", children=[
        W("QPushButton", "pushButton_cmdsend", rect(220, 60, 111, 28), "发送"),
        W("QWidget", "layoutWidget1", rect(10, 20, 601, 23), layout=L(
            "QHBoxLayout", "horizontalLayout_2", row_items([
                W("QLabel", "label_17", caption="cmd1:"),
                W("QLineEdit", "lineEdit_cmd1"),
                W("QLabel", "label_18", caption="cmd2:"),
                W("QLineEdit", "lineEdit_cmd2"),
                W("QLabel", "label_19", caption="D1:"),
                W("QLineEdit", "lineEdit_data1"),
                W("QLabel", "label_20", caption="D2:"),
                W("QLineEdit", "lineEdit_data2"),
            ]), margins=0)),
    ]),
])

software_upgrade = W("QWidget", "tab_softwareupgrade", tab_title="云台软件升级", children=[
    W("QComboBox", "comboBox_updatebaud", rect(200, 40, 87, 22)),
    W("QLabel", "label_21", rect(71, 39, 121, 31), "软件升级波特率："),
    W("QLineEdit", "lineEdit_updatepath", rect(110, 100, 371, 31)),
    W("QLabel", "label_22", rect(30, 110, 72, 15), "文件路径："),
    W("QPushButton", "pushButton_choosefile", rect(490, 100, 61, 28), "..."),
    W("QPushButton", "pushButton_readyupate", rect(70, 170, 93, 28), "启动更新"),
    W("QPushButton", "pushButton_conyt", rect(210, 170, 93, 28), "连接云台"),
    W("QPushButton", "pushButton_startupdate", rect(350, 170, 93, 28), "开始升级"),
    W("QLabel", "label_23", rect(30, 250, 72, 15), "更新进度："),
    W("QProgressBar", "progressBar", rect(120, 242, 471, 31),
      props=[("value", "number", "24")]),
    W("QGroupBox", "groupBox_12", rect(40, 310, 471, 91), "文件状态", children=[
        W("QLabel", "label_24", rect(30, 40, 72, 15), "需更新："),
        W("QLineEdit", "lineEdit_updatebytes", rect(110, 30, 113, 31)),
        W("QLabel", "label_25", rect(240, 40, 72, 15), "已更新："),
        W("QLineEdit", "lineEdit_updatedbytes", rect(320, 30, 113, 31), ""),
    ]),
])

central = W("QWidget", "centralWidget", children=[
    serial_settings,
    W("QTabWidget", "tabWidget", rect(450, 10, 651, 591),
      props=[("autoFillBackground", "bool", "false"), ("currentIndex", "number", "0")],
      children=[serial_help, software_upgrade]),
    W("QGroupBox", "groupBox_2", rect(0, 210, 181, 101), "预设点[0～2047]", children=[
        W("QPushButton", "pushButton_preset_set", rect(100, 20, 71, 28), "设置"),
        W("QSpinBox", "spinBox_preset", rect(10, 21, 81, 31)),
        W("QPushButton", "pushButton_presetCall", rect(20, 60, 71, 28), "调用"),
        W("QPushButton", "pushButton_presetdel", rect(100, 60, 71, 28), "删除"),
    ]),
    W("QGroupBox", "groupBox_3", rect(10, 320, 171, 171), "位置", children=[
        W("QLineEdit", "lineEdit_tiltset", rect(100, 50, 61, 21)),
        W("QPushButton", "pushButton_hvset", rect(100, 130, 61, 28), "设置"),
        W("QPushButton", "pushButton_vhquery", rect(10, 130, 61, 28), "查询"),
        W("QLineEdit", "lineEdit_tiltret", rect(10, 50, 61, 21)),
        W("QLineEdit", "lineEdit_panset", rect(100, 100, 61, 21)),
        W("QLineEdit", "lineEdit_panret", rect(10, 100, 61, 21)),
        W("QRadioButton", "radioButton_fuyang", rect(0, 30, 161, 19), "俯仰位置[-90～90]"),
        W("QRadioButton", "radioButton_shuiping", rect(0, 80, 151, 19), "水平位置[0～360]"),
    ]),
    W("QGroupBox", "groupBox_4", rect(190, 0, 251, 81), "串口协议", children=[
        W("QLabel", "label_8", rect(13, 21, 75, 16), "地址选择："),
        W("QLabel", "label_9", rect(13, 50, 75, 16), "协议选择："),
        W("QComboBox", "comboBox_protocol", rect(100, 50, 111, 21)),
        W("QSpinBox", "spinBox_address", rect(100, 21, 111, 21)),
    ]),
    W("QGroupBox", "groupBox_5", rect(190, 90, 251, 231), "云台控制[速度1～64]", children=[
        W("QSpinBox", "spinBox_hspeed", rect(80, 30, 61, 22)),
        W("QLabel", "label_10", rect(10, 30, 72, 15), "水平速度"),
        W("QSpinBox", "spinBox_vspeed", rect(80, 60, 61, 22)),
        W("QLabel", "label_11", rect(10, 60, 72, 15), "俯仰速度"),
        W("QPushButton", "pushButton_con0", rect(80, 113, 81, 31), "上"),
        W("QPushButton", "pushButton_con5", rect(170, 93, 61, 28), "右上"),
        W("QPushButton", "pushButton_con4", rect(10, 93, 61, 28), "左上"),
        W("QPushButton", "pushButton_con3", rect(160, 140, 81, 31), "右"),
        W("QPushButton", "pushButton_con2", rect(0, 140, 81, 31), "左"),
        W("QPushButton", "pushButton_con6", rect(10, 193, 61, 28), "左下"),
        W("QPushButton", "pushButton_con1", rect(80, 170, 81, 31), "下"),
        W("QPushButton", "pushButton_con7", rect(170, 193, 61, 28), "右下"),
    ]),
    W("QGroupBox", "groupBox_6", rect(200, 330, 201, 141), "摄像机控制", children=[
        W("QPushButton", "pushButton_cam0", rect(10, 20, 71, 28), "变倍-"),
        W("QPushButton", "pushButton_cam2", rect(10, 60, 71, 28), "聚焦近"),
        W("QPushButton", "pushButton_cam1", rect(110, 20, 71, 28), "变倍+"),
        W("QPushButton", "pushButton_cam3", rect(110, 60, 71, 28), "聚焦远"),
        W("QPushButton", "pushButton_cam4", rect(10, 100, 71, 28), "光圈开"),
        W("QPushButton", "pushButton_cam5", rect(110, 100, 71, 28), "光圈关"),
    ]),
    W("QGroupBox", "groupBox_7", rect(190, 480, 191, 111), "#辅助控制", children=[
        W("QRadioButton", "radioButton_ass01", rect(30, 20, 115, 19), "护罩加热控制"),
        W("QRadioButton", "radioButton_ass02", rect(30, 50, 115, 19), "雨刷控制"),
        W("QPushButton", "pushButton_assconclose", rect(110, 80, 61, 28), "关闭"),
        W("QPushButton", "pushButton_assconopen", rect(20, 80, 61, 28), "打开"),
    ]),
    W("QGroupBox", "groupBox_8", rect(0, 500, 181, 101), "辅助开关", children=[
        W("QSpinBox", "spinBox_assist", rect(10, 20, 81, 31)),
        W("QPushButton", "pushButton_assistopen", rect(20, 60, 71, 28), "辅助开"),
        W("QPushButton", "pushButton_assistclose", rect(100, 60, 71, 28), "辅助关"),
    ]),
])

window = W("QMainWindow", "MainWindow", rect(0, 0, 1106, 663),
           props=[("windowTitle", "string", "MainWindow")], children=[
    central,
    W("QMenuBar", "menuBar", rect(0, 0, 1106, 26)),
    W("QToolBar", "mainToolBar"),
    W("QStatusBar", "statusBar"),
])


def value_xml(kind, value):
    if kind == "rect":
        x, y, w, h = value
        return (f"<rect><x>{x}</x><y>{y}</y><width>{w}</width>"
                f"<height>{h}</height></rect>")
    if kind == "size":
        w, h = value
        return f"<size><width>{w}</width><height>{h}</height></size>"
    if kind == "string":
        return f"<string>{escape(value)}</string>" if value else "<string/>"
    if kind == "enum":
        return f"<enum>{value}</enum>"
    return f"<{kind}>{value}</{kind}>"


def emit_widget(w, out, indent):
    pad = " " * indent
    out.append(f'{pad}<widget class="{w.cls}" name="{w.name}">')
    inner = " " * (indent + 1)
    props = ([w.geom] if w.geom else []) + w.props
    if w.caption is not None:
        props.append((CAPTION[w.cls], "string", w.caption))
    for name, kind, value in props:
        out.append(f'{inner}<property name="{name}">{value_xml(kind, value)}</property>')
    if w.tab_title is not None:
        out.append(f'{inner}<attribute name="title">'
                   f'{value_xml("string", w.tab_title)}</attribute>')
    if w.cls == "QToolBar":
        out.append(f'{inner}<attribute name="toolBarArea"><enum>TopToolBarArea</enum></attribute>')
        out.append(f'{inner}<attribute name="toolBarBreak"><bool>false</bool></attribute>')
    if w.layout is not None:
        emit_layout(w.layout, out, indent + 1)
    for child in w.children:
        emit_widget(child, out, indent + 1)
    out.append(f"{pad}</widget>")


def emit_layout(layout, out, indent):
    pad = " " * indent
    inner = " " * (indent + 1)
    out.append(f'{pad}<layout class="{layout.cls}" name="{layout.name}">')
    if layout.margins is not None:
        for side in ("leftMargin", "topMargin", "rightMargin", "bottomMargin"):
            out.append(f'{inner}<property name="{side}"><number>{layout.margins}</number></property>')
    for item in layout.items:
        if isinstance(item.cell, tuple):
            row, col = item.cell[0], item.cell[1]
            span = ""
            if len(item.cell) == 4:
                span = f' rowspan="{item.cell[2]}" colspan="{item.cell[3]}"'
            out.append(f'{inner}<item row="{row}" column="{col}"{span}>')
        else:
            out.append(f"{inner}<item>")
        emit_widget(item, out, indent + 2)
        out.append(f"{inner}</item>")
    out.append(f"{pad}</layout>")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "console",
                                                                 "mainwindow.ui")
    out = ['<?xml version="1.0" encoding="UTF-8"?>', '<ui version="4.0">',
           " <class>MainWindow</class>"]
    emit_widget(window, out, 1)
    out += [' <layoutdefault spacing="6" margin="11"/>', " <resources/>", " <connections/>",
            "</ui>"]
    with open(target, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
