#pragma once

#include "audio/LatencyMode.h"
#include "audio/NoticeTarget.h"
#include "audio/OutputStream.h"
#include "audio/StreamedSoundPath.h"
#include "host/PluginInstance.h"
#include "host/VstInterface.h"
#include "model/InstrumentModel.h"
#include "model/MidiOutput.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavimbo {

// Keeps one plug-in instance per slot and plays them: MIDI messages sent to
// the host are timed, queued for the plug-in of their channel and delivered
// by the render thread of the host's own output stream, which lets every
// plug-in render a block and mixes the blocks into one mono stream.
//
// Slots 0..3 belong to the instruments; the table, its checks and the
// channel mapping cover all 16 MIDI channels.
//
// Threads: the UI thread constructs, loads, unloads, resumes, sets programs
// (only while rendering is stopped), starts, stops and passes the done
// notices. sendMidi comes from the UI thread and from replay, on any thread.
// The render thread makes every plug-in call while rendering. One lock
// guards the event pool, its used count and the slots' event lists.
class PluginHost : public StreamedSoundPath, public MidiOutput, private StreamRenderer {
public:
    static constexpr int kSlotCount = 16;
    static constexpr float kSampleRate = 44100.0f;
    static constexpr int kBlockSize = 882;  // most frames per render pass
    static constexpr int kEventLimit = vst::kHostEventCapacity;
    static constexpr unsigned kDeviceId = kWaveMapper;
    static constexpr int kBytesPerBuffer = 32768;  // 16384 frames a buffer
    static constexpr int kBufferCount = 4;
    static constexpr int kLeadMs = 50;  // beyond one period: 60 ms rendered ahead
    static constexpr int kPeriodMs = 10;

    // The options of the host's stream in a latency mode (Standard: the
    // constants above), playing on backend (empty: makeWaveBackend()).
    static StreamOptions streamOptions(LatencyMode mode, WaveBackendFactory backend = {});

    // owner receives the device's done notices and the level after each
    // pass; null for a host that never plays (a loader). The stream plays
    // on backend (empty: the sound card, or what the installed factory
    // makes).
    explicit PluginHost(NoticeTarget* owner = nullptr, WaveBackendFactory backend = {});
    // Stops rendering first, then closes every loaded instance.
    ~PluginHost() override;
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Loads the plug-in library at path into slot, replacing what the slot
    // held. Shows a message and leaves the slot empty on failure. A success
    // makes a new event pool for the loaded count, which drops every
    // message still queued.
    bool loadPlugin(int slot, const std::string& path);
    void unloadPlugin(int slot);
    void resumePlugin(int slot);
    void setProgram(int slot, int program);

    int loadedCount() const { return loadedCount_; }
    // The slot's instance, or null for an empty slot or one out of range.
    PluginInstance* instance(int slot) const;
    std::size_t eventPoolCapacity() const { return eventPool_.size(); }
    std::size_t eventPoolUsed() const;

    // Queues one short message for the plug-in of the channel in the
    // status byte's low four bits, timed to take effect renderAhead frames
    // (of the latency mode) after now at the device's play position. Dropped when the pool is
    // full; a message for an empty slot or a full list still takes a
    // record until the next pass. Any thread; takes the pool lock.
    void sendMidi(int status, int data1, int data2) override;

    // The sound path of the plug-in programs: start() opens the stream and
    // starts the render thread; startClocked() leaves the passes and the
    // device's clock to the caller; a device failure has shown its message
    // and leaves the host stopped. stop() ends the render thread, then
    // takes the buffers back and closes.

    // The mix's gain before the limit; 1.0 unless set. While stopped.
    void setMasterGain(double gain) { stream_.setGain(gain); }
    double masterGain() const { return stream_.gain(); }

    // Render thread (or the UI thread while stopped): one pass.
    int renderPass() { return stream_.renderPass(); }

private:
    static bool isValidSlot(int slot) { return slot >= 0 && slot < kSlotCount; }
    // The first pass writes from ring position 0; no render thread runs yet.
    void onStarting() override { nextBlockStart_.store(0, std::memory_order_relaxed); }
    // The render pass's block: delivers the queued events, lets every
    // plug-in render n frames and adds the mean of each one's outputs.
    void render(float* mix, int n) override;
    void replaceEventPool();
    void carryUndelivered();

    std::array<std::unique_ptr<PluginInstance>, kSlotCount> slots_;
    int loadedCount_ = 0;
    mutable std::mutex poolLock_;
    // Event records the instances' lists point into: room for kEventLimit
    // per loaded instance, sized only while rendering is stopped.
    std::vector<vst::VstMidiEvent> eventPool_;
    std::size_t eventPoolUsed_ = 0;
    // The ring position of the first frame of the block that will deliver a
    // message queued now: the write position, and from the moment a pass has
    // emptied the pool, that pass's target. Written by the render thread
    // under the pool lock, read by sendMidi under it.
    std::atomic<unsigned> nextBlockStart_{0};
};

// The plug-in file every instrument plays: Sorbilan.so in the folder dir.
std::string pluginFilePath(const std::string& dir);
// The plug-in program behind "猫声波" (5) and "鳩声波" (0).
int pluginProgramFor(OutputMode mode);

}  // namespace tavimbo
