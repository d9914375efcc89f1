#include "mainwindow.h"

void MainWindow::on_pushButton_openPort_clicked() {}
void MainWindow::setPortSettingsEnabled(bool) {}
