#include "mainwindow.h"

void MainWindow::on_pushButton_choosefile_clicked() {}
void MainWindow::on_pushButton_readyupate_clicked() {}
void MainWindow::on_pushButton_startupdate_clicked() {}
void MainWindow::on_pushButton_conyt_clicked() {}
