// The status-bar menu as the Linux layer exports it: node ids that survive updates, the changes hosts are
// told of, and layout replies that stay within what the bus carries. No bus or display needed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/dbus_menu.h"

namespace sh::platform::linux_desktop {
namespace {

std::vector<MenuItem> snippets(std::initializer_list<const char*> names) {
  std::vector<MenuItem> items;
  for (const char* name : names) items.push_back(MenuItem::item(std::string("snip:") + name, name));
  return items;
}

Menu menu(std::vector<MenuItem> folder_items, bool offline = false, bool pinned = false) {
  Menu m{MenuItem::submenu("Briefe", std::move(folder_items))};
  if (offline) m.push_back(MenuItem::item({}, "offline", false));
  m.push_back(MenuItem::separator());
  m.push_back(MenuItem::check("pin", "Fenster oben anpinnen", pinned));
  m.push_back(MenuItem::item("quit", "Beenden"));
  return m;
}

// (id, label) of the children of a node.
std::vector<std::pair<int, std::string>> children(const MenuTree& tree, std::int32_t id) {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& child : tree.find(id)->children) out.emplace_back(child->id, child->label);
  return out;
}

TEST(TrayExport, UpdatesKeepTheIdsOfWhatStaysAndNameWhatChanged) {
  MenuTree tree;
  MenuChanges first = tree.update(menu(snippets({"a", "b", "c"})));
  EXPECT_EQ(first.layout_changed, std::vector<std::int32_t>{0});
  const std::int32_t folder = tree.root()->children[0]->id;
  const auto entries = children(tree, folder);
  const auto top = children(tree, 0);
  const std::uint32_t revision = tree.revision();

  // The sync status changes: only the top level is another list; the folder is the very same node.
  const MenuNode* folder_node = tree.find(folder).get();
  MenuChanges status = tree.update(menu(snippets({"a", "b", "c"}), true));
  EXPECT_EQ(status.layout_changed, std::vector<std::int32_t>{0});
  EXPECT_TRUE(status.properties_changed.empty());
  EXPECT_EQ(tree.find(folder).get(), folder_node);
  EXPECT_GT(tree.revision(), revision);

  // A tick changes: a property of one entry, no layout.
  const std::int32_t pin = children(tree, 0)[3].first;
  const std::uint32_t before_tick = tree.revision();
  MenuChanges tick = tree.update(menu(snippets({"a", "b", "c"}), true, true));
  EXPECT_TRUE(tick.layout_changed.empty());
  EXPECT_EQ(tick.properties_changed, std::vector<std::int32_t>{pin});
  EXPECT_TRUE(tree.find(pin)->checked);
  EXPECT_EQ(tree.revision(), before_tick);

  // A snippet comes in the middle, one goes: the others keep their ids, the new one has one never used, the
  // one gone is no longer found.
  MenuChanges edit = tree.update(menu(snippets({"a", "new", "c"}), true, true));
  EXPECT_EQ(edit.layout_changed, std::vector<std::int32_t>{folder});
  auto now = children(tree, folder);
  EXPECT_EQ(now[0], entries[0]);
  EXPECT_EQ(now[2], entries[2]);
  EXPECT_EQ(now[1].second, "new");
  for (const auto& [id, label] : entries) EXPECT_NE(now[1].first, id);
  for (const auto& [id, label] : top) EXPECT_NE(now[1].first, id);
  EXPECT_EQ(tree.find(entries[1].first), nullptr);
  EXPECT_EQ(children(tree, 0)[0].first, folder);

  // The same menu again changes nothing.
  MenuChanges same = tree.update(menu(snippets({"a", "new", "c"}), true, true));
  EXPECT_TRUE(same.layout_changed.empty());
  EXPECT_TRUE(same.properties_changed.empty());
}

TEST(TrayExport, TwinEntriesPairUpInOrder) {
  MenuTree tree;
  tree.update(menu(snippets({"x", "x", "y"})));
  const std::int32_t folder = tree.root()->children[0]->id;
  const auto before = children(tree, folder);
  tree.update(menu(snippets({"y", "x", "x"})));
  const auto after = children(tree, folder);
  EXPECT_EQ(after, (std::vector<std::pair<int, std::string>>{before[2], before[0], before[1]}));
}

TEST(TrayExport, AnEntryOfAReplacedMenuIsStillFoundForAChoiceMadeInIt) {
  // A host (or the program's own menu) shows the menu it read; an update replaces the folder (renamed) or the
  // entry itself (renamed): the entry's id from before still names it, with its action, for a while.
  struct Case {
    const char* what;
    Menu after;
  };
  Menu renamed_folder{MenuItem::submenu("Briefe (alt)", snippets({"a", "b"}))};
  Menu renamed_entry{
      MenuItem::submenu("Briefe", {MenuItem::item("snip:b", "b"), MenuItem::item("snip:a", "B neu")})};
  for (const Case& c : {Case{"folder renamed", renamed_folder}, Case{"entry renamed", renamed_entry}}) {
    SCOPED_TRACE(c.what);
    MenuTree tree;
    tree.update({MenuItem::submenu("Briefe", snippets({"a", "b"}))});
    const std::int32_t shown = tree.root()->children[0]->children[0]->id;  // "a"
    tree.update(c.after);
    EXPECT_EQ(tree.find(shown), nullptr);
    MenuNodePtr found = tree.find_shown(shown);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->action, "snip:a");
    EXPECT_EQ(found->label, "a");
    // Menus long replaced are let go; an id never given is found in none.
    for (int i = 0; i < 8; ++i) tree.update({MenuItem::item("open", "Fenster öffnen " + std::to_string(i))});
    EXPECT_EQ(tree.find_shown(shown), nullptr);
    EXPECT_EQ(tree.find_shown(1 << 20), nullptr);
  }
}

// How many levels of children a layout reply carries below its node.
int layout_depth(GVariant* layout) {
  GVariant* kids = g_variant_get_child_value(layout, 2);
  int deepest = 0;
  for (gsize i = 0; i < g_variant_n_children(kids); ++i) {
    GVariant* boxed = g_variant_get_child_value(kids, i);
    GVariant* child = g_variant_get_variant(boxed);
    deepest = std::max(deepest, 1 + layout_depth(child));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(kids);
  return deepest;
}

TEST(TrayExport, LayoutRepliesStayWithinWhatTheBusCarries) {
  // A chain of submenus deeper than any reply may nest.
  MenuItem chain = MenuItem::item("snip:deep", "deep");
  for (int i = 0; i < 30; ++i) chain = MenuItem::submenu("F", {chain});
  MenuTree tree;
  tree.update(Menu{chain});

  GVariant* whole = menu_layout(*tree.root(), -1, {});
  EXPECT_EQ(layout_depth(whole), kMaxLayoutLevels);
  // As a reply message it is valid: GDBus refuses to put a body deeper than the bus allows into a message.
  GDBusMessage* call =
      g_dbus_message_new_method_call(":1.1", "/MenuBar", "com.canonical.dbusmenu", "GetLayout");
  g_dbus_message_set_serial(call, 1);
  GDBusMessage* reply = g_dbus_message_new_method_reply(call);
  g_dbus_message_set_body(reply, g_variant_new("(u@(ia{sv}av))", 1u, whole));
  gsize size = 0;
  GError* error = nullptr;
  guchar* blob = g_dbus_message_to_blob(reply, &size, G_DBUS_CAPABILITY_FLAGS_NONE, &error);
  ASSERT_NE(blob, nullptr) << error->message;
  GDBusMessage* parsed = g_dbus_message_new_from_blob(blob, size, G_DBUS_CAPABILITY_FLAGS_NONE, &error);
  EXPECT_NE(parsed, nullptr) << (error ? error->message : "");
  if (parsed) g_object_unref(parsed);
  g_free(blob);
  g_object_unref(reply);
  g_object_unref(call);
  g_variant_unref(whole);

  // A depth asked for is kept; so is a reply from a node further down.
  GVariant* two = menu_layout(*tree.root(), 2, {});
  EXPECT_EQ(layout_depth(two), 2);
  g_variant_unref(two);
}

TEST(TrayExport, PropertiesFollowTheProtocolsDefaults) {
  MenuTree tree;
  tree.update(
      Menu{MenuItem::item({}, "a_b", false), MenuItem::separator(), MenuItem::check("pin", "", true)});
  const auto& kids = tree.root()->children;
  struct Case {
    const MenuNode& node;
    const char* expected;
  };
  const Case cases[] = {
      {*kids[0], "{'label': <'a__b'>, 'enabled': <false>}"},
      {*kids[1], "{'type': <'separator'>}"},
      {*kids[2], "{'toggle-type': <'checkmark'>, 'toggle-state': <1>}"},
      {*tree.root(), "{'children-display': <'submenu'>}"},
  };
  for (const auto& c : cases) {
    GVariant* props = g_variant_ref_sink(menu_properties(c.node, {}));
    gchar* text = g_variant_print(props, FALSE);
    EXPECT_STREQ(text, c.expected);
    g_free(text);
    g_variant_unref(props);
  }
  EXPECT_EQ(menu_property(*kids[2], "no-such-property"), nullptr);
}

TEST(TrayExport, OnePropertyOutlivesTheReplyItIsPutInto) {
  MenuTree tree;
  tree.update(Menu{MenuItem::item({}, "off", false), MenuItem::check("pin", "pin", true)});
  const auto& kids = tree.root()->children;
  // A value the node carries, and defaults it leaves out; each as GetProperty and the update signal use it:
  // put into a reply, the caller's own reference dropped, the reply read afterwards.
  struct Case {
    const MenuNode& node;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {*kids[0], "enabled", "(<false>,)"},   {*kids[1], "enabled", "(<true>,)"},
      {*kids[0], "visible", "(<true>,)"},    {*kids[0], "type", "(<'standard'>,)"},
      {*kids[0], "toggle-state", "(<-1>,)"},
  };
  for (const auto& c : cases) {
    GVariant* value = menu_property(c.node, c.name);
    ASSERT_NE(value, nullptr) << c.name;
    EXPECT_FALSE(g_variant_is_floating(value)) << c.name;
    GVariant* reply = g_variant_ref_sink(g_variant_new("(v)", value));
    g_variant_unref(value);
    gchar* text = g_variant_print(reply, FALSE);
    EXPECT_STREQ(text, c.expected) << c.name;
    g_free(text);
    g_variant_unref(reply);
  }
}

}  // namespace
}  // namespace sh::platform::linux_desktop
