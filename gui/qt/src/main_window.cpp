#include "marrowby_vi_gui/qt/main_window.hpp"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QGridLayout>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

namespace marrowby_vi_gui::qt {

MainWindow::MainWindow(ui::App& app, QWidget* parent) : QMainWindow(parent), app_(app), window_(app) {
  auto* central = new QWidget;
  central->setObjectName("root");
  auto* grid = new QGridLayout(central);
  grid->setContentsMargins(0, 0, 0, 0);
  root_host_ = new ElementHost;
  grid->addWidget(root_host_, 0, 0);
  setCentralWidget(central);

  // The layers above the root view float over it, placed by layout_layers().
  notifications_host_ = new ElementHost(central);
  notifications_host_->setObjectName("notifications-layer");
  overlay_ = new QWidget(central);
  overlay_->setObjectName("dialog-overlay");
  overlay_->setAttribute(Qt::WA_StyledBackground, true);
  auto* ov = new QVBoxLayout(overlay_);
  dialog_host_ = new ElementHost;
  dialog_host_->setObjectName("dialog-panel");
  dialog_host_->setAttribute(Qt::WA_StyledBackground, true);
  dialog_host_->setMinimumWidth(420);
  dialog_host_->setMaximumWidth(560);
  dialog_host_->layout()->setContentsMargins(16, 16, 16, 16);
  ov->addStretch();
  ov->addWidget(dialog_host_, 0, Qt::AlignHCenter);
  ov->addStretch();
  overlay_->hide();

  // Escape closes the open dialog.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, [this] { window_.close_dialog(); });

  // The app's links (already checked by the app) open in the system's browser.
  app_.set_link_opener([](const std::string& url) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
  });

  frame_sub_ = app_.on_frame([this] { render_now(); });
}

MainWindow::~MainWindow() {
  frame_sub_.reset();
  app_.set_link_opener({});
}

void MainWindow::render_now() {
  ++renders_;
  root_host_->render(window_.render_root());
  auto notes = window_.render_notifications();
  const bool has_notes = !notes.children.empty();
  notifications_host_->render(notes);
  notifications_host_->setVisible(has_notes);
  if (auto d = window_.render_dialog()) {
    dialog_host_->render(*d);
    overlay_->show();
    overlay_->raise();
  } else {
    overlay_->hide();
  }
  if (has_notes) notifications_host_->raise();
  layout_layers();
  Q_EMIT rendered();
}

void MainWindow::layout_layers() {
  auto* c = centralWidget();
  overlay_->setGeometry(c->rect());
  const int width = std::min(420, c->width() - 32);
  notifications_host_->setFixedWidth(std::max(width, 0));
  notifications_host_->adjustSize();
  const auto h = notifications_host_->sizeHint().height();
  notifications_host_->setGeometry(c->width() - width - 16, c->height() - h - 16, width, h);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  layout_layers();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!may_close()) {
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace marrowby_vi_gui::qt
