/*
 * Turns a tree of elements into Qt widgets and patches those widgets on later renders.
 * ElementHost::render starts a RenderPass, whose reconcile keeps a widget while its kind, id and
 * scroll flag match and otherwise makes a new one; patch_children repeats this by position for the
 * children. The kKinds table gives a kind its create function, which connects signals once, and
 * its update function, which compares values and reports changes. Signal handlers find the current
 * callbacks in the widget's Binding, refilled on every render. Artwork passes through IconCache,
 * which prepare_artwork can fill ahead from another thread.
 */
#include "marrowby_vi_gui/qt/renderer.hpp"

#include "marrowby_vi_gui/qt/notes_viewer.hpp"
#include "marrowby_vi_gui/qt/shown_text.hpp"
#include "marrowby_vi_gui/qt/theme_qt.hpp"
#include "marrowby_vi_gui/ui/links.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHelpEvent>
#include <QHash>
#include <QLabel>
#include <QAction>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolTip>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <future>
#include <optional>
#include <vector>

namespace marrowby_vi_gui::qt {
namespace {

using ui::Element;
using ui::Kind;

// Dynamic properties that record what a widget was made for; reconcile compares them with the
// element to decide whether the widget can stay.
constexpr const char* kKindProperty = "mviKind";
constexpr const char* kScrollProperty = "mviScroll";
constexpr int kDefaultSpacing = 8;
constexpr int kButtonIconSize = 16;

// The element a widget shows now (its kind's handlers with it); replaced on every render.
class Binding final : public QObject {
 public:
  explicit Binding(QObject* parent) : QObject(parent) { setObjectName("mvi-binding"); }
  ui::Payload payload;
};

// Searches direct children only: the widgets inside a container have bindings of the same name,
// and a recursive search could return one of those.
Binding* binding_of(QObject* w) { return w->findChild<Binding*>("mvi-binding", Qt::FindDirectChildrenOnly); }

// Gives null when the widget has no binding or its payload holds another kind's fields, so callers
// test the result. The pointer leads into the payload and is good only until the next render
// replaces it.
template <class F>
const F* fields_of(QObject* w) {
  auto* b = binding_of(w);
  return b ? std::get_if<F>(&b->payload) : nullptr;
}

const ui::Entity<ui::TextInputState>* input_of(QObject* w) {
  auto* t = fields_of<ui::TextInputFields>(w);
  return t ? &t->input : nullptr;
}

// Keeps a text input's focus flag in its model, so a recreated input gets the focus back.
class FocusTracker final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* obj, QEvent* ev) override {
    if (ev->type() == QEvent::FocusIn || ev->type() == QEvent::FocusOut) {
      const bool in = ev->type() == QEvent::FocusIn;
      if (auto* t = input_of(obj)) {
        // A copy of the handle, which stays valid even if the update leads to a render that
        // replaces the payload t points into.
        auto input = *t;
        // When a render gives the focus back to an input whose flag is already set, this
        // comparison avoids a needless model update.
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
bool set_style_property(QWidget* w, const char* name, const QVariant& value) {
  if (w->property(name) == value) return false;
  w->setProperty(name, value);
  // A widget not yet polished picks the property up when it is first shown.
  if (!w->testAttribute(Qt::WA_WState_Polished)) return true;
  // A style does not look at its property selectors again when a dynamic property changes;
  // unpolish followed by polish makes it do so.
  w->style()->unpolish(w);
  w->style()->polish(w);
  // Another style may pad differently: the layout asks for the new size.
  w->updateGeometry();
  return true;
}

// For container kinds only. The casts rely on create_box and create_group installing a QBoxLayout,
// and for a scrolling box that layout sits on the inner widget, not on the scroll area.
QBoxLayout* child_layout(QWidget* w) {
  if (auto* sa = qobject_cast<QScrollArea*>(w)) return static_cast<QBoxLayout*>(sa->widget()->layout());
  return static_cast<QBoxLayout*>(w->layout());
}

// Drawn icons, kept with the application: pixmaps must not outlive it. Beside them, the icons
// and pictures being drawn ahead on a thread of their own (ElementHost::prepare_artwork).
class IconCache final : public QObject {
 public:
  using QObject::QObject;
  QHash<QString, QPixmap> pixmaps;
  // One drawing thread's images, and which of them a key names.
  struct Ahead {
    // Shared by all keys of one prepare_artwork call, so the images stay alive until the last of
    // those entries is taken.
    std::shared_future<std::vector<QImage>> drawn;
    std::size_t index = 0;
  };
  QHash<QString, Ahead> ahead;

  // Needs a living application object, since the cache is its child and is created on the first
  // call.
  static IconCache& of_app() {
    auto* cache = qApp->findChild<IconCache*>("mvi-icon-cache", Qt::FindDirectChildrenOnly);
    if (!cache) {
      cache = new IconCache(qApp);
      cache->setObjectName("mvi-icon-cache");
    }
    return *cache;
  }
  // The image drawn ahead under `key`, as a pixmap; none when nothing was.
  std::optional<QPixmap> take_ahead(const QString& key) {
    auto it = ahead.find(key);
    if (it == ahead.end()) return std::nullopt;
    // get() blocks until the whole batch is drawn, not just this image. The image is copied out
    // because other keys still refer to the same vector by index.
    QImage img = it->drawn.get()[it->index];
    // An image drawn ahead is handed out once. tinted_icon then keeps it in pixmaps, while a
    // picture asked for again goes back to the asset source.
    ahead.erase(it);
    return QPixmap::fromImage(std::move(img));
  }
};

// The key holds everything that affects the pixels, so a new theme colour or another pixel ratio
// misses the cache instead of showing a stale icon: size 16 at ratio 2 ends the key in "|2", at
// ratio 1 in "|1". prepare_artwork must build it from the same values, or the image drawn ahead is
// not found.
QString icon_key(const std::string& path, int size, const QColor& color, qreal dpr) {
  return QString("%1|%2|%3|%4").arg(QString::fromStdString(path)).arg(size).arg(color.rgba()).arg(dpr);
}

// The prefix keeps pictures apart from icons, as both share the ahead table.
QString picture_key(const std::string& path, QSize size, qreal dpr) {
  return QString("picture|%1|%2x%3|%4").arg(QString::fromStdString(path)).arg(size.width()).arg(size.height()).arg(dpr);
}

QPixmap tinted_icon(const std::string& path, int size, const QColor& color, qreal dpr) {
  auto& cache = IconCache::of_app();
  auto key = icon_key(path, size, color, dpr);
  auto it = cache.pixmaps.find(key);
  if (it != cache.pixmaps.end()) return *it;
  auto pm = cache.take_ahead(key);
  if (!pm) pm = ElementHost::assets().icon(path, size, color, dpr);
  cache.pixmaps.insert(key, *pm);
  return *pm;
}

QPixmap picture(const std::string& path, QSize size, qreal dpr) {
  if (auto pm = IconCache::of_app().take_ahead(picture_key(path, size, dpr))) return *pm;
  return ElementHost::assets().image(path, size, dpr);
}

// Icons take the theme's text colour (a stylesheet colour is not in the widget's palette).
QColor icon_color(const QWidget* w) {
  if (auto* t = applied_theme()) {
    QColor c = theme_color(t->foreground);
    if (c.isValid()) return c;
  }
  return w->palette().color(QPalette::WindowText);
}

void open_if_https(const std::string& url) {
  // Only absolute https addresses are handed to the system.
  if (!ui::is_safe_link(url)) return;
  // Strict mode rejects malformed text instead of repairing it. Scheme and host are tested on the
  // parsed QUrl because that is the object handed on; an address that fails is dropped silently.
  QUrl u(QString::fromStdString(url), QUrl::StrictMode);
  if (u.isValid() && u.scheme() == "https" && !u.host().isEmpty()) QDesktopServices::openUrl(u);
}

}  // namespace

// One render: the host's counters, the widget to focus afterwards, and whether the widget being
// updated changed (kinds report every value they set).
struct RenderPass {
  ElementHost& host;
  // Set while inputs are updated and applied by render once the whole tree is in place. If several
  // inputs claim the focus, the last one visited gets it.
  QWidget* focus_after = nullptr;
  // Speaks of one widget at a time: reconcile clears it on entry and restores the outer widget's
  // value on exit.
  bool changed = false;

  // The widget that shows `e`: `existing` updated, or a new one, which `place` puts where
  // `existing` was before its children are made, so each widget takes the stylesheet once
  // (a whole subtree given a parent takes it again, widget by widget).
  template <class Place>
  QWidget* reconcile(QWidget* existing, const Element& e, Place&& place);
  void patch_children(QWidget* w, const Element& e);
  // Marks the widget changed when `differs`; returns `differs`.
  bool mark(bool differs) {
    changed = changed || differs;
    return differs;
  }
};

namespace {

QString qstr(const std::string& s) { return QString::fromStdString(s); }
// fromUtf8 reads up to a null byte here, so the role's name must be null-terminated.
QString role_name(ui::ColorRole r) { return QString::fromUtf8(ui::color_role_name(r).data()); }

void apply_font(RenderPass& p, QWidget* w, const Element& e) {
  // Starting from the widget's own font keeps the family and the other traits that an element does
  // not set.
  QFont f = w->font();
  const bool size_differs = f.pixelSize() != pixel_size(e.size);
  const bool weight_differs = f.weight() != static_cast<QFont::Weight>(e.weight);
  if (!p.mark(size_differs || weight_differs)) return;
  f.setPixelSize(pixel_size(e.size));
  f.setWeight(static_cast<QFont::Weight>(e.weight));
  w->setFont(f);
}

void set_label_text(RenderPass& p, QLabel* l, const QString& t) {
  if (p.mark(l->text() != t)) l->setText(t);
}

// Sets a tinted icon on a button or label when the icon, its size or its colour changed.
template <class Set>
void set_icon_if_changed(RenderPass& p, QWidget* w, const std::string& path, int size, Set set) {
  // An empty path gives a null key, which compares equal to the empty string read from a widget
  // that never had an icon, so such a widget is left alone. A widget that had one gets a null
  // pixmap, which clears it.
  const QString key = path.empty() ? QString()
                                   : QString("%1|%2|%3").arg(qstr(path)).arg(size).arg(icon_color(w).rgba());
  if (!p.mark(w->property("mviIcon").toString() != key)) return;
  w->setProperty("mviIcon", key);
  set(path.empty() ? QPixmap() : tinted_icon(path, size, icon_color(w), w->devicePixelRatioF()));
}

// --- Each kind: how its widget is made and how an element updates it. ---

// A column that scrolls vertically only: its content is held to the viewport's width, so it
// never grows past it (a scroll bar across would never show).
class ColumnScroll final : public QScrollArea {
 protected:
  void resizeEvent(QResizeEvent* e) override {
    pin_width();
    QScrollArea::resizeEvent(e);
  }
  bool viewportEvent(QEvent* e) override {
    // The viewport also narrows when the vertical scroll bar appears, without the scroll area
    // itself changing its size.
    if (e->type() == QEvent::Resize) pin_width();
    return QScrollArea::viewportEvent(e);
  }

 private:
  void pin_width() {
    if (auto* inner = widget(); inner && inner->maximumWidth() != viewport()->width()) {
      inner->setMaximumWidth(viewport()->width());
    }
  }
};

QWidget* create_box(const Element& e) {
  QWidget* w = nullptr;
  QWidget* inner = nullptr;
  if (e.scroll) {
    auto* sa = new ColumnScroll;
    // Lets the area resize the inner widget to fill the viewport; otherwise the content would keep
    // its own size inside a larger area.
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
  // The layout belongs to the inner widget, where child_layout looks for it. Its direction is
  // fixed here, which holds because an element of another kind gets a new widget.
  QBoxLayout* lay = e.kind == Kind::Row ? static_cast<QBoxLayout*>(new QHBoxLayout(inner))
                                        : static_cast<QBoxLayout*>(new QVBoxLayout(inner));
  lay->setContentsMargins(0, 0, 0, 0);
  return w;
}

QWidget* create_group(const Element&) {
  auto* g = new QGroupBox;
  auto* lay = new QVBoxLayout(g);
  lay->setContentsMargins(8, 8, 8, 8);
  return g;
}

void update_container(RenderPass& p, QWidget* w, const Element& e) {
  if (auto* g = qobject_cast<QGroupBox*>(w)) {
    // Qt reads a single "&" in titles and button labels as the mark of a shortcut letter, so text
    // from elements passes through without_mnemonic first.
    const QString title = without_mnemonic(qstr(e.text));
    if (p.mark(g->title() != title)) g->setTitle(title);
  }
  auto* lay = child_layout(w);
  // A negative spacing stands for unset; 0 is a real value and puts the children edge to edge.
  const int spacing = e.spacing >= 0 ? e.spacing : kDefaultSpacing;
  if (p.mark(lay->spacing() != spacing)) lay->setSpacing(spacing);
  // A negative padding leaves the margins alone, which on a new widget are 0 for a box and 8 for a
  // group.
  if (e.padding >= 0) {
    const QMargins m(e.padding, e.padding, e.padding, e.padding);
    if (p.mark(lay->contentsMargins() != m)) lay->setContentsMargins(m);
  }
  // The children count for themselves.
  const bool changed = p.changed;
  p.patch_children(w, e);
  p.changed = changed;
}

// A text: a wrapping one takes the lines it needs; a one-line one, given less room than its
// text, draws it elided and shows the whole of it as its tooltip.
class TextLabel final : public QLabel {
 public:
  TextLabel() {
    setTextFormat(Qt::PlainText);
    setProperty("mviElides", true);
  }
  // A wrapping text asks for its one line (up to some 80 characters); QLabel's own guess halves
  // a short text's width, so it wrapped beside free room.
  QSize sizeHint() const override {
    if (!wordWrap() || text().isEmpty()) return QLabel::sizeHint();
    const QMargins m = contentsMargins();
    const int extra = m.left() + m.right() + 2 * margin();
    const QFontMetrics fm = fontMetrics();
    // No word-wrap flag is passed, so the text breaks only at its own line ends and the result is
    // the width of its longest line.
    const int line = fm.boundingRect(QRect(0, 0, 1 << 20, 1 << 20), Qt::TextExpandTabs, text()).width();
    // With an average character of 7 pixels the cap is 560: a line of 300 asks for 300, one of
    // 2000 for 560, each plus the margins. The height then follows from that width.
    const int w = std::min(line, fm.averageCharWidth() * 80) + extra;
    return {w, heightForWidth(w)};
  }
  // QLabel asks for the full width of a one-line text as its minimum, so a layout would not
  // squeeze it and nothing would be elided. Here the minimum drops to the width of the ellipsis,
  // or stays at the text's own width if that is smaller.
  QSize minimumSizeHint() const override {
    const QSize hint = QLabel::minimumSizeHint();
    if (wordWrap() || text().isEmpty()) return hint;
    const QMargins m = contentsMargins();
    const int least = fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) + m.left() + m.right() + 2 * margin();
    return {std::min(hint.width(), least), hint.height()};
  }
  // Worked out from the current width on each call, so painting and tooltip agree without a flag
  // that could go stale.
  bool elided() const { return !wordWrap() && width() < QLabel::sizeHint().width(); }

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (!elided()) {
      QLabel::paintEvent(e);
      return;
    }
    QPainter p(this);
    const QRect r = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
    // Drawing through the style keeps the palette's text colour and the look of a disabled label.
    style()->drawItemText(&p, r, static_cast<int>(alignment()), palette(), isEnabled(), shown, foregroundRole());
  }
  bool event(QEvent* e) override {
    // A tooltip set by the element wins: this branch needs an empty one, and other cases go on to
    // QLabel.
    if (e->type() == QEvent::ToolTip && toolTip().isEmpty() && elided()) {
      // Escaped: the text is shown as written, never read as markup.
      QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), "<p>" + text().toHtmlEscaped() + "</p>", this);
      return true;
    }
    return QLabel::event(e);
  }
};

QWidget* create_text(const Element&) { return new TextLabel; }

void update_text(RenderPass& p, QWidget* w, const Element& e) {
  auto* l = static_cast<QLabel*>(w);
  set_label_text(p, l, qstr(e.text));
  if (p.mark(l->wordWrap() != e.wrap)) l->setWordWrap(e.wrap);
  const auto flags = e.selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction;
  if (p.mark(l->textInteractionFlags() != flags)) l->setTextInteractionFlags(flags);
  apply_font(p, l, e);
  p.mark(set_style_property(l, "colorRole", role_name(e.color)));
}

QWidget* create_status_dot(const Element&) {
  auto* l = new QLabel;
  l->setFixedSize(10, 10);
  l->setProperty("dot", true);
  return l;
}

void update_status_dot(RenderPass& p, QWidget* w, const Element& e) {
  p.mark(set_style_property(w, "colorRole", role_name(e.color)));
}

QWidget* create_busy_line(const Element&) {
  auto* w = new QWidget;
  auto* lay = new QHBoxLayout(w);
  lay->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QProgressBar;
  // Equal limits of 0 put the bar in Qt's busy mode, which shows motion rather than a share done.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedSize(48, 6);
  auto* l = new TextLabel;
  lay->addWidget(bar);
  lay->addWidget(l, 1);
  return w;
}

void update_busy_line(RenderPass& p, QWidget* w, const Element& e) {
  // Finds the text label by type, which works because the row holds just one QLabel beside the
  // bar.
  auto* l = w->findChild<QLabel*>();
  set_label_text(p, l, qstr(e.text));
  p.mark(set_style_property(l, "colorRole", role_name(e.color)));
}

// A button whose label, given less room than it asks, is drawn elided (the whole of it in the
// tooltip): a version from a release record may be of any length.
class PushButton final : public QPushButton {
 public:
  PushButton() {
    // In a dialog, an auto-default button can be pressed by the Enter key; this turns that off.
    setAutoDefault(false);
    setProperty("mviElides", true);
    // It may give way below its size, down to its first letter.
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
  }
  QSize minimumSizeHint() const override {
    const QSize full = sizeHint();
    if (text().isEmpty()) return full;
    const QFontMetrics fm(font());
    const int label = fm.horizontalAdvance(text());
    const int least = fm.horizontalAdvance(text().left(1) + QStringLiteral("\u2026"));
    // Only the label's share shrinks; frame, padding and icon keep their room. With a full width
    // of 120, a label of 80 and a shortened label of 18, the minimum is 120 - 80 + 18 = 58. A
    // label narrower than its shortened form keeps the full width.
    return {full.width() - label + std::min(label, least), full.height()};
  }
  bool elided() const { return !text().isEmpty() && width() < sizeHint().width(); }

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (!elided()) {
      QPushButton::paintEvent(e);
      return;
    }
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    // The width that is missing comes off the label alone: a label of 80 in a button that asks for
    // 120 and gets 100 has 80 - 20 = 60 left. The result can fall below zero, hence the clamp on
    // the next line.
    const int room = fontMetrics().horizontalAdvance(text()) - (sizeHint().width() - width());
    // Only the style option gets the short text. text() keeps the whole label, on which the size
    // hints and the tooltip depend.
    opt.text = fontMetrics().elidedText(text(), Qt::ElideRight, std::max(room, 0));
    p.drawControl(QStyle::CE_PushButton, opt);
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::ToolTip && elided()) {
      // The label as written (its "&" are doubled against mnemonics); the tooltip beside it is
      // plain text, or already the escaped form of outside text that looked like markup.
      QString tip = QString(text()).replace(QLatin1String("&&"), QLatin1String("&")).toHtmlEscaped();
      const QString extra = toolTip();
      if (!extra.isEmpty()) tip += "<br>" + (Qt::mightBeRichText(extra) ? extra : extra.toHtmlEscaped());
      QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), "<p>" + tip + "</p>", this);
      return true;
    }
    return QPushButton::event(e);
  }
};

QPushButton* new_push_button() { return new PushButton; }

QWidget* create_button(const Element&) {
  auto* b = new_push_button();
  // Connected once, at creation. The handler looks up the fields at each click, so it runs the
  // callback of the latest render without being connected again.
  QObject::connect(b, &QPushButton::clicked, b, [b] {
    // A selected entry shows the model's state, not the click's toggle.
    if (b->isCheckable()) b->setChecked(!b->isChecked());
    if (auto* f = fields_of<ui::ButtonFields>(b); f && f->click) {
      // Calls a copy, because the callback may bring about a render that replaces the payload
      // holding the original while it still runs.
      auto click = f->click;
      click();
    }
  });
  return b;
}

void update_button(RenderPass& p, QWidget* w, const Element& e) {
  auto* b = static_cast<QPushButton*>(w);
  const QString label = without_mnemonic(qstr(e.text));
  if (p.mark(b->text() != label)) b->setText(label);
  p.mark(set_style_property(b, "buttonStyle", QString(style_name(e.style()))));
  // Only Nav buttons show a selected state. setCheckable has to come before setChecked, which does
  // nothing on a button that is not checkable.
  const bool checkable = e.style() == ui::ButtonStyle::Nav;
  if (p.mark(b->isCheckable() != checkable)) b->setCheckable(checkable);
  if (checkable && p.mark(b->isChecked() != e.selected)) b->setChecked(e.selected);
  set_icon_if_changed(p, b, e.icon(), kButtonIconSize, [b](const QPixmap& pm) {
    b->setIcon(pm.isNull() ? QIcon() : QIcon(pm));
    if (!pm.isNull()) b->setIconSize(QSize(kButtonIconSize, kButtonIconSize));
  });
}

QWidget* create_link(const Element&) {
  auto* b = new_push_button();
  b->setCursor(Qt::PointingHandCursor);
  QObject::connect(b, &QPushButton::clicked, b, [b] {
    auto* f = fields_of<ui::LinkFields>(b);
    if (!f) return;
    // A callback takes precedence; the url is opened only when the link has none.
    if (f->click) {
      auto click = f->click;
      click();
    } else {
      open_if_https(f->url);
    }
  });
  return b;
}

void update_link(RenderPass& p, QWidget* w, const Element& e) {
  auto* b = static_cast<QPushButton*>(w);
  const QString label = without_mnemonic(qstr(e.text));
  if (p.mark(b->text() != label)) b->setText(label);
  p.mark(set_style_property(b, "buttonStyle", QString("link")));
}

// A switch: a knob on a track, at the end it is switched to, so its state reads without colour
// (on: the knob at the right of a filled track; off: at the left of an outlined one). A ring
// shows the focus when it came by keyboard.
class SwitchBox final : public QCheckBox {
 public:
  static constexpr int kTrackWidth = 34, kTrackHeight = 20, kKnobInset = 3, kLabelGap = 8;
  // The focus ring: its width, and the gap that keeps it apart from a filled track.
  static constexpr int kRing = 2, kRingGap = 2, kMargin = kRing + kRingGap;

  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    // The label starts 8 pixels after the track, and the margin already supplies 4 of them, so 4
    // more are added. A label of 50 gives 8 + 34 + 4 + 50 = 96, and paintEvent starts it at 46,
    // which leaves exactly 50. Both places must change together.
    const int label = text().isEmpty() ? 0 : kLabelGap - kMargin + fm.horizontalAdvance(text());
    return {2 * kMargin + kTrackWidth + label, std::max(kTrackHeight + 2 * kMargin, fm.height())};
  }
  // Its label elides before the track gives way.
  QSize minimumSizeHint() const override { return {2 * kMargin + kTrackWidth, kTrackHeight + 2 * kMargin}; }

 protected:
  // The whole widget takes the click. QCheckBox would test the areas where the style places its
  // own indicator and label, which are not where this class paints them.
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
  void focusInEvent(QFocusEvent* e) override {
    const auto r = e->reason();
    // The window coming back (or a popup closing) keeps how the focus came.
    if (r != Qt::ActiveWindowFocusReason && r != Qt::PopupFocusReason) {
      // Focus from a mouse click or set by code does not count as keyboard focus and draws no
      // ring.
      keyboard_focus_ = r == Qt::TabFocusReason || r == Qt::BacktabFocusReason || r == Qt::ShortcutFocusReason;
    }
    QCheckBox::focusInEvent(e);
  }
  void focusOutEvent(QFocusEvent* e) override {
    // Skips the same two reasons as focusInEvent, so the flag survives a visit to another window
    // or a popup and the ring comes back as it was.
    if (e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason) keyboard_focus_ = false;
    QCheckBox::focusOutEvent(e);
  }
  void paintEvent(QPaintEvent*) override {
    const auto* t = applied_theme();
    // Picks a theme role by member pointer and falls back to the palette when no theme is applied
    // or the role's text gives no valid colour.
    auto colour = [&](const std::string marrowby_theme::ThemeConfig::*role, QPalette::ColorRole fallback) {
      QColor c = t ? theme_color(t->*role) : QColor();
      return c.isValid() ? c : palette().color(fallback);
    };
    using TC = marrowby_theme::ThemeConfig;
    const bool on = isChecked();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.5);
    // The half-pixel offset puts the 1-pixel outline on whole pixels, so it stays sharp under
    // antialiasing. The path runs from 4.5 to 37.5 across, and with its pen the track covers 4 to
    // 38, the full 34 pixels.
    const QRectF track(kMargin + 0.5, (height() - kTrackHeight) / 2.0 + 0.5, kTrackWidth - 1, kTrackHeight - 1);
    const qreal radius = track.height() / 2;
    if (hasFocus() && keyboard_focus_) {
      p.setPen(QPen(colour(&TC::ring, QPalette::Highlight), kRing));
      p.setBrush(Qt::NoBrush);
      // A pen is centred on its path, so the ring's path lies 2 + 1 = 3 pixels outside the track's
      // and its stroke covers the distance from 2 to 4.
      const qreal out = kRingGap + kRing / 2.0;
      p.drawRoundedRect(track.adjusted(-out, -out, out, out), radius + out, radius + out);
    }
    const QColor outline = colour(&TC::input, QPalette::Mid);
    if (on) {
      const QColor fill = colour(&TC::primary, QPalette::Highlight);
      p.setPen(QPen(fill, 1));
      p.setBrush(fill);
    } else {
      p.setPen(QPen(outline, 1));
      p.setBrush(colour(&TC::muted, QPalette::Button));
    }
    p.drawRoundedRect(track, radius, radius);
    const qreal knob = kTrackHeight - 2 * kKnobInset;
    // The knob is 20 - 6 = 14 wide and stays 3 pixels inside the track's outer edge. On, x is 37.5
    // - 3 + 0.5 - 14 = 21, so it ends at 35; off, x is 4.5 + 3 - 0.5 = 7.
    const qreal x = on ? track.right() - kKnobInset + 0.5 - knob : track.left() + kKnobInset - 0.5;
    p.setPen(Qt::NoPen);
    p.setBrush(on ? colour(&TC::primary_foreground, QPalette::BrightText) : outline);
    p.drawEllipse(QRectF(x, track.center().y() - knob / 2, knob, knob));
    if (!text().isEmpty()) {
      // A disabled label already takes the muted colour; keeping the half opacity as well would
      // fade it twice.
      p.setOpacity(1.0);
      p.setPen(isEnabled() ? colour(&TC::foreground, QPalette::WindowText)
                           : colour(&TC::muted_foreground, QPalette::PlaceholderText));
      const int left = 2 * kMargin + kTrackWidth + kLabelGap - kMargin;
      const QRect label(left, 0, width() - left, height());
      const bool fits = fontMetrics().horizontalAdvance(text()) <= label.width();
      p.drawText(label, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                 fits ? text() : fontMetrics().elidedText(text(), Qt::ElideRight, label.width()));
    }
  }

 private:
  bool keyboard_focus_ = false;
};

QWidget* create_switch(const Element&) {
  auto* c = new SwitchBox;
  // clicked is not emitted by setChecked, so a render that writes the model's state does not call
  // toggle.
  QObject::connect(c, &QCheckBox::clicked, c, [c](bool on) {
    if (auto* f = fields_of<ui::SwitchFields>(c); f && f->toggle) {
      auto toggle = f->toggle;
      toggle(on);
    }
  });
  return c;
}

void update_switch(RenderPass& p, QWidget* w, const Element& e) {
  auto* c = static_cast<QCheckBox*>(w);
  const QString label = without_mnemonic(qstr(e.text));
  if (p.mark(c->text() != label)) c->setText(label);
  if (p.mark(c->isChecked() != e.selected)) {
    QSignalBlocker block(c);
    c->setChecked(e.selected);
  }
}

void run_select(QObject* w, int index) {
  if (auto* f = fields_of<ui::ChoiceFields>(w); f && f->select) {
    auto select = f->select;
    select(index);
  }
}

QStringList option_list(const Element& e) {
  QStringList options;
  for (const auto& o : e.options()) options << qstr(o);
  return options;
}

QWidget* create_radio_group(const Element&) {
  auto* w = new QWidget;
  auto* lay = new QVBoxLayout(w);
  lay->setContentsMargins(0, 0, 0, 0);
  // Owned by the widget and found again by name in update_radio_group. The ids given to its
  // buttons are the option indexes, which is what idClicked passes on.
  auto* group = new QButtonGroup(w);
  group->setObjectName("mvi-radio-group");
  QObject::connect(group, &QButtonGroup::idClicked, w, [w](int index) { run_select(w, index); });
  return w;
}

void update_radio_group(RenderPass& p, QWidget* w, const Element& e) {
  auto* group = w->findChild<QButtonGroup*>("mvi-radio-group");
  const QStringList options = option_list(e);
  // The options are compared with a stored copy, because the buttons' own text has passed through
  // without_mnemonic and may differ from the source.
  if (p.mark(w->property("mviOptions").toStringList() != options)) {
    // buttons() returns a list of its own, so removing and deleting buttons does not disturb the
    // loop.
    for (auto* b : group->buttons()) {
      group->removeButton(b);
      delete b;
    }
    for (int i = 0; i < options.size(); ++i) {
      auto* rb = new QRadioButton(without_mnemonic(options[i]));
      rb->setObjectName(qstr(e.id) + "-" + QString::number(i));
      group->addButton(rb, i);
      w->layout()->addWidget(rb);
    }
    w->setProperty("mviOptions", options);
  }
  QSignalBlocker block(group);
  for (auto* b : group->buttons()) {
    // A selected index that matches no button, such as -1, leaves all of them unchecked.
    const bool on = group->id(b) == e.selected_index();
    if (p.mark(b->isChecked() != on)) {
      // An exclusive group cannot be cleared directly.
      group->setExclusive(false);
      b->setChecked(on);
      group->setExclusive(true);
    }
  }
}

QWidget* create_drop_down(const Element&) {
  auto* c = new QComboBox;
  // activated comes from the user's choice alone, so the index written by update_drop_down does
  // not reach run_select.
  QObject::connect(c, &QComboBox::activated, c, [c](int index) { run_select(c, index); });
  return c;
}

void update_drop_down(RenderPass& p, QWidget* w, const Element& e) {
  auto* c = static_cast<QComboBox*>(w);
  const QStringList options = option_list(e);
  QStringList current;
  for (int i = 0; i < c->count(); ++i) current << c->itemText(i);
  QSignalBlocker block(c);
  if (p.mark(current != options)) {
    c->clear();
    c->addItems(options);
  }
  // Filling an empty combo box makes it select an entry by itself, so the index is compared only
  // after the options are in place.
  if (p.mark(c->currentIndex() != e.selected_index())) c->setCurrentIndex(e.selected_index());
}

QWidget* create_text_input(const Element&) {
  auto* le = new QLineEdit;
  // One filter serves all text inputs, since it keeps no state and finds the model through the
  // object the event is for.
  static FocusTracker* tracker = new FocusTracker;
  le->installEventFilter(tracker);
  // textEdited, unlike textChanged, stays silent on setText, so text written by a render does not
  // travel back into the model.
  QObject::connect(le, &QLineEdit::textEdited, le, [le](const QString& t) {
    auto* state = input_of(le);
    if (!state) return;
    auto input = *state;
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
    auto* state = input_of(le);
    if (!state) return;
    auto input = *state;
    // Changes only the model; echo mode, icon and tooltip follow when update_text_input next runs.
    input.update([](ui::TextInputState& s, ui::Context<ui::TextInputState>& cx) {
      s.revealed = !s.revealed;
      cx.notify();
    });
  });
  return le;
}

void update_text_input(RenderPass& p, QWidget* w, const Element& e) {
  auto* le = static_cast<QLineEdit*>(w);
  auto* input = e.input();
  if (!input) return;
  const auto& s = input->read();
  const QString t = qstr(s.text);
  // After typing, the model already equals the field, so nothing is set. Calling setText
  // regardless would send the cursor to the end of the text during editing.
  if (p.mark(le->text() != t)) le->setText(t);
  const QString ph = qstr(s.placeholder);
  if (p.mark(le->placeholderText() != ph)) le->setPlaceholderText(ph);
  if (s.focused && !le->hasFocus()) p.focus_after = le;
  const auto mode = s.masked && !s.revealed ? QLineEdit::Password : QLineEdit::Normal;
  if (p.mark(le->echoMode() != mode)) le->setEchoMode(mode);
  if (auto* reveal = le->findChild<QAction*>("mvi-reveal")) {
    // The toggle's own changes are not marked, so they do not make the input count as changed.
    reveal->setVisible(s.masked);
    if (s.masked) {
      const QString tip = s.revealed ? "Hide" : "Show";
      if (reveal->toolTip() != tip) reveal->setToolTip(tip);
      reveal->setIcon(QIcon(tinted_icon(s.revealed ? "icons/eye-off.svg" : "icons/eye.svg", 16, icon_color(le),
                                        le->devicePixelRatioF())));
    }
  }
}

QWidget* create_progress_bar(const Element&) {
  auto* bar = new QProgressBar;
  bar->setRange(0, 1000);
  bar->setTextVisible(false);
  bar->setMinimumWidth(120);
  return bar;
}

void update_progress_bar(RenderPass& p, QWidget* w, const Element& e) {
  auto* bar = static_cast<QProgressBar*>(w);
  // Maps a share of 0 to 1 onto the bar's 1000 steps, with 0.5 added so that the cast rounds:
  // 0.3337 gives 333.7 + 0.5 = 334.2, so 334. Progress that stays within the same step writes
  // nothing.
  const int v = static_cast<int>(e.progress() * 1000 + 0.5);
  if (p.mark(bar->value() != v)) bar->setValue(v);
}

QWidget* create_markdown(const Element&) {
  auto* tb = new NotesViewer;
  // Both settings are off so that the viewer does not follow links by itself; a click arrives at
  // open_if_https instead.
  tb->setOpenLinks(false);
  tb->setOpenExternalLinks(false);
  tb->setMinimumHeight(120);
  QObject::connect(tb, &QTextBrowser::anchorClicked, tb,
                   [](const QUrl& u) { open_if_https(u.toString().toStdString()); });
  return tb;
}

void update_markdown(RenderPass& p, QWidget* w, const Element& e) {
  auto* viewer = static_cast<NotesViewer*>(w);
  const QString source = qstr(e.text);
  if (p.mark(viewer->notes() != source)) viewer->show_notes(source);
}

QWidget* create_icon(const Element&) { return new QLabel; }

// Only an Icon's width is an icon size: an Icon of width 24 gives 24, while a Button of width 200
// gives 16, as its width sizes the button. prepare_artwork uses this function too, which keeps its
// keys equal to those asked for later.
int icon_size(const Element& e) { return e.kind == Kind::Icon && e.width > 0 ? e.width : kButtonIconSize; }

void update_icon(RenderPass& p, QWidget* w, const Element& e) {
  auto* l = static_cast<QLabel*>(w);
  const int size = icon_size(e);
  if (p.mark(l->minimumSize() != QSize(size, size) || l->maximumSize() != QSize(size, size))) {
    l->setFixedSize(size, size);
  }
  set_icon_if_changed(p, l, e.icon(), size, [l](const QPixmap& pm) { l->setPixmap(pm); });
}

QWidget* create_image(const Element&) { return new QLabel; }

// Keeps both sides at 1 or more, as a negative value means unset: -1 by 40 becomes 1 by 40.
QSize picture_size(const Element& e) { return QSize(std::max(e.width, 1), std::max(e.height, 1)); }

void update_image(RenderPass& p, QWidget* w, const Element& e) {
  auto* l = static_cast<QLabel*>(w);
  const QSize size = picture_size(e);
  const QString key = QString("%1|%2x%3").arg(qstr(e.icon())).arg(size.width()).arg(size.height());
  // Returning here spares loading the picture again on each render, which matters because pictures
  // are not kept in the pixmap cache.
  if (!p.mark(l->property("mviImage").toString() != key)) return;
  l->setProperty("mviImage", key);
  l->setFixedSize(size);
  l->setPixmap(picture(e.icon(), size, l->devicePixelRatioF()));
}

QWidget* create_stretch(const Element&) { return new QWidget; }
void update_nothing(RenderPass&, QWidget*, const Element&) {}

// The table of kinds: a new kind is one row here and its two functions above.
struct KindRenderer {
  Kind kind;
  QWidget* (*create)(const Element&);
  void (*update)(RenderPass&, QWidget*, const Element&);
  // False for Icon and Image, whose update functions fix the size themselves, with their own
  // defaults for an unset width or height.
  bool sized_by_element = true;  // width and height fix the widget's size
};

constexpr KindRenderer kKinds[] = {
    {Kind::Column, create_box, update_container},
    {Kind::Row, create_box, update_container},
    {Kind::Group, create_group, update_container},
    {Kind::Text, create_text, update_text},
    {Kind::StatusDot, create_status_dot, update_status_dot},
    {Kind::BusyLine, create_busy_line, update_busy_line},
    {Kind::Button, create_button, update_button},
    {Kind::Switch, create_switch, update_switch},
    {Kind::RadioGroup, create_radio_group, update_radio_group},
    {Kind::DropDown, create_drop_down, update_drop_down},
    {Kind::TextInput, create_text_input, update_text_input},
    {Kind::ProgressBar, create_progress_bar, update_progress_bar},
    {Kind::Markdown, create_markdown, update_markdown},
    {Kind::Link, create_link, update_link},
    {Kind::Icon, create_icon, update_icon, false},
    {Kind::Image, create_image, update_image, false},
    {Kind::Stretch, create_stretch, update_nothing},
};

const KindRenderer& renderer_of(Kind kind) {
  for (const auto& k : kKinds) {
    if (k.kind == kind) return k;
  }
  // A kind without a row falls back to the first one, Column, so the order of the table matters
  // there.
  return kKinds[0];
}

QWidget* create_widget(const Element& e) {
  QWidget* w = renderer_of(e.kind).create(e);
  w->setProperty(kKindProperty, static_cast<int>(e.kind));
  w->setProperty(kScrollProperty, e.scroll);
  w->setObjectName(qstr(e.id));
  // Owned by the widget. It must exist before the first update_widget, which uses binding_of
  // without testing for null.
  new Binding(w);
  return w;
}

// What every kind shares, then the kind's own update.
void update_widget(RenderPass& p, QWidget* w, const Element& e) {
  // Replaced without being compared, so new callbacks alone do not count as a change.
  binding_of(w)->payload = e.payload;
  if (p.mark(w->isEnabled() != e.enabled)) w->setEnabled(e.enabled);
  const QString tip = plain_tooltip(qstr(e.tooltip));
  if (p.mark(w->toolTip() != tip)) w->setToolTip(tip);
  const auto& k = renderer_of(e.kind);
  if (k.sized_by_element) {
    if (e.width >= 0 && p.mark(w->minimumWidth() != e.width || w->maximumWidth() != e.width)) {
      w->setFixedWidth(e.width);
    }
    if (e.height >= 0 && p.mark(w->minimumHeight() != e.height || w->maximumHeight() != e.height)) {
      w->setFixedHeight(e.height);
    }
    // The upper limit applies only without a fixed height, since setFixedHeight has already set
    // the maximum.
    if (e.height < 0 && e.max_height >= 0 && p.mark(w->maximumHeight() != e.max_height)) {
      w->setMaximumHeight(e.max_height);
    }
  }
  k.update(p, w, e);
}

}  // namespace

template <class Place>
QWidget* RenderPass::reconcile(QWidget* existing, const Element& e, Place&& place) {
  const bool outer_changed = changed;
  changed = false;
  QWidget* result = existing;
  if (existing) {
    auto kind = rendered_kind(existing);
    // Children are matched by position, so the id matters: an element inserted at the front shifts
    // its siblings, and each position where the id now differs gets a new widget. A changed scroll
    // flag also needs one, because create_box builds a different structure for it.
    const bool same = kind && *kind == e.kind && existing->objectName().toStdString() == e.id &&
                      existing->property(kScrollProperty).toBool() == e.scroll;
    if (!same) result = nullptr;
  }
  if (result) {
    update_widget(*this, result, e);
    ++host.updated_;
    if (changed) ++host.changed_;
  } else {
    result = create_widget(e);
    // A new widget counts as created and not as changed, though its first update marks many
    // values.
    ++host.created_;
    place(result);
    update_widget(*this, result, e);
  }
  changed = outer_changed;
  return result;
}

void RenderPass::patch_children(QWidget* w, const Element& e) {
  auto* lay = child_layout(w);
  const bool row = e.kind == Kind::Row;
  const int n = static_cast<int>(e.children.size());
  for (int i = 0; i < n; ++i) {
    const Element& c = e.children[i];
    QWidget* old = i < lay->count() ? lay->itemAt(i)->widget() : nullptr;
    reconcile(old, c, [&](QWidget* next) {
      if (old) {
        // replaceWidget puts the new widget at the old one's index, so i stays right for the rest
        // of the loop. It hands the old item to the caller and leaves the old widget alive, hence
        // the two deletes.
        delete lay->replaceWidget(old, next, Qt::FindDirectChildrenOnly);  // the old layout item
        delete old;
      } else {
        lay->addWidget(next);
      }
      if (c.kind == Kind::Stretch) {
        // A stretch grows along its parent's direction only: across in a Row, downwards in the
        // others. This is set here because the element itself does not know its parent.
        next->setSizePolicy(row ? QSizePolicy::Expanding : QSizePolicy::Minimum,
                            row ? QSizePolicy::Minimum : QSizePolicy::Expanding);
      }
    });
    // Checked for reused widgets as well, since an element can gain or lose fill while its widget
    // stays.
    const int stretch = c.fill || c.kind == Kind::Stretch ? 1 : 0;
    if (lay->stretch(i) != stretch) lay->setStretch(i, stretch);
  }
  // Takes index n each time, as later items move up: with 5 items and n = 3, two rounds remove the
  // former items 3 and 4. takeAt gives up the item but not its widget, so both are deleted.
  while (lay->count() > n) {
    auto* item = lay->takeAt(n);
    delete item->widget();
    delete item;
  }
}

// Gives nothing for a widget that create_widget did not make, as it lacks the property.
std::optional<ui::Kind> rendered_kind(const QWidget* w) {
  auto v = w->property(kKindProperty);
  if (!v.isValid()) return std::nullopt;
  return static_cast<Kind>(v.toInt());
}

// Meant to run before render, so that drawing goes on while the widgets are built. Work that is
// missing here costs only time, because tinted_icon and picture then ask the asset source
// directly.
void ElementHost::prepare_artwork(const Element& tree) {
  const auto* theme = applied_theme();
  const QColor color = theme ? theme_color(theme->foreground) : QColor();
  // This is the highest ratio among the screens. A widget on a screen with a lower one builds
  // another key and has its artwork drawn when it is asked for.
  const qreal dpr = qApp->devicePixelRatio();
  auto& cache = IconCache::of_app();
  std::vector<std::function<QImage()>> jobs;
  std::vector<QString> keys;
  // Each key once, and none already drawn or being drawn.
  auto wanted = [&](const QString& key) {
    return !cache.pixmaps.contains(key) && !cache.ahead.contains(key) &&
           std::find(keys.begin(), keys.end(), key) == keys.end();
  };
  auto visit = [&](const auto& self, const Element& e) -> void {
    const bool has_icon = (e.kind == Kind::Button || e.kind == Kind::Icon) && !e.icon().empty();
    // Without a valid theme colour icons are left out: icon_color would then take the colour from
    // a widget's palette, which is not known here.
    if (has_icon && color.isValid()) {
      const int size = icon_size(e);
      if (auto key = icon_key(e.icon(), size, color, dpr); wanted(key)) {
        keys.push_back(key);
        // The job holds copies of its values, so the tree may change or go away before the thread
        // reaches it.
        jobs.push_back([path = e.icon(), size, color, dpr] { return assets().icon_image(path, size, color, dpr); });
      }
    } else if (e.kind == Kind::Image && !e.icon().empty()) {
      const QSize size = picture_size(e);
      if (auto key = picture_key(e.icon(), size, dpr); wanted(key)) {
        keys.push_back(key);
        jobs.push_back([path = e.icon(), size, dpr] { return assets().picture_image(path, size, dpr); });
      }
    }
    for (const auto& c : e.children) self(self, c);
  };
  visit(visit, tree);
  if (jobs.empty()) return;
  // One thread draws them all, one after the other.
  std::shared_future<std::vector<QImage>> drawn = std::async(std::launch::async, [jobs = std::move(jobs)] {
    std::vector<QImage> images;
    images.reserve(jobs.size());
    for (const auto& job : jobs) images.push_back(job());
    return images;
  });
  // Each entry holds a copy of the future. The last copy of one made by std::async waits for its
  // thread when destroyed, so the cache does not go away while drawing is still under way.
  for (std::size_t i = 0; i < keys.size(); ++i) cache.ahead.insert(keys[i], {drawn, i});
}

const AssetSource& ElementHost::assets() {
  // Made on first use. C++ initialises a local static once even when two threads arrive together,
  // which counts here because the drawing jobs call this from their own thread.
  static AssetSource source;
  return source;
}

ElementHost::ElementHost(QWidget* parent) : QWidget(parent) {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
}

void ElementHost::render(const Element& root) {
  RenderPass pass{*this};
  pass.reconcile(root_, root, [this](QWidget* next) {
    if (root_) {
      delete layout()->replaceWidget(root_, next);  // the old layout item is ours to free
      delete root_;
    } else {
      layout()->addWidget(next);
    }
    // reconcile calls this before it updates the new widget, so root_ already points to the new
    // root while its children are being made.
    root_ = next;
  });
  // Waits until the tree is complete, because setting the focus sends events to handlers such as
  // FocusTracker.
  if (pass.focus_after) pass.focus_after->setFocus(Qt::OtherFocusReason);
}

}  // namespace marrowby_vi_gui::qt
