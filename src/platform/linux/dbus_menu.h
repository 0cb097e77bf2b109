// The status-bar menu as status-bar hosts read it over the dbusmenu protocol: a tree of immutable nodes with
// the numeric ids the hosts address them by, kept across updates for every entry that is still there, and
// its layout and properties as GVariants. Internal to platform/linux; no bus here.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"

namespace sh::platform::linux_desktop {

// One entry as exported. Nodes never change once built: an update builds new nodes for what changed and
// shares the rest, so a reader on another thread may walk a tree it holds while the main thread updates.
struct MenuNode {
  std::int32_t id = 0;  // 0 is the root, the menu itself
  MenuItem::Kind kind = MenuItem::Kind::submenu;
  std::string label;   // the model's text; exported with underscores doubled (hosts read "_" as a mnemonic)
  std::string action;  // the program's item id, handed to the menu-event handler on a click; may be empty
  bool enabled = true;
  bool checked = false;
  std::vector<std::shared_ptr<const MenuNode>> children;
};
using MenuNodePtr = std::shared_ptr<const MenuNode>;

// A reply may nest at most 64 containers; the layout spends three per level and the deepest properties three
// more, so no reply carries more than 20 levels below the node asked for. Deeper entries are left out (the
// program's own menu never nests that deep).
inline constexpr int kMaxLayoutLevels = 20;

// What an update changed, for the signals that tell hosts.
struct MenuChanges {
  std::vector<std::int32_t> layout_changed;      // nodes whose list of children is another one now
  std::vector<std::int32_t> properties_changed;  // nodes that kept their place but show another state
};

// The current menu and the index of its ids. Main thread only; the nodes it hands out may travel.
class MenuTree {
 public:
  MenuTree();

  // Replaces the menu. An entry of the same kind, text and item id as one under the same parent keeps its
  // node id (in order, when several match), and a subtree that did not change keeps its nodes; everything
  // else gets ids never used before.
  MenuChanges update(const Menu& menu);

  const MenuNodePtr& root() const { return root_; }
  // The node of `id`, or nullptr.
  MenuNodePtr find(std::int32_t id) const;
  // The node of `id` in the current menu or, for an entry an update has taken away, in one of the last few
  // menus before it: a host (or the program's own popup) may still show one of those when the user chooses
  // from it. nullptr for an id none of them has.
  MenuNodePtr find_shown(std::int32_t id) const;
  // Counts layout changes; every GetLayout reply carries it.
  std::uint32_t revision() const { return revision_; }

 private:
  void set_root(std::vector<MenuNodePtr> children);
  MenuNodePtr reconcile(const MenuItem& item, const MenuNodePtr& old, MenuChanges& changes);
  std::vector<MenuNodePtr> reconcile_children(const std::vector<MenuItem>& items,
                                              const std::vector<MenuNodePtr>& old, MenuChanges& changes);
  MenuNodePtr fresh(const MenuItem& item);
  void forget(const MenuNode& node);
  MenuNodePtr replace(const MenuNode& old, std::vector<MenuNodePtr> children, const MenuItem& item);

  MenuNodePtr root_;
  std::deque<MenuNodePtr> replaced_;  // the last few roots before the current one, the newest first
  std::unordered_map<std::int32_t, const MenuNode*> index_;
  std::int32_t last_id_ = 0;
  std::uint32_t revision_ = 1;
};

// The layout of `node` as (ia{sv}av), `depth` levels of children below it (-1: all, up to kMaxLayoutLevels),
// with the properties named in `names` (empty: all). A full reference. Any thread.
GVariant* menu_layout(const MenuNode& node, int depth, const std::vector<std::string>& names);
// The properties of `node` that differ from the protocol's defaults, as a{sv}, filtered as above. Floating.
GVariant* menu_properties(const MenuNode& node, const std::vector<std::string>& names);
// One property of a node, its default when the node leaves it out, nullptr for a name the protocol does not
// know. A full reference.
GVariant* menu_property(const MenuNode& node, const std::string& name);
// Every node below and including `node`, depth first. Any thread.
void for_each_menu_node(const MenuNode& node, const std::function<void(const MenuNode&)>& visit);

}  // namespace sh::platform::linux_desktop
