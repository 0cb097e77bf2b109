#include "platform/linux/dbus_menu.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace sh::platform::linux_desktop {

namespace {

using Kind = MenuItem::Kind;

bool same_entry(const MenuItem& item, const MenuNode& node) {
  return item.kind == node.kind && item.text == node.label && item.id == node.action;
}

bool same_ids(const std::vector<MenuNodePtr>& a, const std::vector<MenuNodePtr>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const MenuNodePtr& x, const MenuNodePtr& y) { return x->id == y->id; });
}

// What identifies an entry among its siblings when the list changed: kind, item id and text.
std::string entry_key(Kind kind, std::string_view action, std::string_view text) {
  std::string key;
  key.reserve(action.size() + text.size() + 2);
  key += static_cast<char>('0' + static_cast<int>(kind));
  key += action;
  key += '\0';
  key += text;
  return key;
}

// The properties a reply may carry, as bits, so that a filter is read once per request rather than per node.
enum Property : unsigned {
  kType = 1u << 0,
  kLabel = 1u << 1,
  kEnabled = 1u << 2,
  kToggleType = 1u << 3,
  kToggleState = 1u << 4,
  kChildrenDisplay = 1u << 5,
};
constexpr std::pair<std::string_view, Property> kProperties[] = {
    {"type", kType},
    {"label", kLabel},
    {"enabled", kEnabled},
    {"toggle-type", kToggleType},
    {"toggle-state", kToggleState},
    {"children-display", kChildrenDisplay},
};

unsigned property_mask(const std::vector<std::string>& names) {
  if (names.empty()) return ~0u;
  unsigned mask = 0;
  for (const auto& name : names)
    for (const auto& [known, bit] : kProperties)
      if (name == known) mask |= bit;
  return mask;
}

std::string exported_label(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// Values every reply repeats thousands of times are made once and shared: a large reply costs fewer
// allocations. GVariants are immutable and their reference counts atomic, so any thread may share them.
GVariant* shared(GVariant* value) {
  return g_variant_ref_sink(value);  // kept for the life of the program
}

GVariant* entry(const char* name, GVariant* value) {
  static GVariant* const label_key = shared(g_variant_new_string("label"));
  GVariant* key = std::string_view(name) == "label" ? g_variant_ref(label_key) : g_variant_new_string(name);
  return g_variant_new_dict_entry(key, g_variant_new_variant(value));
}

// The node of `id` below and including `node`, or nullptr.
const MenuNode* find_below(const MenuNode& node, std::int32_t id) {
  if (node.id == id) return &node;
  for (const auto& child : node.children)
    if (const MenuNode* found = find_below(*child, id)) return found;
  return nullptr;
}

GVariant* no_children() {
  static GVariant* const empty = shared(g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
  return g_variant_ref(empty);
}

// Only what differs from the protocol's defaults (a standard, enabled, visible item without a label).
GVariant* properties(const MenuNode& node, unsigned mask) {
  GVariant* entries[4];
  size_t n = 0;
  if (node.kind == Kind::separator) {
    if (mask & kType) entries[n++] = entry("type", g_variant_new_string("separator"));
  } else if ((mask & kLabel) && !node.label.empty()) {
    entries[n++] = entry("label", g_variant_new_string(exported_label(node.label).c_str()));
  }
  if ((mask & kEnabled) && !node.enabled) entries[n++] = entry("enabled", g_variant_new_boolean(FALSE));
  if (node.kind == Kind::check) {
    if (mask & kToggleType) entries[n++] = entry("toggle-type", g_variant_new_string("checkmark"));
    if (mask & kToggleState) entries[n++] = entry("toggle-state", g_variant_new_int32(node.checked ? 1 : 0));
  } else if (node.kind == Kind::submenu && (mask & kChildrenDisplay)) {
    entries[n++] = entry("children-display", g_variant_new_string("submenu"));
  }
  return g_variant_new_array(G_VARIANT_TYPE("{sv}"), entries, n);
}

// A full reference to the layout of `node`.
GVariant* layout(const MenuNode& node, int depth, unsigned mask) {
  GVariant* children;
  if (depth > 0 && !node.children.empty()) {
    std::vector<GVariant*> items;
    items.reserve(node.children.size());
    for (const auto& child : node.children) {
      GVariant* value = layout(*child, depth - 1, mask);
      items.push_back(g_variant_new_variant(value));
      g_variant_unref(value);
    }
    children = g_variant_new_array(G_VARIANT_TYPE_VARIANT, items.data(), items.size());
  } else {
    children = no_children();
  }
  GVariant* fields[] = {g_variant_new_int32(node.id), properties(node, mask), children};
  return g_variant_ref_sink(g_variant_new_tuple(fields, 3));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// The tree.

// Menus an update has replaced that a choice may still come from: a sync brings a new library while a menu is
// open, now and then two.
constexpr size_t kReplacedMenusKept = 4;

MenuTree::MenuTree() {
  set_root({});
}

void MenuTree::set_root(std::vector<MenuNodePtr> children) {
  auto root = std::make_shared<MenuNode>();
  root->id = 0;
  root->kind = Kind::submenu;
  root->children = std::move(children);
  root_ = std::move(root);
  index_[0] = root_.get();
}

MenuNodePtr MenuTree::find(std::int32_t id) const {
  auto it = index_.find(id);
  if (it == index_.end()) return nullptr;
  // The index holds plain pointers into the tree; a walk from the root hands out the owning pointer.
  if (id == 0) return root_;
  return MenuNodePtr(root_, it->second);
}

MenuNodePtr MenuTree::find_shown(std::int32_t id) const {
  if (MenuNodePtr node = find(id)) return node;
  // Ids are never used twice: an id from an earlier menu names the entry it named there. Only a choice made
  // in a menu that an update replaced comes here, so a walk is quick enough.
  for (const MenuNodePtr& root : replaced_)
    if (const MenuNode* node = find_below(*root, id)) return MenuNodePtr(root, node);
  return nullptr;
}

MenuChanges MenuTree::update(const Menu& menu) {
  // Ids are never used twice while hosts may still hold them. Long before they run out, after some ten
  // thousand new libraries of a hundred thousand snippets, every entry is numbered afresh.
  if (last_id_ > std::numeric_limits<std::int32_t>::max() / 2) {
    index_.clear();
    replaced_.clear();
    set_root({});
    last_id_ = 0;
  }
  MenuChanges changes;
  std::vector<MenuNodePtr> children = reconcile_children(menu, root_->children, changes);
  if (!same_ids(children, root_->children)) changes.layout_changed.push_back(0);
  bool same = std::equal(children.begin(), children.end(), root_->children.begin(), root_->children.end());
  if (!same) {
    replaced_.push_front(root_);
    if (replaced_.size() > kReplacedMenusKept) replaced_.pop_back();
    set_root(std::move(children));
  }
  if (!changes.layout_changed.empty()) ++revision_;
  return changes;
}

MenuNodePtr MenuTree::fresh(const MenuItem& item) {
  auto node = std::make_shared<MenuNode>();
  node->id = ++last_id_;
  node->kind = item.kind;
  node->label = item.text;
  node->action = item.id;
  node->enabled = item.enabled;
  node->checked = item.checked;
  if (item.kind == Kind::submenu) {
    node->children.reserve(item.items.size());
    for (const auto& child : item.items) node->children.push_back(fresh(child));
  }
  index_[node->id] = node.get();
  return node;
}

void MenuTree::forget(const MenuNode& node) {
  index_.erase(node.id);
  for (const auto& child : node.children) forget(*child);
}

MenuNodePtr MenuTree::replace(const MenuNode& old, std::vector<MenuNodePtr> children, const MenuItem& item) {
  auto node = std::make_shared<MenuNode>();
  node->id = old.id;
  node->kind = old.kind;
  node->label = old.label;
  node->action = old.action;
  node->enabled = item.enabled;
  node->checked = item.checked;
  node->children = std::move(children);
  index_[node->id] = node.get();
  return node;
}

MenuNodePtr MenuTree::reconcile(const MenuItem& item, const MenuNodePtr& old, MenuChanges& changes) {
  if (old == nullptr) return fresh(item);
  const bool same_state = old->enabled == item.enabled && old->checked == item.checked;
  if (!same_state) changes.properties_changed.push_back(old->id);
  if (item.kind != Kind::submenu) return same_state ? old : replace(*old, {}, item);

  std::vector<MenuNodePtr> children = reconcile_children(item.items, old->children, changes);
  if (same_state && std::equal(children.begin(), children.end(), old->children.begin(), old->children.end()))
    return old;
  if (!same_ids(children, old->children)) changes.layout_changed.push_back(old->id);
  return replace(*old, std::move(children), item);
}

std::vector<MenuNodePtr> MenuTree::reconcile_children(const std::vector<MenuItem>& items,
                                                      const std::vector<MenuNodePtr>& old,
                                                      MenuChanges& changes) {
  std::vector<MenuNodePtr> out;
  out.reserve(items.size());
  // Mostly the list is the same one: entries pair up in place.
  if (std::equal(items.begin(), items.end(), old.begin(), old.end(),
                 [](const MenuItem& item, const MenuNodePtr& node) { return same_entry(item, *node); })) {
    for (size_t i = 0; i < items.size(); ++i) out.push_back(reconcile(items[i], old[i], changes));
    return out;
  }
  // Otherwise each entry takes the first unclaimed old one of its kind, item id and text.
  std::unordered_map<std::string, std::vector<size_t>> unclaimed;
  unclaimed.reserve(old.size());
  for (size_t i = old.size(); i-- > 0;)
    unclaimed[entry_key(old[i]->kind, old[i]->action, old[i]->label)].push_back(i);
  std::vector<bool> claimed(old.size(), false);
  for (const MenuItem& item : items) {
    MenuNodePtr match;
    auto it = unclaimed.find(entry_key(item.kind, item.id, item.text));
    if (it != unclaimed.end() && !it->second.empty()) {
      size_t i = it->second.back();
      it->second.pop_back();
      claimed[i] = true;
      match = old[i];
    }
    out.push_back(reconcile(item, match, changes));
  }
  for (size_t i = 0; i < old.size(); ++i)
    if (!claimed[i]) forget(*old[i]);
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Replies.

GVariant* menu_layout(const MenuNode& node, int depth, const std::vector<std::string>& names) {
  if (depth < 0 || depth > kMaxLayoutLevels) depth = kMaxLayoutLevels;
  return layout(node, depth, property_mask(names));
}

GVariant* menu_properties(const MenuNode& node, const std::vector<std::string>& names) {
  return properties(node, property_mask(names));
}

GVariant* menu_property(const MenuNode& node, const std::string& name) {
  GVariant* all = properties(node, property_mask({name}));
  g_variant_ref_sink(all);
  GVariant* value = g_variant_lookup_value(all, name.c_str(), nullptr);
  g_variant_unref(all);
  if (value != nullptr) return value;
  // What a reply leaves out has the protocol's default. Sunk like the looked-up values: a caller that hands
  // the value to a container and then drops its own reference must not free what the container holds.
  GVariant* fallback = nullptr;
  if (name == "type") fallback = g_variant_new_string("standard");
  if (name == "label" || name == "toggle-type" || name == "children-display")
    fallback = g_variant_new_string("");
  if (name == "enabled" || name == "visible") fallback = g_variant_new_boolean(TRUE);
  if (name == "toggle-state") fallback = g_variant_new_int32(-1);
  return fallback != nullptr ? g_variant_ref_sink(fallback) : nullptr;
}

void for_each_menu_node(const MenuNode& node, const std::function<void(const MenuNode&)>& visit) {
  visit(node);
  for (const auto& child : node.children) for_each_menu_node(*child, visit);
}

}  // namespace sh::platform::linux_desktop
