// The palette object, its colour order and the PAL and ACT palette files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "palette_test_kit.h"
#include "driver/run_error.h"
#include "test_support.h"

using palette_kit::Bytes;
using palette_kit::make_palette;

namespace {

// The range constructors here and in bytes_of copy byte for byte, so CR, LF and zero bytes pass
// through unchanged and the checks on line ends see the file as it is.
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Only the first colour_count entries are copied. Comparing two results therefore compares the
// counts too, and ignores what the table holds past the colours.
std::vector<TPaletteColour> table_of(const TPalette& palette) {
  return std::vector<TPaletteColour>(palette.colour_table.begin(), palette.colour_table.begin() + palette.colour_count);
}

// The file functions' refusals as answers: true, or false with the reason.
// Every refusal ends the run with the line "Error: <reason>".
template <typename TFileCall>
bool succeeds_or_reason(TFileCall call, std::string& error) {
  // Only TRunError counts as a refusal; another exception leaves this function and fails the test.
  // The error text is written on failure only, so after a success it still holds the reason of an
  // earlier call.
  try {
    call();
    return true;
  } catch (const TRunError& failure) {
    error = failure.what();
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and would not
    // compile in a function that returns bool.
    EXPECT_EQ(failure.console_line(), "Error: " + error);
    return false;
  }
}

bool save_or_reason(TPalette& palette, const std::string& name, std::uint8_t format, std::string& error) {
  return succeeds_or_reason([&] { palette_save(palette, name, format); }, error);
}

bool load_or_reason(TPalette& palette, const std::string& name, std::uint8_t format, std::string& error) {
  return succeeds_or_reason([&] { palette_load(palette, name, format); }, error);
}

// GoogleTest makes a new fixture object for each test, so each starts with its own folder and an
// empty palette. The pointer may be replaced, as the tests that need given colours do.
class PaletteFiles : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  std::unique_ptr<TPalette> palette = palette_create(256);
  std::string error;

  // The file name depends on the format alone, so a second call in the same test overwrites the
  // first file. PaletteRejects builds the same names again to look for them in the error text.
  bool load_text(const std::string& text, std::uint8_t format = 0) {
    const std::string name = dir.file(format == 0 ? "in.pal" : "in.act");
    test_support::write_file(name, bytes_of(text));
    return load_or_reason(*palette, name, format, error);
  }
};

}  // namespace

TEST(PaletteObject, CreateGivesAnEmptyPaletteWithAZeroHistogram) {
  auto palette = palette_create(256);
  ASSERT_TRUE(palette);
  EXPECT_EQ(palette->wanted_colours, 256);
  EXPECT_EQ(palette->colour_count, 0);
  const std::uint32_t* h = palette_histogram(*palette);
  for (std::int32_t i = 0; i < histogram_cells; ++i) ASSERT_EQ(h[i], 0u) << "cell " << i;
  // palette_free takes the pointer by reference and leaves it null, which makes the second call
  // below a call on null.
  palette_free(palette);
  EXPECT_EQ(palette, nullptr);
  palette_free(palette);  // freeing nothing is harmless
  // These two counts lie just outside the accepted range: 256 passed above, 257 does not.
  EXPECT_THROW(palette_create(0), std::invalid_argument);
  EXPECT_THROW(palette_create(257), std::invalid_argument);
}

TEST(PaletteObject, AllocationFailureSpeaksTheRunsMessage) {
  const TPaletteAllocFailure failure;
  EXPECT_STREQ(failure.what(), "could not alloc mem");
  // The message must survive the view through the base class: what() is virtual, so a handler for
  // std::bad_alloc reads the same text.
  const std::bad_alloc& as_bad_alloc = failure;  // the driver may catch it as any allocation failure
  EXPECT_STREQ(as_bad_alloc.what(), "could not alloc mem");
}

// The exchange sort compares every later entry with entry j and swaps on a
// smaller sum; equal sums end up in the order this produces, not a stable one.
TEST(PaletteObject, SortPaletteKeepsTheExchangeSortOrderOfEqualSums) {
  // The table is filled by hand, so that sort_palette meets the entries in exactly this order.
  auto palette = make_palette({});
  palette->colour_count = 4;
  palette->colour_table[0] = {1, 0, 0};  // sum 1, "a"
  palette->colour_table[1] = {0, 1, 0};  // sum 1, "b"
  palette->colour_table[2] = {0, 0, 0};  // sum 0
  palette->colour_table[3] = {0, 0, 5};  // sum 5
  sort_palette(*palette);
  // j = 0: i = 2 swaps (0 < 1) -> {0, b, a, 5}; j = 1: a is not below b.
  const std::vector<TPaletteColour> expected = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 5}};
  // A stable sort would give {1, 0, 0} before {0, 1, 0}, so comparing the whole table, not just
  // the sums, tells the two orders apart.
  EXPECT_TRUE(table_of(*palette) == expected);
  // Swaps need a strictly smaller sum, so the sums 0, 1, 1, 5 are left where they are, the equal
  // pair included.
  sort_palette(*palette);  // sorting again changes nothing
  EXPECT_TRUE(table_of(*palette) == expected);
}

TEST(PaletteObject, GetSortsAndZeroesTheUnusedEntries) {
  auto palette = make_palette({});
  palette->colour_count = 3;
  // The sums are 220, 6 and 271, so the first two entries change places and the last stays,
  // although its red is the lowest.
  palette->colour_table[0] = {200, 10, 10};
  palette->colour_table[1] = {1, 2, 3};
  palette->colour_table[2] = {0, 16, 255};
  TPaletteEntries entries;
  // The buffer starts non-zero, so the zeros checked below, both the fourth bytes and the unused
  // entries, must have been written by palette_get.
  entries.fill(0xAA);
  EXPECT_EQ(palette_get(*palette, entries), 3);
  const std::vector<std::uint8_t> first = {1, 2, 3, 0, 200, 10, 10, 0, 0, 16, 255, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(entries.begin(), entries.begin() + 12), first);
  for (std::size_t i = 12; i < entries.size(); ++i) ASSERT_EQ(entries[i], 0) << "byte " << i;
}

TEST(PaletteObject, SetTakesTheFirstThreeBytesAndSorts) {
  auto palette = palette_create(256);
  // Four bytes per colour: the 77s are fourth bytes and must not reach the table. The sums 27, 3
  // and 15 are out of order, so the sort shows as well.
  const std::uint8_t entries[] = {9, 9, 9, 77, 1, 1, 1, 77, 5, 5, 5, 77};
  palette_set(*palette, entries, 3);
  const std::vector<TPaletteColour> expected = {{1, 1, 1}, {5, 5, 5}, {9, 9, 9}};
  EXPECT_TRUE(table_of(*palette) == expected);
  // A negative count is taken as no colours and empties the table, rather than leaving the three
  // from before.
  palette_set(*palette, entries, -2);
  EXPECT_EQ(palette->colour_count, 0);
}

TEST_F(PaletteFiles, TextFileOf200ColoursHas202CrLfLinesRightAligned) {
  std::vector<TPaletteColour> colours = palette_kit::random_colours(200, 7);
  // This colour has numbers of one, two and three digits, so its line shows the padding of each
  // width.
  colours[0] = {0, 16, 255};
  palette = make_palette(colours);
  const std::string name = dir.file("out.pal");
  ASSERT_TRUE(save_or_reason(*palette, name, 0, error)) << error;
  const std::string text = text_of(test_support::read_file(name));
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits at CR LF pairs only. At the end, start lies just past the last pair, so it equals the
  // text size only if nothing follows that pair. A lone LF would stay inside a line, where the
  // loop below finds it.
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "the file ends with CR LF";
  // Two header lines, the word and the count, and then one line for each of the 200 colours.
  ASSERT_EQ(lines.size(), 202u);
  EXPECT_EQ(lines[0], "PAL");
  EXPECT_EQ(lines[1], "200");
  for (const std::string& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos);
  bool found = false;
  // The colour's place after sorting depends on the random ones, so all colour lines are searched.
  // Each is 11 characters long: three numbers of width 3 and two blanks.
  for (std::size_t i = 2; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i].size(), 11u) << lines[i];
    found = found || lines[i] == "  0  16 255";
  }
  EXPECT_TRUE(found);
  // Table order, as palette_get hands it out.
  TPaletteEntries entries;
  palette_get(*palette, entries);
  char expected[16];
  std::snprintf(expected, sizeof expected, "%3d %3d %3d", entries[4 * 57], entries[4 * 57 + 1], entries[4 * 57 + 2]);
  EXPECT_EQ(lines[2 + 57], expected);
}

TEST_F(PaletteFiles, ActFileIs768BytesWithZeroEntriesPastTheColours) {
  palette = make_palette(palette_kit::random_colours(200, 8));
  const std::string name = dir.file("out.act");
  ASSERT_TRUE(save_or_reason(*palette, name, 1, error)) << error;
  const Bytes bytes = test_support::read_file(name);
  // 256 colours of three bytes each, without a count or header. Colour i is at byte 3 * i here but
  // at 4 * i in the entries.
  ASSERT_EQ(bytes.size(), 768u);
  TPaletteEntries entries;
  palette_get(*palette, entries);
  for (std::size_t i = 0; i < 256; ++i)
    for (std::size_t k = 0; k < 3; ++k) ASSERT_EQ(bytes[3 * i + k], entries[4 * i + k]) << i;
  // The loop above only shows that the file agrees with palette_get; this one checks the zeros
  // themselves, from byte 600 on.
  for (std::size_t i = 3 * 200; i < 768; ++i) ASSERT_EQ(bytes[i], 0);
}

TEST_F(PaletteFiles, UnknownFormatNeitherWritesNorReads) {
  const std::string name = dir.file("x.pal");
  // An unknown format is no refusal: both calls return normally and do nothing. The load succeeds
  // although the file does not exist, which formats 0 and 1 report as an error.
  EXPECT_TRUE(save_or_reason(*palette, name, 2, error));
  EXPECT_FALSE(test_support::file_exists(name));
  EXPECT_TRUE(load_or_reason(*palette, name, 7, error));
  EXPECT_EQ(palette->colour_count, 0);
}

struct TTextCase {
  const char* what;
  std::string text;
  std::vector<TPaletteColour> colours;  // sorted, as loaded
};

// Test names show the case, not its bytes.
void PrintTo(const TTextCase& c, std::ostream* os) { *os << c.what; }

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class PalTextLoads : public PaletteFiles, public ::testing::WithParamInterface<TTextCase> {};

TEST_P(PalTextLoads, GivesTheColours) {
  const TTextCase& c = GetParam();
  ASSERT_TRUE(load_text(c.text)) << error;
  EXPECT_TRUE(table_of(*palette) == c.colours) << c.what;
}

// Colours are expected by ascending sum, so {0, 16, 255} with 271 comes after {10, 10, 10} with
// 30. A colour's numbers may run over line ends and blank lines, but after its third number the
// rest of the line is dropped, so "extra words" is no error. Numbers missing at the end of the
// file read as 0, which makes the black fourth colour. Of 256, -1 and +3 the low 8 bits are 0, 255
// and 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, PalTextLoads,
    ::testing::Values(
        TTextCase{"CR LF lines, sorted on loading", "PAL\r\n3\r\n 10  10  10\r\n  1   2   3\r\n  0  16 255\r\n",
                  {{1, 2, 3}, {10, 10, 10}, {0, 16, 255}}},
        TTextCase{"lone LF line ends", "PAL\n2\n5 5 5\n1 1 1\n", {{1, 1, 1}, {5, 5, 5}}},
        TTextCase{"lone CR line ends and tabs", "PAL\r2\r5\t5\t5\r1 1 1\r", {{1, 1, 1}, {5, 5, 5}}},
        TTextCase{"numbers split across lines", "PAL\r\n2\r\n7\r\n8 9\r\n1 2\n\n3\r\n", {{1, 2, 3}, {7, 8, 9}}},
        TTextCase{"rest of a line is skipped", "PAL\r\n2 colours\r\n4 4 4 extra words\r\n2 2 2 x\r\n",
                  {{2, 2, 2}, {4, 4, 4}}},
        TTextCase{"count 4 with three colour lines: a black fourth", "PAL\r\n4\r\n9 9 9\r\n8 8 8\r\n7 7 7\r\n",
                  {{0, 0, 0}, {7, 7, 7}, {8, 8, 8}, {9, 9, 9}}},
        TTextCase{"values keep their low 8 bits", "PAL\r\n1\r\n256 -1 +3\r\n", {{0, 255, 3}}},
        TTextCase{"a number at the end of the file is 0", "PAL\r\n1\r\n5 6", {{5, 6, 0}}}));

TEST_F(PaletteFiles, CountAbove256LoadsTheFirst256) {
  std::string text = "PAL\r\n300\r\n";
  // The reds rise from 0 to 255 in the first 256 lines, so sorting leaves each colour at the index
  // of its line.
  for (int i = 0; i < 300; ++i) text += std::to_string(i % 256) + " 0 0\r\n";
  ASSERT_TRUE(load_text(text)) << error;
  ASSERT_EQ(palette->colour_count, 256);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(palette->colour_table[i].red, i);  // lines 256..299 not read
}

struct TRejectCase {
  const char* what;
  std::string text;
  std::uint8_t format;
  const char* reason;  // part of the error text
};

// Test names show the case, not its bytes.
void PrintTo(const TRejectCase& c, std::ostream* os) { *os << c.what; }

class PaletteRejects : public PaletteFiles, public ::testing::WithParamInterface<TRejectCase> {};

// A bad file ends the run with a reason naming the file, and the palette
// keeps what it had.
TEST_P(PaletteRejects, WithAReasonNamingTheFile) {
  const TRejectCase& c = GetParam();
  // The colours and the histogram cell are marks set before the load: a load that cleared or
  // partly filled the palette before refusing would change them.
  palette = make_palette({{1, 2, 3}, {4, 5, 6}});
  palette_histogram(*palette)[99] = 5;
  EXPECT_FALSE(load_text(c.text, c.format)) << c.what;
  const std::string name = dir.file(c.format == 0 ? "in.pal" : "in.act");
  EXPECT_NE(error.find("`" + name + "'"), std::string::npos) << error;
  EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  const std::vector<TPaletteColour> kept = {{1, 2, 3}, {4, 5, 6}};
  EXPECT_TRUE(table_of(*palette) == kept);
  EXPECT_EQ(palette_histogram(*palette)[99], 5u);
}

// The first line must match exactly, case and blanks included. A missing count reads as 0 and so
// gives "no colours", while a word gives "not a number". Values such as 256 are cut to 8 bits when
// loaded, but 99999999999 does not even fit 32 bits and is refused. The ACT cases lie on both
// sides of the one accepted size: 772 bytes and none.
INSTANTIATE_TEST_SUITE_P(
    Cases, PaletteRejects,
    ::testing::Values(TRejectCase{"lower-case first line", "pal\r\n1\r\n1 1 1\r\n", 0, "first line"},
                      TRejectCase{"blank after PAL", "PAL \r\n1\r\n1 1 1\r\n", 0, "first line"},
                      TRejectCase{"empty file", "", 0, "first line"},
                      TRejectCase{"count 0", "PAL\r\n0\r\n", 0, "no colours"},
                      TRejectCase{"negative count", "PAL\r\n-3\r\n1 1 1\r\n", 0, "no colours"},
                      TRejectCase{"count missing", "PAL\r\n", 0, "no colours"},
                      TRejectCase{"a word for a count", "PAL\r\nmany\r\n", 0, "not a number"},
                      TRejectCase{"a word for a colour", "PAL\r\n1\r\n1 x 1\r\n", 0, "not a number"},
                      TRejectCase{"a number too large", "PAL\r\n1\r\n1 99999999999 1\r\n", 0, "not a number"},
                      TRejectCase{"ACT of 772 bytes", std::string(772, '\x10'), 1, "768"},
                      TRejectCase{"empty ACT", "", 1, "768"}));

TEST_F(PaletteFiles, MissingFileIsAnErrorNamingIt) {
  const std::string name = dir.file("nowhere.pal");
  EXPECT_FALSE(load_or_reason(*palette, name, 0, error));
  EXPECT_NE(error.find("`" + name + "'"), std::string::npos) << error;
  EXPECT_FALSE(load_or_reason(*palette, name, 1, error));
  EXPECT_NE(error.find("`" + name + "'"), std::string::npos) << error;
}

// An endless file named as the palette is refused, not read into memory.
TEST_F(PaletteFiles, DeviceWithoutEndIsRefused) {
  if (!test_support::file_exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero";
  // The device yields zero bytes without end, so a loader that first read the whole file would
  // never return. Both formats must therefore stop by themselves.
  for (std::uint8_t format : {std::uint8_t{0}, std::uint8_t{1}}) {
    EXPECT_FALSE(load_or_reason(*palette, "/dev/zero", format, error));
    EXPECT_NE(error.find("`/dev/zero'"), std::string::npos) << error;
  }
  EXPECT_EQ(palette->colour_count, 0);
}

TEST_F(PaletteFiles, UnwritableFileIsAnErrorNamingIt) {
  // The parent folders do not exist, so the file cannot be created.
  const std::string name = dir.file("no/such/folder.pal");
  EXPECT_FALSE(save_or_reason(*palette, name, 0, error));
  EXPECT_NE(error.find("`" + name + "'"), std::string::npos) << error;
}

TEST_F(PaletteFiles, ActFileLoadsAll256ColoursSorted) {
  std::string bytes(768, '\0');
  for (int i = 0; i < 256; ++i) {
    // The sums fall from 256 at i = 0 to 128 at i = 255, so the file is in roughly the reverse of
    // the wanted order and the load has to sort it.
    bytes[3 * i] = static_cast<char>(255 - i);
    bytes[3 * i + 1] = static_cast<char>(i / 2);
    bytes[3 * i + 2] = 1;
  }
  ASSERT_TRUE(load_text(bytes, 1)) << error;
  ASSERT_EQ(palette->colour_count, 256);
  for (int i = 1; i < 256; ++i) {
    const auto& a = palette->colour_table[i - 1];
    const auto& b = palette->colour_table[i];
    ASSERT_LE(a.red + a.green + a.blue, b.red + b.green + b.blue);
  }
}

// Loading a file in arbitrary order and saving it again gives ascending sums,
// and a saved file reads back to the same table in either format.
TEST_F(PaletteFiles, RoundTripsInBothFormats) {
  const std::vector<TPaletteColour> colours = palette_kit::random_colours(256, 3);
  std::string text = "PAL\r\n256\r\n";
  for (const auto& c : colours)
    text += std::to_string(c.red) + " " + std::to_string(c.green) + " " + std::to_string(c.blue) + "\n";
  ASSERT_TRUE(load_text(text)) << error;
  // The table as loaded, already sorted, is the reference, since the random colours were in
  // arbitrary order.
  const std::vector<TPaletteColour> loaded = table_of(*palette);
  for (std::uint8_t format : {std::uint8_t{0}, std::uint8_t{1}}) {
    const std::string name = dir.file(format == 0 ? "again.pal" : "again.act");
    ASSERT_TRUE(save_or_reason(*palette, name, format, error)) << error;
    // A new palette for each format, so that equal tables can only come from the file. Order among
    // equal sums holds too: the file is already sorted, and the sort swaps only for a smaller sum.
    auto other = palette_create(256);
    ASSERT_TRUE(load_or_reason(*other, name, format, error)) << error;
    EXPECT_TRUE(table_of(*other) == loaded) << "format " << int(format);
  }
  for (std::size_t i = 1; i < loaded.size(); ++i)
    ASSERT_LE(loaded[i - 1].red + loaded[i - 1].green + loaded[i - 1].blue,
              loaded[i].red + loaded[i].green + loaded[i].blue);
}

// A mapper made after a load maps onto the loaded colours, never with an
// answer computed for the earlier colours.
TEST_F(PaletteFiles, LoadingClearsTheNearestColourCache) {
  ASSERT_TRUE(load_text("PAL\r\n2\r\n0 0 0\r\n250 250 250\r\n")) << error;
  const std::uint8_t grey[3] = {200, 200, 200};
  // 9 is no index of a two-colour table, so a mapping that wrote nothing would show.
  std::uint8_t index = 9;
  palette_map(TPaletteMapper(*palette), grey, &index, 1, 1);
  EXPECT_EQ(index, 1);  // the light colour
  // The same grey is mapped again, but the nearer colour is now at the other index: it is 10 away
  // in red alone, against 55 in each channel for the lighter one. An answer kept from the first
  // table would still be 1.
  ASSERT_TRUE(load_text("PAL\r\n2\r\n190 200 200\r\n255 255 255\r\n")) << error;
  palette_map(TPaletteMapper(*palette), grey, &index, 1, 1);
  EXPECT_EQ(index, 0);  // now (190, 200, 200) is nearer
  EXPECT_EQ(index, palette_kit::brute_force_pixel(*palette, 200, 200, 200));
}
