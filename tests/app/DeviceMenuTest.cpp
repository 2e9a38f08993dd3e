// The main window's 出力デバイス submenu: the devices by host API, the
// ticked preferred one, and a choice made preferred and reported.
#include "app/DeviceMenu.h"
#include "app/InstrumentDialog.h"
#include "app/MainDialog.h"
#include "audio/AudioDevices.h"
#include "audio/VirtualWaveOutBackend.h"
#include "tests/app/TestProgram.h"
#include "tests/support/RecordingPrompts.h"

#include <QAction>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavimbo {
namespace {

// The four entries give six menu items: the default entry, the ALSA heading with pulse and default
// below it, then the JACK heading with system. hw-capture has 0 as its third field and is dropped.
// The indexes 0 to 5 in the cases below depend on this list and its order.
const std::vector<AudioDeviceInfo> kDevices{
    {"ALSA", "pulse", 32, 32, false},
    {"ALSA", "hw-capture", 0, 2, false},
    {"ALSA", "default", 32, 32, false},
    {"JACK Audio Connection Kit", "system", 2, 2, true},
};

struct Item {
    QString text;
    bool section;
    bool checked;
};

// QMenu::addSection makes a separator that carries a text, so a heading shows up here with both a
// text and the section flag.
std::vector<Item> itemsOf(const QMenu& menu)
{
    std::vector<Item> items;
    for (QAction* a : menu.actions())
        items.push_back({a->text(), a->isSeparator(), a->isChecked()});
    return items;
}

class DeviceMenuTest : public ::testing::Test {
protected:
    // The preferred device is held outside the fixture, so it is set to the same value before and
    // after each case; otherwise one case's choice would be ticked in the next.
    DeviceMenuTest() { setPreferredAudioDevice(""); }
    ~DeviceMenuTest() override { setPreferredAudioDevice(""); }

    // The menu asks this function for its devices, so the cases do not depend on the sound
    // hardware of the machine.
    DeviceMenu menu{nullptr, [] { return kDevices; }};
};

TEST_F(DeviceMenuTest, ListsTheOutputDevicesByHostApiWithTheDefaultTicked)
{
    menu.refill();
    const std::vector<Item> items = itemsOf(menu);
    // This has to be an ASSERT, since the lines below index up to items[5].
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].text, QStringLiteral("既定 (JACK が動いていれば JACK)"));
    EXPECT_TRUE(items[0].checked);
    EXPECT_TRUE(items[1].section);
    EXPECT_EQ(items[1].text, QStringLiteral("ALSA"));
    EXPECT_EQ(items[2].text, QStringLiteral("pulse"));
    EXPECT_EQ(items[3].text, QStringLiteral("default")) << "a device without outputs is left out";
    EXPECT_TRUE(items[4].section);
    EXPECT_EQ(items[4].text, QStringLiteral("JACK Audio Connection Kit"));
    EXPECT_EQ(items[5].text, QStringLiteral("system"));
    for (std::size_t i = 1; i < items.size(); ++i)
        EXPECT_FALSE(items[i].checked) << i;
}

TEST_F(DeviceMenuTest, AChoiceIsPreferredReportedAndTickedWhenTheMenuOpensAgain)
{
    std::vector<std::string> chosen;
    // The menu is a fixture member and outlives the captured vector, so no action may be triggered
    // once the body has returned.
    menu.chosen = [&chosen](const std::string& label) { chosen.push_back(label); };
    menu.refill();
    // Item 5 is system below the JACK heading; its label joins host API and device name with a
    // colon and a space.
    menu.actions()[5]->trigger();
    EXPECT_EQ(chosen, std::vector<std::string>{"JACK Audio Connection Kit: system"});
    EXPECT_EQ(preferredAudioDevice(), "JACK Audio Connection Kit: system");
    menu.refill();
    EXPECT_TRUE(menu.actions()[5]->isChecked());
    EXPECT_FALSE(menu.actions()[0]->isChecked());
    menu.actions()[0]->trigger();
    EXPECT_EQ(chosen.back(), "");
    EXPECT_EQ(preferredAudioDevice(), "");
}

TEST_F(DeviceMenuTest, AChoiceOfAnEarlierRunThatIsGoneStaysVisibleAndDisabled)
{
    setPreferredAudioDevice("ALSA: usb-card");
    menu.refill();
    const QList<QAction*> actions = menu.actions();
    // With a single entry, back() and actions[0] would be the same action, and the tick checks
    // below would contradict each other.
    ASSERT_GE(actions.size(), 2);
    QAction* gone = actions.back();
    EXPECT_EQ(gone->text(), QStringLiteral("ALSA: usb-card (見つかりません)"));
    EXPECT_TRUE(gone->isChecked());
    EXPECT_FALSE(gone->isEnabled());
    EXPECT_FALSE(actions[0]->isChecked());
}

TEST(DeviceMenuInTheMainWindow, SitsAboveTheLowLatencyItemAndReportsAChoice)
{
    // The source is global to the process. The inner block destroys the dialog before the source
    // is reset at the end.
    InstrumentDialog::setWorkAreaSource([] { return QRect(0, 0, 1920, 1040); });
    VirtualWaveOutScope sound;
    test::MessageRecorder messages;
    {
        test::MainDialogWithSession dialog;
        std::vector<std::string> chosen;
        dialog.audioDeviceChosen = [&chosen](const std::string& label) { chosen.push_back(label); };
        DeviceMenu* menu = dialog.deviceMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->title(), QStringLiteral("出力デバイス(&D)"));
        const QList<QAction*> actions = dialog.actions();
        EXPECT_EQ(actions.indexOf(menu->menuAction()) + 1, actions.indexOf(dialog.lowLatencyAction()));
        // The menu's report reaches the window's (the devices themselves
        // are not probed here: that is the table test's, on a list of its own).
        menu->chosen("ALSA: pulse");
        EXPECT_EQ(chosen, std::vector<std::string>{"ALSA: pulse"});
    }
    setPreferredAudioDevice("");
    InstrumentDialog::setWorkAreaSource({});
}

}  // namespace
}  // namespace tavimbo
