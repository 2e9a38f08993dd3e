#include "app/AppMessages.h"
#include "app/InstrumentDialog.h"
#include "app/TakeImage.h"
#include "app/TakeWindow.h"
#include "app/WaveExport.h"
#include "model/ReplayTimers.h"
#include "audio/VirtualWaveOutBackend.h"
#include "model/SteppedScheduler.h"
#include "tests/app/TestProgram.h"
#include "tests/support/FakeVoices.h"
#include "tests/support/RecordingPrompts.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/app/AppTestSupport.h"

namespace tavimbo {
namespace {

// An instrument window reduced to what the engine and the take view read.
class FakeInstrument : public InstrumentWindowPort {
public:
    bool mic = false, recordMode = true, started = false, standardBody = true;
    RecordBuffer buffer;

    bool isMicInputTicked() const override { return mic; }
    bool isRecordMode() const override { return recordMode; }
    bool isStarted() const override { return started; }
    bool isStandardBody() const override { return standardBody; }
    void showNote(const std::string&, int) override {}
    void showVolume(int) override {}
    void redrawCanvas() override {}
    void repaintWindow() override {}
    void setStarted(bool on) override { started = on; }
    void setModeControlsEnabled(bool) override {}
    void setMicInputEnabled(bool) override {}
    void switchToPlayMode() override { recordMode = false; }
    RecordBuffer& recordBuffer() override { return buffer; }
};

class TakeWindowTest : public ::testing::Test {
protected:
    TakeWindowTest()
    {
        m.createSlot(0, kDefaultRange);
        m.setMinimumTimerPeriod(1);
        m.setVoiceControl(&voices);
        engine.attachWindow(0, &instrument);
        engine.setClock([this] { return clock; });
        window.resize(960, 560);
        window.show();
        QCoreApplication::processEvents();
    }

    TakeView& view() { return *window.view(); }
    // The start as the main dialog makes it: the recording's clock set to
    // the start's time first.
    void start()
    {
        instrument.buffer.setLastEntryTime(clock);
        engine.startInstrument(0);
    }
    // The hand to x on the note line a while after the last move.
    void moveTo(double x, std::int32_t afterMs)
    {
        clock += afterMs;
        m.setPitchHand(0, x, canvas::kNoteLineY);
        engine.playUpdate(0);
    }
    double pitchOfHandAt(double x) const
    {
        return pitchOfFrequency(frequencyAtDistance(x - canvas::kBodyCentreX, m.pitchRange(0)));
    }
    // The curve's rows in the picture's column of a time.
    std::vector<int> curveRows(const QImage& picture, double ms)
    {
        std::vector<int> rows;
        const int x = view().layout().columnOf(ms, view().frame());
        for (int y = 0; y < picture.height(); ++y)
            if (picture.pixel(x, y) == takeColourOf(0))
                rows.push_back(y);
        return rows;
    }
    void wheel(QPoint at, int delta)
    {
        QWheelEvent e(QPointF(at), view().mapToGlobal(QPointF(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view(), &e);
    }

    InstrumentModel m;
    PlayEngine engine{m};
    test::FakeVoices voices;
    FakeInstrument instrument;
    std::int32_t clock = 10000;
    TakeWindow window{0, instrument, m, engine};
    test::MessageRecorder messages;
};

TEST_F(TakeWindowTest, TheCurveGrowsAsTheHandMovesWhileRecording)
{
    start();
    view().refresh();
    ASSERT_EQ(view().curve().size(), 1);  // the start's volume entry, in the body
    const double xs[] = {300.0, 280.0, 250.0, 231.0, 157.0};
    for (double x : xs) {
        moveTo(x, 400);
        view().refresh();
        EXPECT_EQ(view().curve().size(), instrument.buffer.count());
        // Now is the last entry's time: the curve stands at the hand up to it.
        EXPECT_DOUBLE_EQ(view().recordingMs(), static_cast<double>(view().curve().lastTime()));
    }
    // The hand held still for a while: the last pitch reaches on to now.
    clock += 300;
    view().refresh();
    const double now = static_cast<double>(view().curve().lastTime()) + 300;
    EXPECT_DOUBLE_EQ(view().recordingMs(), now);
    const QImage picture = view().picture();
    const TakeLayout layout = view().layout();
    const std::vector<int> rows = curveRows(picture, now - 20);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], layout.rowOf(pitchOfHandAt(157.0)));
    EXPECT_TRUE(curveRows(picture, now + 50).empty());
    // Each move's pitch held from its entry on.
    for (std::int32_t i = 1; i < view().curve().size(); ++i) {
        const auto at = static_cast<double>(view().curve().timeAt(i)) + 100;
        const std::vector<int> held = curveRows(picture, at);
        ASSERT_EQ(held.size(), 3u) << i;
        EXPECT_EQ(held[1], layout.rowOf(pitchOfHandAt(xs[i - 1]))) << i;
    }
}

TEST_F(TakeWindowTest, TheRecordingsNowStaysInSight)
{
    start();
    for (int i = 0; i < 300; ++i) {
        moveTo(150.0 + i % 100, 50);
        view().refresh();
        const TakeFrame f = view().frame();
        const double width = view().layout().grid().width() * f.msPerPixel;
        ASSERT_GE(view().recordingMs(), f.leftMs) << i;
        ASSERT_LT(view().recordingMs(), f.leftMs + width) << i;
    }
    EXPECT_GT(view().frame().leftMs, 0.0);
}

TEST_F(TakeWindowTest, TheWheelZoomsAroundTheMouseAndADragScrolls)
{
    view().setFrame({3000.0, 10.0});
    const int grid = view().layout().grid().left();
    for (const auto& [x, delta] : {std::pair{400, 120}, std::pair{700, -240}, std::pair{grid + 1, 120}}) {
        const TakeFrame before = view().frame();
        const double under = before.leftMs + (x - grid) * before.msPerPixel;
        wheel({x, 200}, delta);
        const TakeFrame after = view().frame();
        EXPECT_NEAR(after.msPerPixel, before.msPerPixel * std::pow(1.25, -delta / 120.0), 1e-9);
        EXPECT_NEAR(after.leftMs + (x - grid) * after.msPerPixel, under, 1e-6) << x;
    }
    const TakeFrame before = view().frame();
    test::press(&view(), {500, 200});
    test::dragTo(&view(), {420, 210});
    test::dragTo(&view(), {300, 190});
    test::release(&view(), {300, 190});
    EXPECT_DOUBLE_EQ(view().frame().leftMs, before.leftMs + 200 * before.msPerPixel);
    EXPECT_EQ(view().frame().msPerPixel, before.msPerPixel);
    // Not before the take's start.
    test::press(&view(), {300, 200});
    test::dragTo(&view(), {900, 200});
    test::release(&view(), {900, 200});
    EXPECT_EQ(view().frame().leftMs, 0.0);
}

TEST_F(TakeWindowTest, TheVoicesReadingsAreDotsAtTheirTimeUntilTheNextStart)
{
    instrument.mic = true;
    start();
    view().refresh();
    clock += 400;
    view().addVoiceReport(70, -40);
    clock += 400;
    view().addVoiceReport(-1, 0);  // silence: no dot
    clock += 400;
    view().addVoiceReport(64, 20);
    const std::vector<VoiceReading>& dots = view().voiceReadings();
    ASSERT_EQ(dots.size(), 2u);
    // The mic records nothing beyond the start's entry: the time runs on
    // from there.
    const auto began = static_cast<double>(view().curve().lastTime());
    EXPECT_DOUBLE_EQ(dots[0].ms, began + 400);
    EXPECT_DOUBLE_EQ(dots[0].pitch, 69.6);
    EXPECT_DOUBLE_EQ(dots[1].ms, began + 1200);
    EXPECT_DOUBLE_EQ(dots[1].pitch, 64.2);
    const QImage picture = view().picture();
    const int x = view().layout().columnOf(dots[0].ms, view().frame());
    EXPECT_EQ(picture.pixel(x, view().layout().rowOf(69.6)), takecolours::kVoice);

    engine.stopInstrument(0);
    view().refresh();
    view().addVoiceReport(70, 0);  // not playing: no time to put it at
    EXPECT_EQ(view().voiceReadings().size(), 2u);
    start();
    view().refresh();
    EXPECT_TRUE(view().voiceReadings().empty());
}

TEST_F(TakeWindowTest, ALoadedTakeReplacesTheCopyThoughItHasAsManyEntries)
{
    for (int i = 0; i < 3; ++i)
        instrument.buffer.append({250.0, 100.0, 100, 0, -1.0});
    view().refresh();
    const double before = view().curve().pitchAt(2);
    instrument.buffer[2].x = 160.0;
    view().refresh();
    EXPECT_NE(view().curve().pitchAt(2), before);
    EXPECT_NEAR(view().curve().pitchAt(2), pitchOfHandAt(160.0), 1e-4);
    // And a new tuning draws the same hands at their new pitches.
    m.setRange(0, 200);
    view().refresh();
    EXPECT_NEAR(view().curve().pitchAt(2), pitchOfHandAt(160.0), 1e-4);
}

TEST_F(TakeWindowTest, SaveAsImageWritesTheWholeTakeByTheExportsRules)
{
    QTemporaryDir dir;
    test::ScriptedPathAsker paths;
    // Nothing recorded: said, and no question asked.
    window.saveButton()->click();
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"演奏データが記録されていません。"});
    EXPECT_TRUE(paths.requests().empty());
    messages.clear();

    for (int i = 0; i < 5; ++i)
        instrument.buffer.append({300.0 - 30 * i, 100.0, 300, 0, i == 0 ? 10.0 : -1.0});
    const std::string out = dir.filePath(QStringLiteral("take.png")).toStdString();
    paths.answer(out);
    window.saveButton()->click();
    ASSERT_EQ(paths.requests().size(), 1u);
    EXPECT_EQ(paths.requests()[0].kind, PathRequest::Kind::Save);
    EXPECT_EQ(paths.requests()[0].defaultExtension, "png");
    EXPECT_TRUE(messages.texts().empty());
    const QImage written(QString::fromStdString(out), "PNG");
    EXPECT_EQ(written.convertToFormat(QImage::Format_RGB32), view().wholePicture());
    EXPECT_EQ(written.size(), defaultPictureSize(view().curve()));

    // A folder is no picture file: said, and nothing written.
    paths.answer(dir.path().toStdString());
    window.saveImage();
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"画像ファイルに書き出せませんでした。"});
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("take.png")});
    // A name of another format: said, and nothing written; capitals are
    // a PNG name too.
    messages.clear();
    paths.answer(dir.filePath(QStringLiteral("take.jpg")).toStdString());
    window.saveImage();
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"この名前の形式には書き出せません: " +
                                                         dir.filePath(QStringLiteral("take.jpg")).toStdString() +
                                                         "\n書き出せる形式の拡張子: .png"});
    paths.answer(dir.filePath(QStringLiteral("TAKE2.PNG")).toStdString());
    window.saveImage();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{QStringLiteral("TAKE2.PNG"), QStringLiteral("take.png")}));
    // Cancelled: nothing.
    messages.clear();
    window.saveImage();
    EXPECT_TRUE(messages.texts().empty());
}

// A take of notes 200 ms apart, replayed on the stepped clock at each
// speed: the cursor stands where the replay is, at the replay's speed from
// the entry it applied last, and the picture draws it there.
class TakeCursorTest : public TakeWindowTest, public ::testing::WithParamInterface<double> {
protected:
    TakeCursorTest() { engine.setClock([this] { return static_cast<std::int32_t>(scheduler.now()); }); }

    SteppedScheduler scheduler;
    bool running = true;
    ReplayTimers timers{engine, scheduler, [this] { return running; }};
};

TEST_P(TakeCursorTest, TheCursorRunsWithTheReplay)
{
    const double speed = GetParam();
    const int notes[] = {69, 72, 76, 74, 71, 67, 64, 69, 81, 57};
    for (int note : notes)
        instrument.buffer.append({static_cast<double>(m.handXForNote(0, note, 0)), 100.0, 200, 0, -1.0});
    instrument.recordMode = false;
    view().refresh();
    engine.startInstrument(0);
    timers.start(0, speed);
    const std::int64_t began = scheduler.now();
    // When the replay applies each entry: its first wait is not divided by
    // the speed, the others are.
    std::vector<std::int64_t> applied{200};
    for (std::size_t k = 1; k < std::size(notes); ++k)
        applied.push_back(applied.back() + static_cast<std::int64_t>(200 / speed));
    const TakeCurve& curve = view().curve();
    for (std::int64_t t = 0; t <= applied.back() + 500; t += 10) {
        scheduler.runUntil(began + t);
        view().refresh();
        const auto p = static_cast<std::int32_t>(std::count_if(applied.begin(), applied.end(), [t](std::int64_t a) { return a <= t; }));
        ASSERT_EQ(engine.replayPosition(0), p) << t;
        const double from = p == 0 ? 0.0 : static_cast<double>(curve.timeAt(p - 1));
        const double since = static_cast<double>(t - (p == 0 ? 0 : applied[static_cast<std::size_t>(p - 1)]));
        const double next = p < curve.size() ? static_cast<double>(curve.timeAt(p))
                                             : static_cast<double>(curve.lastTime()) + kExportTailMs;
        ASSERT_DOUBLE_EQ(view().cursorMs(), std::min(next, from + since * speed)) << "at " << t << " ms";
    }
    const QImage picture = view().picture();
    const int x = view().layout().columnOf(view().cursorMs(), view().frame());
    EXPECT_EQ(picture.pixel(x, 5), takecolours::kCursor);
    EXPECT_EQ(picture.pixel(x + 1, 5), takecolours::kCursor);
    EXPECT_NE(picture.pixel(x + 2, 5), takecolours::kCursor);
    engine.stopInstrument(0);
    view().refresh();
    EXPECT_EQ(view().cursorMs(), -1.0);
}

INSTANTIATE_TEST_SUITE_P(Speeds, TakeCursorTest, ::testing::Values(1.0, 2.0, 0.5),
                         [](const auto& tested) { return tested.param == 1.0 ? std::string("Normal") : tested.param == 2.0 ? std::string("Double") : std::string("Half"); });

TEST_F(TakeWindowTest, TheViewTurnsAPageToKeepTheCursorInSight)
{
    SteppedScheduler scheduler;
    engine.setClock([&scheduler] { return static_cast<std::int32_t>(scheduler.now()); });
    ReplayTimers timers(engine, scheduler, [] { return true; });
    // Half a minute of a hand moving every 50 ms.
    for (int i = 0; i < 600; ++i)
        instrument.buffer.append({150.0 + i % 150, 100.0, 50, 0, -1.0});
    instrument.recordMode = false;
    engine.startInstrument(0);
    timers.start(0, 1.0);
    int pages = 0;
    for (int t = 0; t < 31000; t += 16) {
        scheduler.runUntil(t);
        const double left = view().frame().leftMs;
        view().refresh();
        pages += view().frame().leftMs != left;
        const double width = view().layout().grid().width() * view().frame().msPerPixel;
        ASSERT_GE(view().cursorMs(), view().frame().leftMs) << t;
        ASSERT_LT(view().cursorMs(), view().frame().leftMs + width) << t;
    }
    // About 9 s a page at 100 pixels a second: three turns in 31 s.
    EXPECT_EQ(pages, 3);
}

}  // namespace
}  // namespace tavimbo

namespace tavimbo {
namespace {

// The instrument window's context menu opens the take window of that
// instrument, once, and hands it the voice reports the window receives.
TEST(TakeWindowMenu, ShowTakeOpensTheInstrumentsOwnWindow)
{
    VirtualWaveOutScope sound;
    test::MessageRecorder messages;
    test::MainDialogWithSession dialog;
    InstrumentDialog* instrument = dialog.instrument(0);
    ASSERT_TRUE(instrument->actions().contains(instrument->showTakeAction()));
    EXPECT_EQ(instrument->showTakeAction()->text(), QStringLiteral("演奏を表示..."));
    EXPECT_EQ(instrument->takeWindow(), nullptr);
    instrument->showTakeAction()->trigger();
    TakeWindow* take = instrument->takeWindow();
    ASSERT_NE(take, nullptr);
    EXPECT_TRUE(take->isVisible());
    EXPECT_EQ(take->windowTitle(), QStringLiteral("演奏の表示 (赤)"));
    take->close();
    instrument->showTakeAction()->trigger();
    EXPECT_EQ(instrument->takeWindow(), take);
    EXPECT_TRUE(take->isVisible());

    // While it plays, a voice report for the instrument becomes a dot.
    dialog.start();
    QCoreApplication::sendPostedEvents();
    postAppMessage(instrument, msg::kVoiceReport, 72, 15);
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(take->view()->voiceReadings().size(), 1u);
    EXPECT_DOUBLE_EQ(take->view()->voiceReadings()[0].pitch, 72.15);
    dialog.stop();
    QCoreApplication::sendPostedEvents();
}

}  // namespace
}  // namespace tavimbo
