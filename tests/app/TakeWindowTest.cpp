#include "app/TakeImage.h"
#include "app/TakeWindow.h"
#include "tests/support/FakeVoices.h"
#include "tests/support/RecordingPrompts.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <gtest/gtest.h>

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
    // Cancelled: nothing.
    messages.clear();
    window.saveImage();
    EXPECT_TRUE(messages.texts().empty());
}

}  // namespace
}  // namespace tavimbo
