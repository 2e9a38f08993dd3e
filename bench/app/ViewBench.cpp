// What one mouse move costs on the UI thread: the redraw (which notes what
// the canvas shows), the paint (the canvas drawn: white fill, picture copy
// and recolouring, hand circles, guide marks; then copied to the screen at
// both sizes), and the play update.
#include "app/InstrumentView.h"
#include "app/ViewManager.h"
#include "model/PitchTable.h"
#include "model/PlayEngine.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <cstdlib>

namespace {

using namespace tavimbo;

struct Views {
    InstrumentModel m;
    QWidget host;
    InstrumentView* view = new InstrumentView(&host);
    ViewManager manager{view, QRect(10, 130, 383, 200), {}, kStandardBodyPictures, m};

    Views()
    {
        int xs[kNoteCount];
        for (int i = 0; i < kNoteCount; ++i)
            xs[i] = m.handXForNote(0, kLowestNote + i, 0);
        manager.showGuide(0, xs, kNoteCount, kLowestNote);
        manager.setShowVolumeHand(0, true);
    }
};

void BM_RedrawCanvas(benchmark::State& state)
{
    Views v;
    double x = 150;
    for (auto _ : state) {
        v.m.setPitchHand(0, x, 100);
        v.manager.redrawCanvas(0);
        x = x > 370 ? 150 : x + 1;
    }
}
BENCHMARK(BM_RedrawCanvas);

void BM_PaintView(benchmark::State& state)
{
    Views v;
    const double scale = static_cast<double>(state.range(0));
    v.manager.setScale(0, scale);
    QImage screen(static_cast<int>(383 * scale), static_cast<int>(200 * scale), QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter p(&screen);
        v.manager.paintSlot(p, 0);
    }
}
BENCHMARK(BM_PaintView)->Arg(1)->Arg(2);

void BM_PlayUpdate(benchmark::State& state)
{
    InstrumentModel m;
    m.createSlot(0, kDefaultRange);
    PlayEngine engine(m);
    double x = 150;
    for (auto _ : state) {
        m.setPitchHand(0, x, 100);
        engine.playUpdate(0);
        x = x > 370 ? 150 : x + 1;
    }
}
BENCHMARK(BM_PlayUpdate);

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
