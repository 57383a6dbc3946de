#include "marrowby_vi_gui/qt/renderer.hpp"

#include "marrowby_vi_gui/qt/theme_qt.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QAction>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QTextBrowser>
#include <QUrl>

namespace marrowby_vi_gui::qt {
namespace {

using ui::Element;
using ui::Kind;

constexpr const char* kKindProperty = "mviKind";
constexpr const char* kScrollProperty = "mviScroll";
constexpr int kDefaultSpacing = 8;

// The handlers of the element a widget shows now; replaced on every render.
class Binding final : public QObject {
 public:
  explicit Binding(QObject* parent) : QObject(parent) { setObjectName("mvi-binding"); }
  std::function<void()> click;
  std::function<void(bool)> toggle;
  std::function<void(int)> select;
  std::optional<ui::Entity<ui::TextInputState>> input;
  std::string url;
};

Binding* binding_of(QObject* w) { return w->findChild<Binding*>("mvi-binding", Qt::FindDirectChildrenOnly); }

// Keeps a text input's focus flag in its model, so a recreated input gets the focus back.
class FocusTracker final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* obj, QEvent* ev) override {
    if (ev->type() == QEvent::FocusIn || ev->type() == QEvent::FocusOut) {
      const bool in = ev->type() == QEvent::FocusIn;
      if (auto* b = binding_of(obj); b && b->input) {
        auto input = *b->input;
        if (input.read().focused != in) {
          input.update([in](ui::TextInputState& s, ui::Context<ui::TextInputState>&) { s.focused = in; });
        }
      }
    }
    return false;
  }
};

int pixel_size(ui::TextSize s) {
  switch (s) {
    case ui::TextSize::Small: return 13;
    case ui::TextSize::Normal: return 15;
    case ui::TextSize::Large: return 18;
    case ui::TextSize::Title: return 22;
  }
  return 15;
}

const char* style_name(ui::ButtonStyle s) {
  switch (s) {
    case ui::ButtonStyle::Primary: return "primary";
    case ui::ButtonStyle::Secondary: return "secondary";
    case ui::ButtonStyle::Ghost: return "ghost";
    case ui::ButtonStyle::Danger: return "danger";
    case ui::ButtonStyle::Nav: return "nav";
  }
  return "secondary";
}

// Sets a property the stylesheet reads and re-polishes the widget when it changed.
void set_style_property(QWidget* w, const char* name, const QVariant& value) {
  if (w->property(name) == value) return;
  w->setProperty(name, value);
  // A widget not yet polished picks the property up when it is first shown.
  if (!w->testAttribute(Qt::WA_WState_Polished)) return;
  w->style()->unpolish(w);
  w->style()->polish(w);
  // Another style may pad differently: the layout asks for the new size.
  w->updateGeometry();
}

QBoxLayout* child_layout(QWidget* w) {
  if (auto* sa = qobject_cast<QScrollArea*>(w)) return static_cast<QBoxLayout*>(sa->widget()->layout());
  return static_cast<QBoxLayout*>(w->layout());
}

// Drawn icons, kept with the application: pixmaps must not outlive it.
class IconCache final : public QObject {
 public:
  using QObject::QObject;
  QHash<QString, QPixmap> pixmaps;
};

QPixmap tinted_icon(const std::string& path, int size, const QColor& color, qreal dpr) {
  auto* cache = qApp->findChild<IconCache*>("mvi-icon-cache", Qt::FindDirectChildrenOnly);
  if (!cache) {
    cache = new IconCache(qApp);
    cache->setObjectName("mvi-icon-cache");
  }
  auto key = QString("%1|%2|%3|%4").arg(QString::fromStdString(path)).arg(size).arg(color.rgba()).arg(dpr);
  auto it = cache->pixmaps.find(key);
  if (it != cache->pixmaps.end()) return *it;
  auto pm = ElementHost::assets().icon(path, size, color, dpr);
  cache->pixmaps.insert(key, pm);
  return pm;
}

// Icons take the theme's text colour (a stylesheet colour is not in the widget's palette).
QColor icon_color(const QWidget* w) {
  if (auto* t = applied_theme()) {
    QColor c = theme_color(t->foreground);
    if (c.isValid()) return c;
  }
  return w->palette().color(QPalette::WindowText);
}

void apply_font(QWidget* w, const Element& e) {
  QFont f = w->font();
  bool changed = false;
  if (f.pixelSize() != pixel_size(e.size)) {
    f.setPixelSize(pixel_size(e.size));
    changed = true;
  }
  if (f.weight() != static_cast<QFont::Weight>(e.weight)) {
    f.setWeight(static_cast<QFont::Weight>(e.weight));
    changed = true;
  }
  if (changed) w->setFont(f);
}

void open_if_https(const std::string& url) {
  QUrl u(QString::fromStdString(url), QUrl::StrictMode);
  // Only absolute https addresses are handed to the system.
  if (u.isValid() && u.scheme() == "https" && !u.host().isEmpty()) QDesktopServices::openUrl(u);
}

}  // namespace

std::optional<ui::Kind> rendered_kind(const QWidget* w) {
  auto v = w->property(kKindProperty);
  if (!v.isValid()) return std::nullopt;
  return static_cast<Kind>(v.toInt());
}

const AssetSource& ElementHost::assets() {
  static AssetSource source;
  return source;
}

ElementHost::ElementHost(QWidget* parent) : QWidget(parent) {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
}

void ElementHost::render(const Element& root) {
  focus_after_render_ = nullptr;
  QWidget* next = reconcile(root_, root);
  if (next != root_) {
    if (root_) {
      delete layout()->replaceWidget(root_, next);  // the old layout item is ours to free
      delete root_;
    } else {
      layout()->addWidget(next);
    }
    root_ = next;
  }
  if (focus_after_render_) focus_after_render_->setFocus(Qt::OtherFocusReason);
  focus_after_render_ = nullptr;
}

QWidget* ElementHost::reconcile(QWidget* existing, const Element& e) {
  if (existing) {
    auto kind = rendered_kind(existing);
    const bool same = kind && *kind == e.kind && existing->objectName().toStdString() == e.id &&
                      existing->property(kScrollProperty).toBool() == e.scroll;
    if (same) {
      update(existing, e);
      ++updated_;
      return existing;
    }
  }
  QWidget* w = create(e);
  ++created_;
  update(w, e);
  return w;
}

QWidget* ElementHost::create(const Element& e) {
  QWidget* w = nullptr;
  switch (e.kind) {
    case Kind::Column:
    case Kind::Row: {
      QWidget* inner = nullptr;
      if (e.scroll) {
        auto* sa = new QScrollArea;
        sa->setWidgetResizable(true);
        sa->setFrameShape(QFrame::NoFrame);
        sa->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        inner = new QWidget;
        sa->setWidget(inner);
        w = sa;
      } else {
        w = inner = new QWidget;
        // A plain widget paints a stylesheet background only when asked to.
        w->setAttribute(Qt::WA_StyledBackground, true);
      }
      QBoxLayout* lay = e.kind == Kind::Row ? static_cast<QBoxLayout*>(new QHBoxLayout(inner))
                                            : static_cast<QBoxLayout*>(new QVBoxLayout(inner));
      lay->setContentsMargins(0, 0, 0, 0);
      break;
    }
    case Kind::Group: {
      auto* g = new QGroupBox;
      auto* lay = new QVBoxLayout(g);
      lay->setContentsMargins(8, 8, 8, 8);
      w = g;
      break;
    }
    case Kind::Text: {
      auto* l = new QLabel;
      l->setTextFormat(Qt::PlainText);
      w = l;
      break;
    }
    case Kind::StatusDot: {
      auto* l = new QLabel;
      l->setFixedSize(10, 10);
      l->setProperty("dot", true);
      w = l;
      break;
    }
    case Kind::BusyLine: {
      w = new QWidget;
      auto* lay = new QHBoxLayout(w);
      lay->setContentsMargins(0, 0, 0, 0);
      auto* bar = new QProgressBar;
      bar->setRange(0, 0);
      bar->setTextVisible(false);
      bar->setFixedSize(48, 6);
      auto* l = new QLabel;
      l->setTextFormat(Qt::PlainText);
      lay->addWidget(bar);
      lay->addWidget(l, 1);
      break;
    }
    case Kind::Button:
    case Kind::Link: {
      auto* b = new QPushButton;
      b->setAutoDefault(false);
      if (e.kind == Kind::Link) b->setCursor(Qt::PointingHandCursor);
      QObject::connect(b, &QPushButton::clicked, b, [b] {
        // A selected entry shows the model's state, not the click's toggle.
        if (b->isCheckable()) b->setChecked(!b->isChecked());
        auto* bind = binding_of(b);
        if (!bind) return;
        if (bind->click) {
          auto f = bind->click;
          f();
        } else if (!bind->url.empty()) {
          open_if_https(bind->url);
        }
      });
      w = b;
      break;
    }
    case Kind::Switch: {
      auto* c = new QCheckBox;
      QObject::connect(c, &QCheckBox::clicked, c, [c](bool on) {
        if (auto* bind = binding_of(c); bind && bind->toggle) {
          auto f = bind->toggle;
          f(on);
        }
      });
      w = c;
      break;
    }
    case Kind::RadioGroup: {
      w = new QWidget;
      auto* lay = new QVBoxLayout(w);
      lay->setContentsMargins(0, 0, 0, 0);
      auto* group = new QButtonGroup(w);
      group->setObjectName("mvi-radio-group");
      QObject::connect(group, &QButtonGroup::idClicked, w, [w](int index) {
        if (auto* bind = binding_of(w); bind && bind->select) {
          auto f = bind->select;
          f(index);
        }
      });
      break;
    }
    case Kind::DropDown: {
      auto* c = new QComboBox;
      QObject::connect(c, &QComboBox::activated, c, [c](int index) {
        if (auto* bind = binding_of(c); bind && bind->select) {
          auto f = bind->select;
          f(index);
        }
      });
      w = c;
      break;
    }
    case Kind::TextInput: {
      auto* le = new QLineEdit;
      static FocusTracker* tracker = new FocusTracker;
      le->installEventFilter(tracker);
      QObject::connect(le, &QLineEdit::textEdited, le, [le](const QString& t) {
        auto* bind = binding_of(le);
        if (!bind || !bind->input) return;
        auto input = *bind->input;
        input.update([text = t.toStdString()](ui::TextInputState& s, ui::Context<ui::TextInputState>& cx) {
          s.text = text;
          cx.notify();
        });
      });
      // The show/hide toggle of a masked input; shown only while the input is masked.
      auto* reveal = le->addAction(QIcon(), QLineEdit::TrailingPosition);
      reveal->setObjectName("mvi-reveal");
      reveal->setVisible(false);
      QObject::connect(reveal, &QAction::triggered, le, [le] {
        auto* bind = binding_of(le);
        if (!bind || !bind->input) return;
        auto input = *bind->input;
        input.update([](ui::TextInputState& s, ui::Context<ui::TextInputState>& cx) {
          s.revealed = !s.revealed;
          cx.notify();
        });
      });
      w = le;
      break;
    }
    case Kind::ProgressBar: {
      auto* p = new QProgressBar;
      p->setRange(0, 1000);
      p->setTextVisible(false);
      p->setMinimumWidth(120);
      w = p;
      break;
    }
    case Kind::Markdown: {
      auto* tb = new QTextBrowser;
      tb->setOpenLinks(false);
      tb->setMinimumHeight(120);
      QObject::connect(tb, &QTextBrowser::anchorClicked, tb, [](const QUrl& u) { open_if_https(u.toString().toStdString()); });
      w = tb;
      break;
    }
    case Kind::Icon: {
      auto* l = new QLabel;
      w = l;
      break;
    }
    case Kind::Stretch: {
      w = new QWidget;
      break;
    }
  }
  w->setProperty(kKindProperty, static_cast<int>(e.kind));
  w->setProperty(kScrollProperty, e.scroll);
  w->setObjectName(QString::fromStdString(e.id));
  new Binding(w);
  return w;
}

void ElementHost::update(QWidget* w, const Element& e) {
  auto* bind = binding_of(w);
  bind->click = e.on_click;
  bind->toggle = e.on_toggle;
  bind->select = e.on_select;
  bind->input = e.input;
  bind->url = e.url;

  const QString text = QString::fromStdString(e.text);
  if (w->isEnabled() != e.enabled) w->setEnabled(e.enabled);
  const QString tip = QString::fromStdString(e.tooltip);
  if (w->toolTip() != tip) w->setToolTip(tip);
  if (e.width >= 0 && e.kind != Kind::Icon) {
    w->setFixedWidth(e.width);
  }
  if (e.height >= 0 && e.kind != Kind::Icon) w->setFixedHeight(e.height);

  switch (e.kind) {
    case Kind::Column:
    case Kind::Row:
    case Kind::Group: {
      if (auto* g = qobject_cast<QGroupBox*>(w); g && g->title() != text) g->setTitle(text);
      auto* lay = child_layout(w);
      lay->setSpacing(e.spacing >= 0 ? e.spacing : kDefaultSpacing);
      if (e.padding >= 0) lay->setContentsMargins(e.padding, e.padding, e.padding, e.padding);
      patch_children(w, e);
      break;
    }
    case Kind::Text: {
      auto* l = static_cast<QLabel*>(w);
      if (l->text() != text) l->setText(text);
      l->setWordWrap(e.wrap);
      l->setTextInteractionFlags(e.selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
      apply_font(l, e);
      set_style_property(l, "colorRole", QString::fromUtf8(ui::color_role_name(e.color).data()));
      break;
    }
    case Kind::StatusDot:
      set_style_property(w, "colorRole", QString::fromUtf8(ui::color_role_name(e.color).data()));
      break;
    case Kind::BusyLine: {
      auto* l = w->findChild<QLabel*>();
      if (l->text() != text) l->setText(text);
      set_style_property(l, "colorRole", QString::fromUtf8(ui::color_role_name(e.color).data()));
      break;
    }
    case Kind::Button:
    case Kind::Link: {
      auto* b = static_cast<QPushButton*>(w);
      if (b->text() != text) b->setText(text);
      set_style_property(b, "buttonStyle", e.kind == Kind::Link ? QString("link") : QString(style_name(e.style)));
      const bool checkable = e.style == ui::ButtonStyle::Nav;
      b->setCheckable(checkable);
      if (checkable) b->setChecked(e.selected);
      if (!e.icon.empty()) {
        QColor color = icon_color(b);
        b->setIcon(QIcon(tinted_icon(e.icon, 16, color, b->devicePixelRatioF())));
        b->setIconSize(QSize(16, 16));
      } else if (!b->icon().isNull()) {
        b->setIcon(QIcon());
      }
      break;
    }
    case Kind::Switch: {
      auto* c = static_cast<QCheckBox*>(w);
      if (c->text() != text) c->setText(text);
      if (c->isChecked() != e.selected) {
        QSignalBlocker block(c);
        c->setChecked(e.selected);
      }
      break;
    }
    case Kind::RadioGroup: {
      auto* group = w->findChild<QButtonGroup*>("mvi-radio-group");
      QStringList options;
      for (const auto& o : e.options) options << QString::fromStdString(o);
      if (w->property("mviOptions").toStringList() != options) {
        for (auto* b : group->buttons()) {
          group->removeButton(b);
          delete b;
        }
        for (int i = 0; i < options.size(); ++i) {
          auto* rb = new QRadioButton(options[i]);
          rb->setObjectName(QString::fromStdString(e.id) + "-" + QString::number(i));
          group->addButton(rb, i);
          w->layout()->addWidget(rb);
        }
        w->setProperty("mviOptions", options);
      }
      QSignalBlocker block(group);
      for (auto* b : group->buttons()) {
        const bool on = group->id(b) == e.selected_index;
        if (b->isChecked() != on) {
          // An exclusive group cannot be cleared directly.
          group->setExclusive(false);
          b->setChecked(on);
          group->setExclusive(true);
        }
      }
      break;
    }
    case Kind::DropDown: {
      auto* c = static_cast<QComboBox*>(w);
      QStringList options;
      for (const auto& o : e.options) options << QString::fromStdString(o);
      QStringList current;
      for (int i = 0; i < c->count(); ++i) current << c->itemText(i);
      QSignalBlocker block(c);
      if (current != options) {
        c->clear();
        c->addItems(options);
      }
      if (c->currentIndex() != e.selected_index) c->setCurrentIndex(e.selected_index);
      break;
    }
    case Kind::TextInput: {
      auto* le = static_cast<QLineEdit*>(w);
      if (e.input) {
        const auto& s = e.input->read();
        const QString t = QString::fromStdString(s.text);
        if (le->text() != t) le->setText(t);
        const QString ph = QString::fromStdString(s.placeholder);
        if (le->placeholderText() != ph) le->setPlaceholderText(ph);
        if (s.focused && !le->hasFocus()) focus_after_render_ = le;
        const auto mode = s.masked && !s.revealed ? QLineEdit::Password : QLineEdit::Normal;
        if (le->echoMode() != mode) le->setEchoMode(mode);
        if (auto* reveal = le->findChild<QAction*>("mvi-reveal")) {
          reveal->setVisible(s.masked);
          const QString tip = s.revealed ? "Hide" : "Show";
          if (s.masked) {
            if (reveal->toolTip() != tip) reveal->setToolTip(tip);
            reveal->setIcon(QIcon(tinted_icon(s.revealed ? "icons/eye-off.svg" : "icons/eye.svg", 16, icon_color(le),
                                              le->devicePixelRatioF())));
          }
        }
      }
      break;
    }
    case Kind::ProgressBar: {
      auto* p = static_cast<QProgressBar*>(w);
      int v = static_cast<int>(e.progress * 1000 + 0.5);
      if (p->value() != v) p->setValue(v);
      break;
    }
    case Kind::Markdown: {
      auto* tb = static_cast<QTextBrowser*>(w);
      if (tb->property("mviSource").toString() != text) {
        tb->document()->setMarkdown(text);
        tb->setProperty("mviSource", text);
      }
      break;
    }
    case Kind::Icon: {
      auto* l = static_cast<QLabel*>(w);
      int size = e.width > 0 ? e.width : 16;
      QColor color = icon_color(l);
      l->setPixmap(tinted_icon(e.icon, size, color, l->devicePixelRatioF()));
      l->setFixedSize(size, size);
      break;
    }
    case Kind::Stretch:
      break;
  }
}

void ElementHost::patch_children(QWidget* w, const Element& e) {
  auto* lay = child_layout(w);
  const bool row = e.kind == Kind::Row;
  int n = static_cast<int>(e.children.size());
  for (int i = 0; i < n; ++i) {
    const Element& c = e.children[i];
    QWidget* old = i < lay->count() ? lay->itemAt(i)->widget() : nullptr;
    QWidget* next = reconcile(old, c);
    if (next != old) {
      if (old) {
        delete lay->replaceWidget(old, next, Qt::FindDirectChildrenOnly);  // the old layout item
        delete old;
      } else {
        lay->addWidget(next);
      }
    }
    if (c.kind == Kind::Stretch) {
      next->setSizePolicy(row ? QSizePolicy::Expanding : QSizePolicy::Minimum,
                          row ? QSizePolicy::Minimum : QSizePolicy::Expanding);
    }
    lay->setStretch(i, c.fill || c.kind == Kind::Stretch ? 1 : 0);
  }
  while (lay->count() > n) {
    auto* item = lay->takeAt(n);
    delete item->widget();
    delete item;
  }
}

}  // namespace marrowby_vi_gui::qt
