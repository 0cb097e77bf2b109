// The Linux layer's facilities that need no display: the autostart entry, the XDG folders and the
// single-instance socket.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/linux/facilities.h"
#include "temp_dir.h"

namespace sh::platform::linux_desktop {
namespace {

const Identity kIdentity{"Schnipselhort", "team.ostervale.schnipselhort"};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Autostart, ExecQuotesThePathAsDesktopEntriesRequire) {
  struct Case {
    std::string path;
    std::string exec;
  };
  const Case cases[] = {
      {"/usr/bin/schnipselhort", R"("/usr/bin/schnipselhort")"},
      {"/opt/Mein Programm/schnipselhort", R"("/opt/Mein Programm/schnipselhort")"},
      // Inside the quotes " ` $ \ take a backslash, which the file's own string escaping doubles; % is
      // doubled.
      {R"(/a"b)", R"("/a\\"b")"},
      {"/a`b$c", R"("/a\\`b\\$c")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"/100%/x", R"("/100%%/x")"},
      {"/Größe/ü", R"("/Größe/ü")"},
  };
  for (const auto& c : cases) {
    auto entry = XdgAutostart::desktop_entry("Schnipselhort", c.path);
    ASSERT_TRUE(entry) << c.path;
    EXPECT_NE(entry.value().find("\nExec=" + c.exec + "\n"), std::string::npos) << entry.value();
    EXPECT_EQ(entry.value().rfind("[Desktop Entry]\nType=Application\n", 0), 0u);
    EXPECT_NE(entry.value().find("\nName=Schnipselhort\n"), std::string::npos);
  }
  // A line break cannot be written into the entry at all.
  EXPECT_FALSE(XdgAutostart::desktop_entry("Schnipselhort", "/a\nb"));
}

TEST(Autostart, EnableWritesTheEntryDisableRemovesIt) {
  const sh::test::TempDir root;
  ScopedEnv config("XDG_CONFIG_HOME", root.path().c_str());
  XdgAutostart autostart(kIdentity);
  auto entry = root / "autostart" / "Schnipselhort.desktop";

  EXPECT_EQ(autostart.is_enabled().value_or(true), false);
  EXPECT_TRUE(autostart.disable()) << "a missing entry counts as disabled";
  // What an earlier run left when it was killed while writing the entry goes with the next write.
  sh::test::write_file(entry.parent_path() / ".Schnipselhort.desktop.tmp-999999999-0", "[Desktop Entry]\nTy");
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled().value_or(false), true);
  std::vector<std::string> names;
  for (const auto& file : std::filesystem::directory_iterator(entry.parent_path()))
    names.push_back(file.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"Schnipselhort.desktop"});
  auto exe = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_NE(sh::test::read_file(entry).find("\nExec=\"" + exe.string() + "\"\n"), std::string::npos)
      << sh::test::read_file(entry);
  ASSERT_TRUE(autostart.enable()) << "enabling twice replaces the entry";
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(autostart.is_enabled().value_or(true), false);
}

// The entry names the program's path inside the user's home; other local users have no business reading it.
TEST(Autostart, TheEntryIsTheUsersAloneAlsoWhenItReplacesAReadableOne) {
  sh::test::ScopedUmask mask;
  const sh::test::TempDir root;
  ScopedEnv config("XDG_CONFIG_HOME", root.path().c_str());
  XdgAutostart autostart(kIdentity);
  auto entry = root / "autostart" / "Schnipselhort.desktop";

  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(sh::test::mode_of(entry), 0600);
  EXPECT_EQ(sh::test::mode_of(entry.parent_path()), 0700) << "a missing autostart folder is made private";

  std::filesystem::permissions(entry, std::filesystem::perms(0644));
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(sh::test::mode_of(entry), 0600);
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(autostart.is_enabled().value_or(true), false);
}

TEST(Paths, FollowTheXdgBaseDirectoryRules) {
  ScopedEnv home("HOME", "/home/erika");
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    ScopedEnv data("XDG_DATA_HOME", "/data");
    XdgPaths paths(kIdentity);
    EXPECT_EQ(paths.config_dir(), std::filesystem::path("/cfg/team.ostervale.schnipselhort"));
    EXPECT_EQ(paths.data_dir(), std::filesystem::path("/data/team.ostervale.schnipselhort"));
    EXPECT_EQ(paths.home_dir(), std::filesystem::path("/home/erika"));
  }
  for (const char* unusable : {static_cast<const char*>(nullptr), "relative/dir", ""}) {
    ScopedEnv config("XDG_CONFIG_HOME", unusable);
    ScopedEnv data("XDG_DATA_HOME", unusable);
    XdgPaths paths(kIdentity);
    EXPECT_EQ(paths.config_dir(), std::filesystem::path("/home/erika/.config/team.ostervale.schnipselhort"));
    EXPECT_EQ(paths.data_dir(),
              std::filesystem::path("/home/erika/.local/share/team.ostervale.schnipselhort"));
  }
}

struct Launches {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::vector<std::string>, std::string>> seen;

  auto callback() {
    return [this](std::vector<std::string> args, std::string cwd) {
      std::lock_guard lock(mutex);
      seen.emplace_back(std::move(args), std::move(cwd));
      cv.notify_all();
    };
  }
  bool wait_for(size_t count) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= count; });
  }
};

const std::string kSocketName = "team_ostervale_schnipselhort_si.sock";

TEST(SingleInstance, TheSocketSitsInTheSessionsRuntimeFolderElseInTmp) {
  struct Case {
    const char* runtime_dir;  // nullptr: not set
    std::string socket;
  };
  const std::string long_dir = "/run/" + std::string(100, 'x');
  const std::vector<Case> cases = {
      {"/run/user/1000", "/run/user/1000/" + kSocketName},
      {"/run/user/1000/", "/run/user/1000/" + kSocketName},
      {nullptr, "/tmp/" + kSocketName},
      {"", "/tmp/" + kSocketName},
      {"run/user/1000", "/tmp/" + kSocketName},   // relative: not a usable runtime folder
      {long_dir.c_str(), "/tmp/" + kSocketName},  // too long for a socket address
  };
  for (const auto& c : cases) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime_dir);
    EXPECT_EQ(SocketSingleInstance(kIdentity).socket_path(), c.socket)
        << (c.runtime_dir ? c.runtime_dir : "(unset)");
  }
}

TEST(SingleInstance, ALaterLaunchHandsOverArgumentsAndWorkingDirectory) {
  const sh::test::TempDir runtime_dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", runtime_dir.path().c_str());
  Launches launches;
  SocketSingleInstance first(kIdentity);
  ASSERT_EQ(first.claim(launches.callback()).value_or(false), true);

  SocketSingleInstance second(kIdentity);
  EXPECT_EQ(second.claim([](auto, auto) {}).value_or(true), false) << "a second copy is told to end";
  ASSERT_TRUE(launches.wait_for(1));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(launches.seen[0].second, cwd);
  ASSERT_FALSE(launches.seen[0].first.empty());
  EXPECT_EQ(std::filesystem::path(launches.seen[0].first[0]).filename(), "linux_layer_test");

  // Only this user may even connect: the socket is private.
  struct stat st {};
  ASSERT_EQ(lstat(first.socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SingleInstance, ALaterLaunchHandsOverItsLaunchersStartupId) {
  struct Case {
    const char* desktop_startup_id;
    const char* activation_token;
    std::string expected;  // empty: the handler is not called
  };
  const std::vector<Case> cases = {
      {"launcher-42-host-schnipselhort-0_TIME1234", nullptr, "launcher-42-host-schnipselhort-0_TIME1234"},
      {nullptr, "wayland-token-7", "wayland-token-7"},
      {"x11-id_TIME5", "wayland-token-7", "x11-id_TIME5"},
      {nullptr, nullptr, ""},
      {"", nullptr, ""},
  };
  const sh::test::TempDir runtime_dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", runtime_dir.path().c_str());
  // A last launch with a known id follows each case: the listener handles launches one after the other, so
  // once that id has arrived, the case's own launch has been handled whole.
  auto launch = [](const char* desktop_startup_id, const char* activation_token) {
    ScopedEnv x11("DESKTOP_STARTUP_ID", desktop_startup_id);
    ScopedEnv wayland("XDG_ACTIVATION_TOKEN", activation_token);
    SocketSingleInstance later(kIdentity);
    EXPECT_EQ(later.claim([](auto, auto) {}).value_or(true), false);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.empty() ? "(no id)" : c.expected);
    Launches launches;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> ids;
    std::vector<size_t> launches_before_id;
    SocketSingleInstance first(kIdentity);
    first.on_launch_startup_id([&](std::string id) {
      std::lock_guard lock(mutex);
      {
        std::lock_guard seen(launches.mutex);
        launches_before_id.push_back(launches.seen.size());  // the launch itself is handled first
      }
      ids.push_back(std::move(id));
      cv.notify_all();
    });
    ASSERT_EQ(first.claim(launches.callback()).value_or(false), true);
    launch(c.desktop_startup_id, c.activation_token);
    launch("last", nullptr);

    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        cv.wait_for(lock, std::chrono::seconds(5), [&] { return !ids.empty() && ids.back() == "last"; }));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(launches.seen[0].second, cwd) << "the working directory still arrives";
    if (c.expected.empty()) {
      EXPECT_EQ(ids, std::vector<std::string>{"last"});
    } else {
      EXPECT_EQ(ids, (std::vector<std::string>{c.expected, "last"}));
      EXPECT_EQ(launches_before_id, (std::vector<size_t>{1, 2}));
    }
  }
}

TEST(SingleInstance, EachSessionsRuntimeFolderHasItsOwnCopy) {
  // Two users on one machine: each session has a runtime folder of its own, so the first user's copy does
  // not stand in for the second user's.
  const sh::test::TempDir first_dir, second_dir;
  Launches first_launches, second_launches;
  std::optional<SocketSingleInstance> first, second;
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", first_dir.path().c_str());
    first.emplace(kIdentity);
    ASSERT_EQ(first->claim(first_launches.callback()).value_or(false), true);
  }
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", second_dir.path().c_str());
    second.emplace(kIdentity);
    EXPECT_EQ(second->claim(second_launches.callback()).value_or(false), true) << "runs as the first copy";
    SocketSingleInstance later(kIdentity);
    EXPECT_EQ(later.claim([](auto, auto) {}).value_or(true), false);
  }
  EXPECT_TRUE(second_launches.wait_for(1)) << "a later launch in the second session reaches its own copy";
  {
    std::lock_guard lock(first_launches.mutex);
    EXPECT_TRUE(first_launches.seen.empty());
  }
}

TEST(SingleInstance, AStaleSocketOfAnEndedCopyIsReplaced) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);  // the shared place in /tmp
  const std::string path = "/tmp/" + kSocketName;
  unlink(path.c_str());
  {
    // A copy that ended without cleaning up leaves its socket file behind, with nobody listening.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  Launches launches;
  SocketSingleInstance copy(kIdentity);
  ASSERT_EQ(copy.socket_path(), path);
  ASSERT_EQ(copy.claim(launches.callback()).value_or(false), true);
  SocketSingleInstance later(kIdentity);
  EXPECT_EQ(later.claim([](auto, auto) {}).value_or(true), false);
  EXPECT_TRUE(launches.wait_for(1));
}

TEST(SingleInstance, QuittingDuringAHandOverDropsItAndEndsTheListener) {
  const sh::test::TempDir runtime_dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", runtime_dir.path().c_str());
  Launches launches;
  SocketSingleInstance copy(kIdentity);
  ASSERT_EQ(copy.claim(launches.callback()).value_or(false), true);

  // A later launch that has connected and sent part of its message, and then says nothing more.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, copy.socket_path().c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(send(fd, "/tmp", 4, 0), 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the listener is inside the hand-over now

  auto start = std::chrono::steady_clock::now();
  copy.release();
  // The hand-over would wait 2 s for the rest; quitting does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(launches.seen.empty()) << "a hand-over cut short by quitting reaches nobody";
  struct stat st {};
  EXPECT_NE(lstat(copy.socket_path().c_str(), &st), 0) << "the socket is gone with the listener";
  close(fd);
  copy.release();  // a second release does nothing
}

}  // namespace
}  // namespace sh::platform::linux_desktop
