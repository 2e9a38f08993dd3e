#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tavimbo {

// Memory handed out by General::allocZeroed and General::allocBlock.
using Block = std::unique_ptr<std::uint8_t[]>;

// Utilities under the MIDI library and the file commands: messages, numbered
// errors, zero-filled blocks, whole-file reads, path questions and the MIDI
// time conversions. Stateless; called from the UI thread.
class General {
public:
    // Bytes in a file block; a file must be shorter than this to be read whole.
    static constexpr std::int32_t kFileBlockSize = 327680;

    enum Error : int {
        kOutOfMemory = 2,
        kCannotOpenFile = 7,
        kDataTooLarge = 10,
    };

    // A box that stays in front of every window of the program until confirmed.
    static void showMessage(const std::string& text);
    // Shows the text of an error code (an unknown code has a general text).
    static void reportError(int code);
    static std::string errorText(int code);

    // size bytes, all 0; on a memory shortage reports it and gives nullptr.
    static Block allocZeroed(std::size_t size);
    // size bytes, not cleared (a large block then costs only the pages that
    // are written); on a memory shortage reports it and gives nullptr.
    static Block allocBlock(std::size_t size);
    static void freeBlock(Block& block) { block.reset(); }

    // Opens path for reading without waiting for a writer and keeps it open
    // only when it is a regular file, so that a FIFO or a device node cannot
    // hold up the program. Returns the descriptor (the caller closes it) or
    // -1; errno then says why (EINVAL: not a regular file).
    static int openRegularFile(const std::string& path);

    // Reads at most kFileBlockSize bytes of the file into block (which holds
    // at least that many) and sets length to the number read. Returns false
    // only when the file cannot be opened (or is not a regular file).
    static bool readFile(const std::string& path, std::uint8_t* block, std::int32_t& length);
    // Reads n bytes of the file into block; reports a shorter file.
    static bool readFileExact(const std::string& path, std::uint8_t* block, std::int32_t n);

    // The chosen path, or nothing when the user cancelled. filter has the
    // form "description|pattern|...|".
    static std::optional<std::string> askSavePath(const std::string& defaultExtension, const std::string& filter);
    static std::optional<std::string> askOpenPath(const std::string& defaultExtension, const std::string& filter);

    // Drops a 128-byte header in front of "MThd": when bytes 128..131 of the
    // block are "MThd", moves the rest to the front and shortens length.
    static bool stripMacBinary(std::uint8_t* block, std::int32_t& length);

    // The text after the last '.', ASCII capitals made small; the whole path
    // when it holds no '.'.
    static std::string fileExtension(const std::string& path);

    // tempo in microseconds per quarter note, division in ticks per quarter.
    static double ticksToSeconds(std::int64_t ticks, std::int32_t division, std::int32_t tempo);
    static std::int32_t secondsToTicks(double seconds, std::int32_t division, std::int32_t tempo);
};

}  // namespace tavimbo
