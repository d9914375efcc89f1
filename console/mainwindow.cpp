#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "serialportconn.h"

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui_MainWindow)
    , conn(nullptr)
    , sendTimer(nullptr)
{
    ui->setupUi(this);
}

MainWindow::~MainWindow()
{
    delete ui;
}
bool MainWindow::sendCommand(const QString &, bool)
{
    return false;
}
void MainWindow::showError(const QString &) {}
QString MainWindow::trySendCommand(const QString &, bool)
{
    return {};
}
void MainWindow::findPortWidgets() {}
void MainWindow::findControlWidgets() {}
void MainWindow::findAssistantWidgets() {}
void MainWindow::findUpgradeWidgets() {}
