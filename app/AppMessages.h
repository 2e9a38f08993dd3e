#pragma once

#include "audio/WaveTypes.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <bit>
#include <cstdint>

namespace tavimbo {

// Application messages between the windows. Each is a posted QEvent whose
// identity is the message number (0x8000 + n), so the message tables read
// straight onto the handlers.
namespace msg {
constexpr int kApp = 0x8000;
constexpr int kLevel = kApp + 2;           // stream -> main dialog, wParam: its level in dB (not acted on)
constexpr int kStart = kApp + 15;          // main dialog -> instrument: start
constexpr int kStop = kApp + 16;           // main dialog -> instrument: stop
constexpr int kSetVolume = kApp + 17;      // wParam: volume in percent
constexpr int kSetRange = kApp + 18;       // wParam: tuning value
constexpr int kSetFineTuning = kApp + 19;  // wParam: fine tuning in thousandths
constexpr int kBendDown = kApp + 22;       // up arrow: 25-cent bend, pitch down
constexpr int kBendUp = kApp + 23;         // down arrow: 25-cent bend, pitch up
constexpr int kSemitoneUp = kApp + 24;     // left arrow
constexpr int kSemitoneDown = kApp + 25;   // right arrow
constexpr int kVoiceReport = kApp + 26;    // wParam: pitch index or -1, lParam: cents
constexpr int kWheelUp = kApp + 27;        // wheel forward: volume step up
constexpr int kWheelDown = kApp + 28;      // wheel backward: volume step down
constexpr int kKeypadPlus = kApp + 29;     // volume step up
constexpr int kKeypadMinus = kApp + 30;    // volume step down
constexpr int kWaveOutDone = kWaveOutDoneNotice;  // MM_WOM_DONE, lParam: the buffer header
constexpr int kWaveInData = kWaveInDataNotice;    // MM_WIM_DATA, lParam: the buffer header
}  // namespace msg

// QEvent::Type values for the messages: QEvent::User + message number.
constexpr QEvent::Type appEventType(int message)
{
    return static_cast<QEvent::Type>(QEvent::User + message);
}

class AppMessageEvent : public QEvent {
public:
    AppMessageEvent(int message, std::intptr_t wParam, std::intptr_t lParam)
        : QEvent(appEventType(message)), message_(message), wParam_(wParam), lParam_(lParam) {}

    int message() const { return message_; }
    std::intptr_t wParam() const { return wParam_; }
    std::intptr_t lParam() const { return lParam_; }

    // The message number of e, or -1 when e is no application message.
    static int messageOf(const QEvent* e)
    {
        const int t = static_cast<int>(e->type()) - static_cast<int>(QEvent::User);
        return (t >= msg::kApp && t <= msg::kApp + 0xFF) || t == msg::kWaveOutDone || t == msg::kWaveInData ? t : -1;
    }

private:
    int message_;
    std::intptr_t wParam_;
    std::intptr_t lParam_;
};

// Posts a message to target (any thread; a null target is ignored).
inline void postAppMessage(QObject* target, int message, std::intptr_t wParam = 0, std::intptr_t lParam = 0)
{
    if (target)
        QCoreApplication::postEvent(target, new AppMessageEvent(message, wParam, lParam));
}

// A stream's level after a pass in dB (kLevel), posted from the stream's
// level thread: the value itself travels in wParam, bit for bit
// (std::bit_cast<double> reads it back).
static_assert(sizeof(std::intptr_t) == sizeof(double));
inline void postLevelNotice(QObject* target, double levelDb)
{
    postAppMessage(target, msg::kLevel, std::bit_cast<std::intptr_t>(levelDb));
}

// A sound device's notice for one of its buffers (kWaveOutDone or
// kWaveInData), posted from the device's notifier thread.
inline void postDeviceNotice(QObject* target, int message, WaveHeader* header)
{
    postAppMessage(target, message, 0, reinterpret_cast<std::intptr_t>(header));
}

// The buffer header a device notice carries.
inline WaveHeader* deviceNoticeHeader(const AppMessageEvent& e)
{
    return reinterpret_cast<WaveHeader*>(e.lParam());
}

}  // namespace tavimbo
