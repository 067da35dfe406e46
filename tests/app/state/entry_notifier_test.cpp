/*
 * Checks the phase machine of EntryNotifier: idle, growing, dropping, revealing and back to idle.
 * A table test tries six operations from each of the four phases, using Op values so that setup
 * steps and the tested call go through the same apply(). A second test follows the generation
 * number through a full run and a cancelled one.
 */
#include "app/routing/entry_notifier.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qox::app {
namespace {

enum class Op { grow, arm, drop, settle, finish, cancel };

const char* opName(Op op) {
  switch (op) {
    case Op::grow:
      return "beginGrowing";
    case Op::arm:
      return "armDrop";
    case Op::drop:
      return "beginDropping";
    case Op::settle:
      return "settle";
    case Op::finish:
      return "finish";
    case Op::cancel:
      return "cancel";
  }
  return "";
}

// The one rectangle that apply() passes to armDrop(), so a state that carries a ball can be
// compared with it.
const QRectF kBall(10, 20, 80, 80);

void apply(EntryNotifier& n, Op op) {
  switch (op) {
    case Op::grow:
      n.beginGrowing();
      break;
    case Op::arm:
      n.armDrop(kBall);
      break;
    case Op::drop:
      n.beginDropping();
      break;
    case Op::settle:
      n.settle();
      break;
    case Op::finish:
      n.finish();
      break;
    case Op::cancel:
      n.cancel();
      break;
  }
}

// Four phases times six operations make 24 cases: 11 move or update the state, and the other 13
// must leave it untouched and silent.
TEST(EntryNotifier, EachCallMovesOnlyFromItsOwnPhase) {
  // Brings a fresh notifier (generation 0) into a phase; keyBall is set from growing on.
  const std::vector<std::pair<EntryPhase, std::vector<Op>>> setups = {
      {EntryPhase::idle, {}},
      {EntryPhase::growing, {Op::grow, Op::arm}},
      {EntryPhase::dropping, {Op::grow, Op::arm, Op::drop}},
      {EntryPhase::revealing, {Op::grow, Op::arm, Op::drop, Op::settle}},
  };
  // What a call that takes effect leaves behind; generationStep is relative to the generation
  // before the call. An empty optional from expected() means the call is ignored.
  struct Expect {
    EntryPhase phase;
    int generationStep;
    bool ball;
  };
  auto expected = [](EntryPhase from, Op op) -> std::optional<Expect> {
    switch (op) {
      case Op::grow:
        // Growing may start from any phase, even over a running entry. It opens a new generation
        // and drops the old ball.
        return Expect{EntryPhase::growing, 1, false};
      case Op::arm:
        // Arming keeps the phase and only adds the ball, but it still counts as a change that
        // listeners hear.
        if (from == EntryPhase::growing) return Expect{EntryPhase::growing, 0, true};
        return std::nullopt;
      case Op::drop:
        if (from == EntryPhase::growing) return Expect{EntryPhase::dropping, 0, true};
        return std::nullopt;
      case Op::settle:
        if (from == EntryPhase::dropping) return Expect{EntryPhase::revealing, 0, true};
        return std::nullopt;
      case Op::finish:
        // A normal end keeps the generation, while cancel below raises it, so steps that belong to
        // a cancelled run can be told apart.
        if (from == EntryPhase::revealing) return Expect{EntryPhase::idle, 0, false};
        return std::nullopt;
      case Op::cancel:
        if (from != EntryPhase::idle) return Expect{EntryPhase::idle, 1, false};
        return std::nullopt;
    }
    return std::nullopt;
  };
  for (const auto& [phase, steps] : setups) {
    for (const Op op : {Op::grow, Op::arm, Op::drop, Op::settle, Op::finish, Op::cancel}) {
      SCOPED_TRACE(std::string(opName(op)) + " from " + entryPhaseName(phase));
      EntryNotifier n;
      for (const Op step : steps) apply(n, step);
      const EntryStatePtr before = n.state().get();
      int heard = 0;
      // Subscribed only after the setup steps, so heard counts the tested call alone.
      auto sub = n.state().listen([&](const EntryStatePtr&) { ++heard; });
      apply(n, op);
      const auto want = expected(phase, op);
      if (!want) {
        EXPECT_EQ(n.state().get(), before) << "nothing changes";
        EXPECT_EQ(heard, 0);
        continue;
      }
      EXPECT_EQ(heard, 1);
      EXPECT_EQ(n.current().phase, want->phase);
      // From growing, for example, the setup has already reached generation 1, so another grow
      // must give 2 and an arm must stay at 1.
      EXPECT_EQ(n.current().generation, before->generation + want->generationStep);
      EXPECT_EQ(n.current().keyBall.has_value(), want->ball);
      if (want->ball) {
        EXPECT_EQ(*n.current().keyBall, kBall);
      }
    }
  }
}

TEST(EntryNotifier, AFullRunKeepsItsGenerationAndACancelledOneIgnoresLateSteps) {
  EntryNotifier n;
  EXPECT_EQ(n.current().phase, EntryPhase::idle);
  EXPECT_EQ(n.current().generation, 0);
  const auto g = n.beginGrowing();
  EXPECT_EQ(g, 1);
  for (const Op op : {Op::arm, Op::drop, Op::settle, Op::finish}) apply(n, op);
  EXPECT_EQ(n.current().phase, EntryPhase::idle);
  EXPECT_EQ(n.current().generation, g);

  EXPECT_EQ(n.beginGrowing(), 2);
  n.cancel();
  // A late step from the cancelled run: the phase is idle, so it must neither set a ball nor
  // change the generation, which went from 2 to 3 on cancel.
  n.armDrop(kBall);
  EXPECT_EQ(n.current().phase, EntryPhase::idle);
  EXPECT_EQ(n.current().generation, 3);
  EXPECT_FALSE(n.current().keyBall);
}

}  // namespace
}  // namespace qox::app
