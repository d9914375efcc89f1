#include "mainwindow.h"

void MainWindow::send_one_by_One() {}
void MainWindow::on_pushButton_send01_released() {}
void MainWindow::on_pushButton_send02_released() {}
void MainWindow::on_pushButton_send03_released() {}
void MainWindow::on_pushButton_send04_released() {}
void MainWindow::on_pushButton_send05_released() {}
void MainWindow::on_pushButton_send06_released() {}
void MainWindow::on_pushButton_send07_released() {}
void MainWindow::on_pushButton_send08_released() {}
void MainWindow::on_pushButton_send09_released() {}
void MainWindow::on_pushButton_send10_released() {}
void MainWindow::on_pushButton_send11_released() {}
void MainWindow::on_pushButton_send12_released() {}
void MainWindow::on_pushButton_send13_released() {}
void MainWindow::on_pushButton_send14_released() {}
void MainWindow::on_pushButton_send15_released() {}
void MainWindow::on_pushButton_send16_released() {}
void MainWindow::on_pushButton_send17_released() {}
void MainWindow::on_pushButton_send18_released() {}
void MainWindow::on_pushButton_send19_released() {}
void MainWindow::on_pushButton_send20_released() {}
void MainWindow::on_pushButton_sendauto_clicked() {}
void MainWindow::on_pushButton_bufferclear_clicked() {}
void MainWindow::on_pushButton_cmdsend_clicked() {}
void MainWindow::sendAssistantLine(int) {}
void MainWindow::stopCyclicSend() {}
