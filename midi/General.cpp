/*
 * Opens and reads files, hands out memory blocks, asks for paths and converts between MIDI ticks
 * and seconds. Both file readers go through openForReading, which relies on openRegularFile and
 * turns a failure into messages on screen. Error codes pass from reportError to the constant table
 * kErrors, which sends the matching text back through showMessage.
 */
#include "midi/General.h"

#include "midi/ErrorTable.h"
#include "model/MessageSeam.h"
#include "model/PathSeam.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavimbo {

namespace {

// unique_ptr calls this only for a non-null stream; fclose also closes the descriptor that fdopen
// took over.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens path for reading; on failure tells the user (the code's text, then
// the path in an ordinary box).
File openForReading(const std::string& path)
{
    File f;
    if (const int fd = General::openRegularFile(path); fd >= 0) {
        f.reset(::fdopen(fd, "rb"));
        // Once fdopen succeeds the stream owns the descriptor, so it is closed by hand only on
        // failure.
        if (!f)
            ::close(fd);
    }
    if (!f) {
        General::reportError(General::kCannotOpenFile);
        tavimbo::showMessage(path);
    }
    return f;
}

}  // namespace

int General::openRegularFile(const std::string& path)
{
    int fd;
    // A signal can interrupt the open before it yields a descriptor; EINTR therefore means try
    // again.
    do
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    // O_NONBLOCK changes nothing for the regular file that is kept.
    struct stat st {};
    // The check runs on the open descriptor, so it judges the very file that will be read.
    int why = 0;
    if (::fstat(fd, &st) != 0)
        why = errno;
    else if (!S_ISREG(st.st_mode))
        why = EINVAL;
    if (why != 0) {
        ::close(fd);
        // Set after close, which may itself change errno.
        errno = why;
        return -1;
    }
    return fd;
}

void General::showMessage(const std::string& text)
{
    // The qualifier reaches the free function; without it the name would find this one-argument
    // member.
    tavimbo::showMessage(text, kApplicationTitle, MessageModality::SystemModal);
}

namespace {
constexpr ErrorRow kErrorRows[] = {
    {General::kOutOfMemory, "メモリーが不足しています。"},
    {General::kCannotOpenFile,
     "ファイルが開けませんでした。ファイルリストを絶対パスで記述してみてください。"
     "あるいは、出力フォルダや作業フォルダの設定などを確認してください。"},
    {General::kDataTooLarge, "データが大きすぎます。"},
};
static_assert(ErrorTable::hasDistinctCodes(kErrorRows));
constexpr ErrorTable kErrors(kErrorRows, "Generalでエラーが発生しました。");
}  // namespace

std::string General::errorText(int code)
{
    return kErrors.text(code);
}

void General::reportError(int code)
{
    kErrors.report(code);
}

Block General::allocZeroed(std::size_t size)
{
    // The trailing () clears the bytes, and nothrow turns a shortage into nullptr instead of an
    // exception. Size 0 still gets one byte.
    Block b(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]());
    if (!b)
        reportError(kOutOfMemory);
    return b;
}

Block General::allocBlock(std::size_t size)
{
    Block b(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
    if (!b)
        reportError(kOutOfMemory);
    return b;
}

bool General::readFile(const std::string& path, std::uint8_t* block, std::int32_t& length)
{
    File f = openForReading(path);
    if (!f) {
        length = 0;
        return false;
    }
    // A file of exactly 327680 bytes also fills the block and is reported, though the result stays
    // true; 327679 bytes pass silently.
    const std::size_t n = std::fread(block, 1, kFileBlockSize, f.get());
    length = static_cast<std::int32_t>(n);
    // A full block means the file may go on beyond it; what was read stays.
    if (length == kFileBlockSize)
        reportError(kDataTooLarge);
    return true;
}

bool General::readFileExact(const std::string& path, std::uint8_t* block, std::int32_t n)
{
    File f = openForReading(path);
    if (!f)
        return false;
    const std::size_t wanted = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (std::fread(block, 1, wanted, f.get()) < wanted)
        reportError(kDataTooLarge);
    return true;
}

std::optional<std::string> General::askSavePath(const std::string& defaultExtension, const std::string& filter)
{
    return askPath(PathRequest{PathRequest::Kind::Save, defaultExtension, filter});
}

std::optional<std::string> General::askOpenPath(const std::string& defaultExtension, const std::string& filter)
{
    return askPath(PathRequest{PathRequest::Kind::Open, defaultExtension, filter});
}

bool General::stripMacBinary(std::uint8_t* block, std::int32_t& length)
{
    constexpr std::int32_t kHeader = 128;
    // At least 132 bytes are needed, so that the four compared bytes lie inside the data.
    if (length < kHeader + 4 || std::memcmp(block + kHeader, "MThd", 4) != 0)
        return false;
    std::memmove(block, block + kHeader, static_cast<std::size_t>(length - kHeader));
    length -= kHeader;
    return true;
}

std::string General::fileExtension(const std::string& path)
{
    const std::size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? path : path.substr(dot + 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

double General::ticksToSeconds(std::int64_t ticks, std::int32_t division, std::int32_t tempo)
{
    // Returns before dividing, so division may be 0 here. Otherwise 480 ticks at division 480 and
    // tempo 500000 give about 0.5 seconds.
    if (ticks == 0)
        return 0.0;
    // The order of the operations is part of the result: a delay can come
    // out just below the rounded value, and callers truncate it.
    return static_cast<double>(ticks) / division * tempo * 0.000001;
}

std::int32_t General::secondsToTicks(double seconds, std::int32_t division, std::int32_t tempo)
{
    if (seconds == 0.0 || tempo == 0)
        return 0;
    // The cast truncates: at division 480 and tempo 500000, 0.4995 seconds come to 479.52 and give
    // 479 ticks.
    return static_cast<std::int32_t>(division * seconds * 1000000.0 / tempo);
}

}  // namespace tavimbo
