/*
 * Checks how the text of a sample list becomes entries, and how a note field becomes a number. The
 * list cases feed one text to parseSampleList and compare file, name and note in order. They pin
 * down odd results as well as plain ones, so a tidier parser would fail them.
 */
#include "plugin/SampleList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorbilan {
namespace {

struct ListCase {
    const char* label;
    std::string text;
    std::vector<SampleListEntry> expected;
};

class SampleListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(SampleListTest, ReadsTheAcceptedLines)
{
    const auto entries = parseSampleList(GetParam().text);
    const auto& expected = GetParam().expected;
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].file, expected[i].file) << i;
        EXPECT_EQ(entries[i].name, expected[i].name) << i;
        EXPECT_EQ(entries[i].note, expected[i].note) << i;
    }
}

// 254 characters: the first piece of a longer line.
const std::string kFirstPiece = "a.wav,First,61," + std::string(254 - 15, 'p');

INSTANTIATE_TEST_SUITE_P(
    Lines, SampleListTest,
    ::testing::Values(
        ListCase{"LineWithEnd", "a.wav,Cat,60\n", {{"a.wav", "Cat", 60}}},
        ListCase{"LastLineWithoutEndLosesItsLastCharacter", "a.wav,Cat,60", {{"a.wav", "Cat", 6}}},
        ListCase{"EmptyFieldsVanish", "a.wav,,Cat,69\n", {{"a.wav", "Cat", 69}}},
        ListCase{"SpacesStayInFields", "a.wav, Cat, 60\n", {{"a.wav", " Cat", 60}}},
        ListCase{"ExtraFieldsIgnored", "a.wav,Cat,60,loud,x\n", {{"a.wav", "Cat", 60}}},
        ListCase{"ShortLinesSkipped", "\na.wav,Cat\n,,,\nb.wav,Dog,62\n", {{"b.wav", "Dog", 62}}},
        ListCase{"CrLfIsOneLineEnd", "a.wav,Cat,60\r\nb.wav,Dog,62\r\n", {{"a.wav", "Cat", 60}, {"b.wav", "Dog", 62}}},
        ListCase{"LongLineIsTwoPieces",
                 kFirstPiece + "b.wav,Second,62,tail-of-a-300-character-line\n",
                 {{"a.wav", "First", 61}, {"b.wav", "Second", 62}}}),
    [](const ::testing::TestParamInfo<ListCase>& p) { return std::string(p.param.label); });

// Leading blanks are skipped, reading stops at the first character that is no digit, no digits
// give 0, and a number too large stays at the largest 32-bit value.
TEST(NoteNumberTest, ReadsLikeADecimalInteger)
{
    const std::pair<const char*, int> cases[] = {{"60", 60},  {"  60", 60}, {"\t69x", 69}, {"6", 6},
                                                 {"x60", 0},  {"", 0},      {"-3", -3},    {"+7", 7},
                                                 {"99999999999999", 2147483647}};
    for (const auto& [text, note] : cases)
        EXPECT_EQ(parseNoteNumber(text), note) << '"' << text << '"';
}

}  // namespace
}  // namespace sorbilan
