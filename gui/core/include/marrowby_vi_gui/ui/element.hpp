#pragma once
// The element tree: a plain value that a view's render builds from its state on every frame.
// Views are tested as data (texts, ids, enabled flags, colour roles); the Qt renderer turns a
// tree into widgets and patches them on each re-render.
#include "marrowby_vi_gui/ui/entity.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace marrowby_vi_gui::ui {

enum class Kind {
  Column,
  Row,
  Group,  // a titled group
  Text,
  StatusDot,
  BusyLine,  // an indeterminate activity line with a text
  Button,
  Switch,
  RadioGroup,
  DropDown,
  TextInput,
  ProgressBar,
  Markdown,
  Link,
  Icon,
  Image,    // a picture of the app's, drawn at the element's width and height
  Stretch,  // takes the free space of a row or column
};
std::string_view kind_name(Kind kind);

// The theme's colours a view may name; everything else takes the theme's normal text colour.
enum class ColorRole { Text, Muted, Success, Warning, Danger, Info, OnAction };
std::string_view color_role_name(ColorRole role);

enum class TextSize { Small, Normal, Large, Title };
enum class ButtonStyle { Primary, Secondary, Ghost, Danger, Nav };

// A text input's state lives in the model, so focus and typing survive re-renders.
struct TextInputState {
  std::string text;
  std::string placeholder;
  bool focused = false;
  bool masked = false;    // hides what it holds (a password); the input offers a show/hide toggle
  bool revealed = false;  // a masked input showing its text for now
};

// Each kind's own fields. The fields every kind shares (id, text, colour, enabled, children,
// layout) live on the element itself.
struct ButtonFields {  // Button
  ButtonStyle style = ButtonStyle::Secondary;
  std::string icon;  // asset path, e.g. "icons/usb.svg"
  std::function<void()> click;
};
struct LinkFields {  // Link
  std::string url;
  std::function<void()> click;  // without one, a click opens `url`
};
struct SwitchFields {  // Switch; on is the element's `selected`
  std::function<void(bool)> toggle;
};
struct ChoiceFields {  // RadioGroup, DropDown
  std::vector<std::string> options;
  int selected_index = -1;
  std::function<void(int)> select;
};
struct TextInputFields {  // TextInput
  Entity<TextInputState> input;
};
struct ProgressFields {  // ProgressBar
  double fraction = 0.0;  // 0 to 1
};
struct IconFields {  // Icon; its size is the element's width and height
  std::string path;
};
struct ImageFields {  // Image; drawn at the element's width and height
  std::string path;
};
using Payload = std::variant<std::monostate, ButtonFields, LinkFields, SwitchFields, ChoiceFields,
                             TextInputFields, ProgressFields, IconFields, ImageFields>;

struct Element {
  Kind kind = Kind::Column;
  std::string id;  // kebab-case; becomes the widget's objectName

  // Text, label, group title, Markdown source or link text.
  std::string text;
  TextSize size = TextSize::Normal;
  int weight = 400;
  ColorRole color = ColorRole::Text;
  bool wrap = false;
  bool selectable = false;

  bool enabled = true;
  bool selected = false;  // a selected nav entry; a switch that is on
  std::string tooltip;

  // Layout.
  std::vector<Element> children;
  int spacing = -1;  // -1: the renderer's default
  int padding = -1;
  int width = -1;  // fixed width in logical pixels
  int height = -1;
  int max_height = -1;  // the most it grows to; a scrolling column scrolls beyond it
  bool scroll = false;  // a column that scrolls vertically
  bool fill = false;    // takes the rest of its parent's space

  // The kind's own fields (std::monostate for the kinds that have none).
  Payload payload;

  template <class F>
  F* fields() { return std::get_if<F>(&payload); }
  template <class F>
  const F* fields() const { return std::get_if<F>(&payload); }

  // The per-kind fields, read through the element; a kind without the field answers the default.
  ButtonStyle style() const;
  const std::string& icon() const;  // a button's icon, an icon's or an image's asset path
  const std::string& url() const;
  const std::vector<std::string>& options() const;
  int selected_index() const;
  double progress() const;
  const Entity<TextInputState>* input() const;
  bool has_click() const;

  // What a user's action does, as the renderer calls it; nothing for a kind without the handler.
  void on_click() const;
  void on_toggle(bool on) const;
  void on_select(int index) const;

  // Fluent setters, so trees read like the layout they build.
  Element&& with_id(std::string v) && { id = std::move(v); return std::move(*this); }
  Element&& with_size(TextSize v) && { size = v; return std::move(*this); }
  Element&& with_weight(int v) && { weight = v; return std::move(*this); }
  Element&& with_color(ColorRole v) && { color = v; return std::move(*this); }
  Element&& with_wrap(bool v = true) && { wrap = v; return std::move(*this); }
  Element&& with_selectable(bool v = true) && { selectable = v; return std::move(*this); }
  Element&& with_style(ButtonStyle v) && {
    if (auto* b = fields<ButtonFields>()) b->style = v;
    return std::move(*this);
  }
  Element&& with_enabled(bool v) && { enabled = v; return std::move(*this); }
  Element&& with_selected(bool v) && { selected = v; return std::move(*this); }
  Element&& with_tooltip(std::string v) && { tooltip = std::move(v); return std::move(*this); }
  Element&& with_icon(std::string v) && {
    if (auto* b = fields<ButtonFields>()) b->icon = std::move(v);
    if (auto* i = fields<IconFields>()) i->path = std::move(v);
    return std::move(*this);
  }
  Element&& on_clicked(std::function<void()> f) && {
    if (auto* b = fields<ButtonFields>()) b->click = std::move(f);
    if (auto* l = fields<LinkFields>()) l->click = std::move(f);
    return std::move(*this);
  }
  Element&& with_spacing(int v) && { spacing = v; return std::move(*this); }
  Element&& with_padding(int v) && { padding = v; return std::move(*this); }
  Element&& with_width(int v) && { width = v; return std::move(*this); }
  Element&& with_height(int v) && { height = v; return std::move(*this); }
  Element&& with_max_height(int v) && { max_height = v; return std::move(*this); }
  Element&& with_scroll(bool v = true) && { scroll = v; return std::move(*this); }
  Element&& with_fill(bool v = true) && { fill = v; return std::move(*this); }
  Element&& child(Element e) && { children.push_back(std::move(e)); return std::move(*this); }
};

Element column(std::vector<Element> children = {});
Element row(std::vector<Element> children = {});
Element titled_group(std::string id, std::string title, std::vector<Element> children = {});
Element text(std::string text);
Element status_dot(ColorRole color);
Element busy_line(std::string text);
Element button(std::string id, std::string label, std::function<void()> on_click = {});
Element switch_toggle(std::string id, std::string label, bool on, std::function<void(bool)> on_toggle);
Element radio_group(std::string id, std::vector<std::string> options, int selected,
                    std::function<void(int)> on_select);
Element drop_down(std::string id, std::vector<std::string> options, int selected,
                  std::function<void(int)> on_select);
Element text_input(std::string id, Entity<TextInputState> state);
Element progress_bar(std::string id, double fraction);
Element markdown(std::string id, std::string source);
Element link(std::string id, std::string text, std::string url, std::function<void()> on_click = {});
Element icon(std::string path, int size = 16);
// An image of the app's assets ("images/logo-dark.png") at a size in logical pixels.
Element image(std::string path, int width, int height);
Element stretch();

// Finding things in a tree (for tests and for the host).
const Element* find_by_id(const Element& root, std::string_view id);
// Every text, label and title in the tree, depth first.
std::vector<std::string> all_texts(const Element& root);
bool contains_text(const Element& root, std::string_view text);

}  // namespace marrowby_vi_gui::ui
