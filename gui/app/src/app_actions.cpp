/*
 * Makes the application's actions once and shares them between the menu and the windows given to
 * attach_to, so a menu click and a shortcut end in the same handler. The handlers are set
 * separately and looked up when an action is triggered; until one is set, its action does nothing.
 */
#include "marrowby_vi_gui/app_actions.hpp"

#include <QWidget>

namespace marrowby_vi_gui {

AppActions::AppActions(QObject* parent) : QObject(parent), menu_(std::make_unique<QMenu>(QStringLiteral("Marrowby VI"))) {
  menu_->setObjectName("app-menu");
  // The actions are children of this object, which deletes them; the menu and the windows only
  // refer to them.
  about_ = new QAction(QStringLiteral("About Marrowby Vehicle Interface"), this);
  about_->setObjectName("app_actions::About");
  about_->setMenuRole(QAction::AboutRole);
  open_settings_ = new QAction(QString::fromUtf8("Settings\u2026"), this);
  open_settings_->setObjectName("app_actions::OpenSettings");
  open_settings_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  open_settings_->setMenuRole(QAction::PreferencesRole);
  quit_ = new QAction(QStringLiteral("Quit"), this);
  quit_->setObjectName("app_actions::Quit");
  quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit_->setMenuRole(QAction::QuitRole);
  // Application-wide, so a shortcut is not tied to the one window that holds the action.
  for (auto* a : {about_, open_settings_, quit_}) a->setShortcutContext(Qt::ApplicationShortcut);

  menu_->addAction(about_);
  menu_->addSeparator();
  menu_->addAction(open_settings_);
  menu_->addSeparator();
  menu_->addAction(quit_);

  connect(about_, &QAction::triggered, this, [this] {
    if (about_handler_) about_handler_();
  });
  connect(open_settings_, &QAction::triggered, this, [this] {
    if (open_settings_handler_) open_settings_handler_();
  });
  connect(quit_, &QAction::triggered, this, [this] {
    if (quit_handler_) quit_handler_();
  });
}

AppActions::~AppActions() = default;

void AppActions::attach_to(QWidget* window) const { window->addActions({about_, open_settings_, quit_}); }

}  // namespace marrowby_vi_gui
