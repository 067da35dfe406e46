// One breathing frame of the connected ball in a 300 px scene, as the widget paints it from
// its cached layers, against the floor of three cached layers of that scene drawn with their
// opacities (the base disc, the halo and the lit core), and against painting the same pictures
// directly with their gradients. Offscreen, at a device pixel ratio of 1.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <memory>

#include "app/features/home/orb_scene.h"
#include "app/orb/orb_layers.h"
#include "core/runtime/qt_timer_scheduler.h"

namespace {

using qox::app::OrbLayers;
using qox::app::OrbScene;

constexpr double kSide = 300;

QApplication& application() {
  static int argc = 1;
  static char name[] = "orb_scene_bench";
  static char* argv[] = {name, nullptr};
  static QApplication app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return QApplication(argc, argv);
  }();
  (void)app;
  return app;
}

// A target as large as the scene's widget.
QImage target() {
  const int extent = static_cast<int>(kSide) + 2 * OrbScene::bleedFor(kSide);
  QImage image(extent, extent, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

void BM_ThreeCachedLayers(benchmark::State& state) {
  application();
  const OrbLayers layers(kSide, 1);
  QImage image = target();
  // Where the connected ball's layers stand, on whole pixels.
  const QPointF ball(220, 60);
  const auto at = [&ball](const OrbLayers::Layer& layer) {
    return (ball + layer.box.topLeft()).toPoint();
  };
  double t = 0;
  for (auto _ : state) {
    QPainter painter(&image);
    painter.drawImage(at(layers.base()), layers.base().image);
    painter.setOpacity(0.8 + 0.2 * t);
    painter.drawImage(at(layers.halo()), layers.halo().image);
    painter.setOpacity(0.95 + 0.05 * t);
    painter.drawImage(at(layers.core()), layers.core().image);
    painter.end();
    t = t >= 1 ? 0 : t + 0.01;
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_ThreeCachedLayers);

void BM_BreathingFrame(benchmark::State& state) {
  application();
  qox::core::QtTimerScheduler scheduler;
  OrbScene scene(scheduler);
  qox::app::OrbSceneFields fields;
  fields.state = qox::core::TunnelState::connected;
  // The ball out and lit at once, then breathing (from its floor: the widget is never shown,
  // so no frame moves it, which costs the same to draw).
  fields.motion = false;
  scene.setFields(fields);
  fields.motion = true;
  scene.setFields(fields);
  if (scene.glowOpacity() != 1 || !scene.breath().isAnimating()) {
    state.SkipWithError("the scene is not breathing");
    return;
  }
  QImage image = target();
  for (auto _ : state) {
    QPainter painter(&image);
    scene.paintScene(painter);
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_BreathingFrame);

// The same frame without the cache: the ring and the three ball pictures painted with their
// gradients every time.
void BM_BreathingFramePaintedDirectly(benchmark::State& state) {
  application();
  QImage image = target();
  const double ball = kSide * 0.28;
  const QPointF centre(kSide / 2 + OrbScene::bleedFor(kSide),
                       kSide / 2 + OrbScene::bleedFor(kSide));
  const QPointF at(220, 60);
  for (auto _ : state) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(centre);
    OrbLayers::paintRing(painter, kSide);
    painter.resetTransform();
    painter.translate(at);
    OrbLayers::paintBase(painter, ball);
    painter.setOpacity(0.9);
    OrbLayers::paintHalo(painter, ball);
    painter.setOpacity(0.97);
    OrbLayers::paintCore(painter, ball);
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_BreathingFramePaintedDirectly);

}  // namespace

BENCHMARK_MAIN();
