#include "mainwindow.h"

void MainWindow::read_from_com(QMap<QString, QString>, QStringList) {}
void MainWindow::showUpgradeResult(const QString &) {}
