/*
 * Builds the Element trees that describe a user interface as data, and reads them back. The
 * builder functions go through make(), which sets the kind and the payload of fields special to
 * that kind, then fill shared members such as id, text and children. The accessors and handler
 * calls ask fields<T>() for the payload they need and fall back to a default when the element
 * carries another one, so callers need not test the kind first. The search functions walk an
 * element and its children depth first.
 */
#include "marrowby_vi_gui/ui/element.hpp"

namespace marrowby_vi_gui::ui {

// There is no default label, so a compiler can warn when a new Kind has no case. The return after
// the switch answers for a value outside the enumerators.
std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Column: return "column";
    case Kind::Row: return "row";
    case Kind::Group: return "group";
    case Kind::Text: return "text";
    case Kind::StatusDot: return "status-dot";
    case Kind::BusyLine: return "busy-line";
    case Kind::Button: return "button";
    case Kind::Switch: return "switch";
    case Kind::RadioGroup: return "radio-group";
    case Kind::DropDown: return "drop-down";
    case Kind::TextInput: return "text-input";
    case Kind::ProgressBar: return "progress-bar";
    case Kind::Markdown: return "markdown";
    case Kind::Link: return "link";
    case Kind::Icon: return "icon";
    case Kind::Image: return "image";
    case Kind::Stretch: return "stretch";
  }
  return "column";
}

std::string_view color_role_name(ColorRole role) {
  switch (role) {
    case ColorRole::Text: return "text";
    case ColorRole::Muted: return "muted";
    case ColorRole::Success: return "success";
    case ColorRole::Warning: return "warning";
    case ColorRole::Danger: return "danger";
    case ColorRole::Info: return "info";
    case ColorRole::OnAction: return "on-action";
  }
  return "text";
}

namespace {

// Static objects, so that an accessor returning a reference has something lasting to refer to when
// the field is absent. A temporary in their place would dangle.
const std::string kNoText;
const std::vector<std::string> kNoOptions;

Element make(Kind kind, Payload payload = {}) {
  Element e;
  e.kind = kind;
  e.payload = std::move(payload);
  return e;
}

}  // namespace

ButtonStyle Element::style() const {
  auto* b = fields<ButtonFields>();
  return b ? b->style : ButtonStyle::Secondary;
}

// Serves three payloads: the icon of a button, and the path of an Icon or Image element.
const std::string& Element::icon() const {
  if (auto* b = fields<ButtonFields>()) return b->icon;
  if (auto* i = fields<IconFields>()) return i->path;
  if (auto* i = fields<ImageFields>()) return i->path;
  return kNoText;
}

const std::string& Element::url() const {
  auto* l = fields<LinkFields>();
  // Both arms are const std::string lvalues, so the conditional yields a reference to a stored
  // string. A literal in one arm would make it a temporary.
  return l ? l->url : kNoText;
}

const std::vector<std::string>& Element::options() const {
  auto* c = fields<ChoiceFields>();
  return c ? c->options : kNoOptions;
}

// Indices count from 0, so the -1 for an element without choices cannot be mistaken for the first
// option.
int Element::selected_index() const {
  auto* c = fields<ChoiceFields>();
  return c ? c->selected_index : -1;
}

double Element::progress() const {
  auto* p = fields<ProgressFields>();
  return p ? p->fraction : 0.0;
}

// The pointer leads into this element's payload, so it must not be kept longer than the element.
const Entity<TextInputState>* Element::input() const {
  auto* t = fields<TextInputFields>();
  return t ? &t->input : nullptr;
}

// A button or link built with an empty function counts as having no click, which matches
// on_click() doing nothing for it.
bool Element::has_click() const {
  if (auto* b = fields<ButtonFields>()) return static_cast<bool>(b->click);
  if (auto* l = fields<LinkFields>()) return static_cast<bool>(l->click);
  return false;
}

void Element::on_click() const {
  // A copy: the handler may re-render and replace the tree this element lives in.
  std::function<void()> f;
  if (auto* b = fields<ButtonFields>()) f = b->click;
  if (auto* l = fields<LinkFields>()) f = l->click;
  if (f) f();
}

// Runs a copy of the handler, as on_click() does. The element's own selected flag stays as it was
// built: the new state shows only in a tree rendered afterwards.
void Element::on_toggle(bool on) const {
  auto* s = fields<SwitchFields>();
  if (!s || !s->toggle) return;
  auto f = s->toggle;
  f(on);
}

void Element::on_select(int index) const {
  auto* c = fields<ChoiceFields>();
  if (!c || !c->select) return;
  auto f = c->select;
  f(index);
}

Element column(std::vector<Element> children) {
  auto e = make(Kind::Column);
  e.children = std::move(children);
  return e;
}

Element row(std::vector<Element> children) {
  auto e = make(Kind::Row);
  e.children = std::move(children);
  return e;
}

Element titled_group(std::string id, std::string title, std::vector<Element> children) {
  auto e = make(Kind::Group);
  e.id = std::move(id);
  e.text = std::move(title);
  e.children = std::move(children);
  return e;
}

Element text(std::string t) {
  auto e = make(Kind::Text);
  e.text = std::move(t);
  return e;
}

Element status_dot(ColorRole color) {
  auto e = make(Kind::StatusDot);
  e.color = color;
  return e;
}

Element busy_line(std::string t) {
  auto e = make(Kind::BusyLine);
  e.text = std::move(t);
  e.color = ColorRole::Muted;
  return e;
}

// The label goes into text, where all_texts() finds it, while the handler goes into the payload.
// An empty on_click is allowed.
Element button(std::string id, std::string label, std::function<void()> on_click) {
  ButtonFields fields;
  fields.click = std::move(on_click);
  auto e = make(Kind::Button, std::move(fields));
  e.id = std::move(id);
  e.text = std::move(label);
  return e;
}

Element switch_toggle(std::string id, std::string label, bool on, std::function<void(bool)> on_toggle) {
  auto e = make(Kind::Switch, SwitchFields{std::move(on_toggle)});
  e.id = std::move(id);
  e.text = std::move(label);
  e.selected = on;
  return e;
}

// Shares ChoiceFields with drop_down(), so options(), selected_index() and on_select() work alike
// for both kinds.
Element radio_group(std::string id, std::vector<std::string> options, int selected,
                    std::function<void(int)> on_select) {
  auto e = make(Kind::RadioGroup, ChoiceFields{std::move(options), selected, std::move(on_select)});
  e.id = std::move(id);
  return e;
}

Element drop_down(std::string id, std::vector<std::string> options, int selected,
                  std::function<void(int)> on_select) {
  auto e = make(Kind::DropDown, ChoiceFields{std::move(options), selected, std::move(on_select)});
  e.id = std::move(id);
  return e;
}

Element text_input(std::string id, Entity<TextInputState> state) {
  auto e = make(Kind::TextInput, TextInputFields{std::move(state)});
  e.id = std::move(id);
  return e;
}

// The stored fraction lies from 0 to 1: 0.25 is kept, 1.5 becomes 1 and -0.5 becomes 0.
Element progress_bar(std::string id, double fraction) {
  // NaN fails both comparisons and would reach the bar: it shows as empty.
  const double clamped = fraction > 0 ? (fraction < 1 ? fraction : 1) : 0;
  auto e = make(Kind::ProgressBar, ProgressFields{clamped});
  e.id = std::move(id);
  return e;
}

Element markdown(std::string id, std::string source) {
  auto e = make(Kind::Markdown);
  e.id = std::move(id);
  e.text = std::move(source);
  return e;
}

Element link(std::string id, std::string t, std::string url, std::function<void()> on_click) {
  auto e = make(Kind::Link, LinkFields{std::move(url), std::move(on_click)});
  e.id = std::move(id);
  e.text = std::move(t);
  e.color = ColorRole::Info;
  return e;
}

Element icon(std::string path, int size) {
  auto e = make(Kind::Icon, IconFields{std::move(path)});
  e.width = size;
  e.height = size;
  return e;
}

Element image(std::string path, int width, int height) {
  auto e = make(Kind::Image, ImageFields{std::move(path)});
  e.width = width;
  e.height = height;
  return e;
}

Element stretch() { return make(Kind::Stretch); }

// Tests the element itself before its children, so with duplicate ids the first in tree order
// wins. An empty id matches nothing. The result points into root and is valid only while that tree
// lives and its child lists stay unchanged.
const Element* find_by_id(const Element& root, std::string_view id) {
  if (!root.id.empty() && root.id == id) return &root;
  for (const auto& c : root.children) {
    if (auto* f = find_by_id(c, id)) return f;
  }
  return nullptr;
}

namespace {
// Order is the element's own text, then its options, then its children. Tooltips, urls and ids are
// not collected.
void collect(const Element& e, std::vector<std::string>& out) {
  if (!e.text.empty()) out.push_back(e.text);
  for (const auto& o : e.options()) out.push_back(o);
  for (const auto& c : e.children) collect(c, out);
}
}  // namespace

std::vector<std::string> all_texts(const Element& root) {
  std::vector<std::string> out;
  collect(root, out);
  return out;
}

// Compares whole strings: a tree with the text "Hello world" does not contain "Hello".
bool contains_text(const Element& root, std::string_view t) {
  for (const auto& s : all_texts(root)) {
    if (s == t) return true;
  }
  return false;
}

}  // namespace marrowby_vi_gui::ui
