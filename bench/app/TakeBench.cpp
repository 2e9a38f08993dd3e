// The picture of the largest take a recording holds, 65,536 entries (a
// hand moving every 10 ms for 11 minutes, in and out of the body, the
// volume hand stepped now and then), as the take window paints it.
//
// BM_DrawTake: the whole picture (grid, names, ruler, curve, lane) of a
// 1600 x 480 window; /0 shows the whole take at once (every entry in view,
// 42 entries a column), /1 the window's own scale of 100 pixels a second
// scrolled to the middle, as a drag repaints it. ms_per_draw is one
// drawTake. In turn with each draw, the same steps drawn the plain way
// (reference_ms_per_draw): QPainter strokes every entry's hold and step as
// one polyline with a three-pixel pen, no antialiasing, on the same image.
//
// BM_PrepareTake: the copy of the recording turned into times, pitches and
// expressions, which the window does once per change of the take.
//
// Part of app_bench, whose main() makes the QApplication.

#include "app/TakePicture.h"

#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <random>

namespace {

using namespace tavimbo;

constexpr std::int32_t kEntries = RecordBuffer::kCapacity;

std::unique_ptr<RecordBuffer> largestTake()
{
    auto take = std::make_unique<RecordBuffer>();
    std::mt19937 random(27);
    std::normal_distribution<double> step(0.0, 2.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double x = 200.0;
    for (std::int32_t i = 0; i < kEntries; ++i) {
        x = std::clamp(x + step(random), 20.0, 380.0);
        const bool inBody = unit(random) < 0.02;
        take->append({inBody ? 66.0 : x, 100.0, 10, 0, unit(random) < 0.01 ? 10.0 + unit(random) * 90.0 : -1.0});
    }
    return take;
}

// The plain drawing: every hold and step as one polyline, broken at the
// body.
void drawPlainly(QImage& image, const TakeLayout& layout, const TakeCurve& curve, const TakeScene& scene)
{
    QPainter p(&image);
    p.setClipRect(layout.grid());
    p.setPen(QPen(QColor(scene.curveColour), 3));
    QPolygonF line;
    line.reserve(2 * curve.size());
    auto flush = [&] {
        if (line.size() > 1)
            p.drawPolyline(line);
        line.clear();
    };
    for (std::int32_t i = 0; i < curve.size(); ++i) {
        if (curve.isMutedAt(i)) {
            flush();
            continue;
        }
        const double y = layout.rowOf(curve.pitchAt(i));
        const double end = i + 1 < curve.size() ? static_cast<double>(curve.timeAt(i + 1)) : scene.holdUntilMs;
        line << QPointF(layout.columnOf(static_cast<double>(curve.timeAt(i)), scene.frame), y)
             << QPointF(layout.columnOf(end, scene.frame), y);
    }
    flush();
}

void BM_DrawTake(benchmark::State& state)
{
    const auto take = largestTake();
    TakeCurve curve;
    curve.append(take->data(), take->count());
    const QSize size(1600, 480);
    const TakeLayout layout = TakeLayout::of(size, curve, true);
    const double length = static_cast<double>(curve.lastTime());
    TakeScene scene;
    scene.volumeLane = true;
    scene.holdUntilMs = length;
    scene.frame = state.range(0) == 0 ? TakeFrame::fitting(length, layout.grid().width())
                                      : TakeFrame{length / 2, TakeFrame::kDefaultMsPerPixel};
    QImage image(size, QImage::Format_RGB32);
    QImage plain(size, QImage::Format_RGB32);
    std::chrono::nanoseconds spent{0}, plainSpent{0};
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        drawTake(image, layout, curve, scene);
        const auto drawn = std::chrono::steady_clock::now();
        plain.fill(takecolours::kBackground);
        drawPlainly(plain, layout, curve, scene);
        plainSpent += std::chrono::steady_clock::now() - drawn;
        spent += drawn - begin;
        benchmark::DoNotOptimize(image.constBits());
        benchmark::DoNotOptimize(plain.constBits());
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["ms_per_draw"] = static_cast<double>(spent.count()) * 1e-6 / iterations;
    state.counters["reference_ms_per_draw"] = static_cast<double>(plainSpent.count()) * 1e-6 / iterations;
    state.counters["entries"] = kEntries;
    state.SetLabel(state.range(0) == 0 ? "whole take in view" : "100 px/s, scrolled");
}
BENCHMARK(BM_DrawTake)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PrepareTake(benchmark::State& state)
{
    const auto take = largestTake();
    TakeCurve curve;
    for (auto _ : state) {
        curve.reset(TakeTuning{});
        curve.append(take->data(), take->count());
        benchmark::DoNotOptimize(curve.lastTime());
    }
    state.counters["entries"] = kEntries;
}
BENCHMARK(BM_PrepareTake)->Unit(benchmark::kMillisecond);

}  // namespace
