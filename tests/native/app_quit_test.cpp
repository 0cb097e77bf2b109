// Quitting from the status-bar menu while the page holds unsaved work: the page is asked once to finish, and
// a second "quit" ends the program whatever the page does.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/commands.h"
#include "app/menu_events.h"
#include "app_fixture.h"

namespace sh::test {
namespace {

using platform::CommandReply;
using platform::RecordedEvent;

const RecordedEvent kQuitRequested{"quit-requested", "null"};

class QuitTest : public AppTest {
 protected:
  CommandReply call(const std::string& name, const std::string& args) {
    std::optional<CommandReply> reply;
    EXPECT_TRUE(dispatch_command(*app_, name, args, [&](CommandReply r) { reply = std::move(r); })) << name;
    return reply.value_or(fail("not answered"));
  }
  // Runs the steps "on", "off" (the page's word) and "quit" (the menu item) in order.
  void run_steps(const std::vector<std::string>& steps) {
    for (const std::string& step : steps) {
      if (step == "quit") {
        handle_menu_event(*app_, "quit");
        continue;
      }
      auto reply = call("set_unsaved", step == "on" ? R"({"on":true})" : R"({"on":false})");
      ASSERT_TRUE(reply.ok()) << reply.error().message;
      EXPECT_EQ(reply.value(), "null");
    }
  }
  std::size_t quit_requests() const {
    auto events = platform_.events();
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), kQuitRequested));
  }
};

struct Sequence {
  std::vector<std::string> steps;
  bool ends;             // the program has ended with code 0
  std::size_t requests;  // quit-requested events sent to the page
};

void PrintTo(const Sequence& s, std::ostream* os) {
  for (const auto& step : s.steps) *os << step << " ";
}

class QuitSequence : public QuitTest, public ::testing::WithParamInterface<Sequence> {};

TEST_P(QuitSequence, TheMenuAsksThePageOnceThenQuits) {
  const Sequence& c = GetParam();
  run_steps(c.steps);

  EXPECT_EQ(platform_.exit_code(), c.ends ? std::optional<int>(0) : std::nullopt);
  EXPECT_EQ(quit_requests(), c.requests);
  if (c.requests > 0) {
    // The window comes forward before the page is asked, so whatever the page shows is on screen.
    EXPECT_TRUE(platform_.window("main")->visible);
    auto requests = platform_.requests();
    auto shown = std::find(requests.begin(), requests.end(), "show_window main");
    auto asked = std::find(requests.begin(), requests.end(), "emit quit-requested null");
    ASSERT_NE(asked, requests.end());
    EXPECT_LT(shown, asked);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, QuitSequence,
    ::testing::Values(Sequence{{"quit"}, true, 0}, Sequence{{"off", "quit"}, true, 0},
                      Sequence{{"on", "quit"}, false, 1}, Sequence{{"on", "on", "quit"}, false, 1},
                      // Nothing answered the first request: the second click ends the program.
                      Sequence{{"on", "quit", "quit"}, true, 1}, Sequence{{"on", "off", "quit"}, true, 0},
                      // Saved after the request without quitting: the next click quits at once.
                      Sequence{{"on", "quit", "off", "quit"}, true, 1},
                      // The page spoke after the request (saved, then a new change): it is alive and is
                      // asked again.
                      Sequence{{"on", "quit", "off", "on", "quit"}, false, 2}));

TEST_F(QuitTest, WithoutAWindowOrAWayToThePageTheProgramEndsAtOnce) {
  // The page lives in the main window: without it nobody can save.
  run_steps({"on"});
  platform_.remove_window("main");
  handle_menu_event(*app_, "quit");
  EXPECT_EQ(platform_.exit_code(), 0);
  EXPECT_EQ(quit_requests(), 0u);
}

TEST_F(QuitTest, AnEventThatCannotBeSentEndsTheProgramAtOnce) {
  run_steps({"on"});
  platform_.inject_failure(platform::MemoryShell::Failure::emit);
  handle_menu_event(*app_, "quit");
  EXPECT_EQ(platform_.exit_code(), 0);
}

TEST_F(QuitTest, BadArgumentsAreRefusedAndChangeNothing) {
  run_steps({"on"});
  struct Case {
    std::string args, error;
  };
  const std::vector<Case> cases = {
      {R"({})", "invalid args `on` for command `set_unsaved`: command set_unsaved missing required key on"},
      {R"({"on":"false"})",
       "invalid args `on` for command `set_unsaved`: invalid type: string \"false\", expected a boolean"},
      {R"({"on":null})",
       "invalid args `on` for command `set_unsaved`: invalid type: null, expected a boolean"},
      {R"({"on":0})",
       "invalid args `on` for command `set_unsaved`: invalid type: integer `0`, expected a boolean"},
      {"false", "invalid args `on` for command `set_unsaved`: command set_unsaved missing required key on"},
  };
  for (const auto& c : cases) {
    auto reply = call("set_unsaved", c.args);
    ASSERT_FALSE(reply.ok()) << c.args;
    EXPECT_EQ(reply.error().message, c.error);
  }
  // The unsaved work the page reported before is still guarded.
  handle_menu_event(*app_, "quit");
  EXPECT_EQ(platform_.exit_code(), std::nullopt);
  EXPECT_EQ(quit_requests(), 1u);
}

TEST_F(QuitTest, ThePageQuittingItselfEndsTheProgram) {
  run_steps({"on", "quit"});
  auto reply = call("quit_app", "{}");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(platform_.exit_code(), 0);
}

}  // namespace
}  // namespace sh::test
