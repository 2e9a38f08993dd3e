// A phrase recorded in the program, saved, and loaded into a program started
// anew plays the same; a MIDI file chosen in the same command becomes the
// instrument's recording.
#include "app/AppMessages.h"
#include "app/InstrumentDialog.h"
#include "app/InstrumentView.h"
#include "app/MainDialog.h"
#include "app/ReplayTimers.h"
#include "app/SelectChannelDialog.h"
#include "audio/VirtualWaveOutBackend.h"
#include "model/PitchTable.h"
#include "model/PlayEngine.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/RecordingPrompts.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace tavimbo {
namespace {

class PerformanceFileFlowTest : public ::testing::Test {
protected:
    PerformanceFileFlowTest()
    {
        model().resetAll();
        playEngine().setClock([this] { return clock; });
        dialog = std::make_unique<MainDialog>();
    }
    ~PerformanceFileFlowTest() override
    {
        dialog.reset();
        playEngine().setClock({});
        model().resetAll();
    }
    void settle() { QCoreApplication::sendPostedEvents(); }
    // Everything the program played on slot 0 until its replay ended.
    void replayToEnd()
    {
        QElapsedTimer t;
        t.start();
        while (dialog->replayTimers()->isArmed(0) && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_FALSE(dialog->replayTimers()->isArmed(0));
    }
    std::vector<std::string> messagesBesidesPluginLoads() const
    {
        std::vector<std::string> rest;
        for (const std::string& t : messages.texts())
            if (t != "プラグインのロードに失敗しました。")
                rest.push_back(t);
        return rest;
    }

    VirtualWaveOutScope sound;
    test::MessageRecorder messages;
    test::ScriptedPathAsker paths;
    std::int32_t clock = 1000;
    std::unique_ptr<MainDialog> dialog;
    QTemporaryDir dir;
};

TEST_F(PerformanceFileFlowTest, ASavedPhraseReplaysTheSameInANewProgram)
{
    InstrumentDialog* w = dialog->instrument(0);
    model().setSnapEnabled(false);
    dialog->start();
    settle();
    InstrumentView* v = w->view();
    test::press(v, {300, 100});
    for (QPoint p : {QPoint(290, 100), QPoint(250, 80), QPoint(200, 120), QPoint(231, 100)}) {
        clock += 20;
        test::dragTo(v, p);
    }
    test::release(v, {231, 100});
    dialog->stop();
    settle();
    const std::int32_t recorded = w->recordBuffer().count();
    ASSERT_GT(recorded, 3);
    std::vector<PerformanceRecord> entries(w->recordBuffer().data(), w->recordBuffer().data() + recorded);

    const std::string path = dir.filePath(QStringLiteral("phrase.qnl")).toStdString();
    paths.answer(path);
    w->saveButton()->click();
    settle();
    ASSERT_EQ(paths.requests().size(), 1u);
    EXPECT_EQ(paths.requests()[0].kind, PathRequest::Kind::Save);

    // The program starts again: a fresh main dialog, an empty recording.
    dialog.reset();
    model().resetAll();
    dialog = std::make_unique<MainDialog>();
    w = dialog->instrument(0);
    ASSERT_EQ(w->recordBuffer().count(), 0);
    paths.answer(path);
    w->loadButton()->click();
    settle();
    ASSERT_EQ(w->recordBuffer().count(), recorded);
    EXPECT_EQ(std::memcmp(w->recordBuffer().data(), entries.data(), entries.size() * sizeof(PerformanceRecord)), 0);
    EXPECT_TRUE(w->playButton()->isChecked());

    dialog->start();
    replayToEnd();
    EXPECT_DOUBLE_EQ(model().pitchHandX(0), 231.0);
    EXPECT_DOUBLE_EQ(model().pitchHandY(0), 100.0);
    EXPECT_NEAR(model().frequency(0), 442.02, 0.005);
    dialog->stop();
    EXPECT_EQ(messagesBesidesPluginLoads(), std::vector<std::string>{});
}

TEST_F(PerformanceFileFlowTest, SavingNothingSaysSoAndAsksNoPath)
{
    dialog->instrument(0)->saveButton()->click();
    settle();
    EXPECT_TRUE(paths.requests().empty());
    EXPECT_EQ(messagesBesidesPluginLoads(), std::vector<std::string>{"保存するデータがありません。"});
}

TEST_F(PerformanceFileFlowTest, AMidiFileBecomesTheRecordingOfTheChosenChannel)
{
    InstrumentDialog* w = dialog->instrument(0);
    paths.answer(std::string(TAVIMBO_MIDI_DATA_DIR) + "/format1_melody.mid");
    // The channel dialog comes up modally; Escape leaves channel 1.
    QTimer closer;
    int closed = 0;
    QObject::connect(&closer, &QTimer::timeout, [&closed] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<SelectChannelDialog*>(top); box && box->isVisible()) {
                box->close();
                ++closed;
            }
    });
    closer.start(10);
    w->loadButton()->click();
    settle();
    closer.stop();
    EXPECT_EQ(closed, 1);
    // The file has no master volume; the import says it set one.
    EXPECT_EQ(messagesBesidesPluginLoads(),
              std::vector<std::string>{"マスターボリュームが設定されていませんでしたので127を設定しました。"});
    ASSERT_GT(w->recordBuffer().count(), 4);
    for (std::int32_t i = 1; i + 1 < w->recordBuffer().count(); ++i)
        EXPECT_EQ(w->recordBuffer()[i].y, 100.0) << i;  // notes lie on the note line

    // Replayed, the instrument plays the melody's first note, note number 64,
    // at the hand position of pitch index 64 (the import takes note numbers
    // as pitch indices).
    struct Heard : VoiceControl {
        explicit Heard(VoiceControl* n) : next(n) {}
        void setVoiceFrequency(InstrumentSlot slot, double hz) override
        {
            if (slot == 0)
                frequencies.push_back(hz);
            next->setVoiceFrequency(slot, hz);
        }
        void setVoiceAmplitude(InstrumentSlot slot, double a) override { next->setVoiceAmplitude(slot, a); }
        VoiceControl* next;
        std::vector<double> frequencies;
    } heard(model().voiceControl());
    w->vibratoButton()->setChecked(false);  // only the UI thread reaches slot 0's voice
    model().setVoiceControl(&heard);
    model().setSnapEnabled(false);
    InstrumentModel expected;
    expected.createSlot(0, kDefaultRange);
    expected.setPitchHand(0, model().handXForNote(0, 64, 0), 100);
    expected.applyDistance(0, expected.distanceFromBody(0));
    dialog->start();
    QElapsedTimer t;
    t.start();
    auto playedFirstNote = [&] {
        return std::find(heard.frequencies.begin(), heard.frequencies.end(), expected.frequency(0)) != heard.frequencies.end();
    };
    while (!playedFirstNote() && t.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(playedFirstNote());
    EXPECT_EQ(nearest(expected.frequency(0)).index, 64);
    dialog->stop();
    model().setVoiceControl(heard.next);
}

}  // namespace
}  // namespace tavimbo
