/*
 * Tests a reader for a sectioned key=value text format. In it, "[name]" opens a section, lines
 * before any header belong to an unnamed section named "", and "//" comments are kept either as
 * the leading comment of the next section or item or as a right comment after a value. The fixture
 * writes text into a temporary directory and loads it through one shared reader, so tests that
 * load twice also check that a new Load discards the earlier contents. Results are integer codes
 * (0 on success, 2 to 5 for syntax errors, 6 for open failures, 8 and 9 for look-up misses) paired
 * with the text of GetLastError.
 */
#include "fileHelper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using OrynSdk::fileHelper;
using OrynSdk::fileSection;

class FileHelperTest : public ::testing::Test {
 protected:
  // Writes `text` to a file of the test directory and loads it.
  int LoadText(const std::string& text, const std::string& name = "cfg.json") {
    // Binary mode keeps "\r" and NUL bytes exactly as given. The unnamed ofstream on the next line
    // is destroyed at the end of its statement, which flushes and closes the file before Load
    // reads it.
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return reader_.Load(path);
  }

  // Must stay declared before dir_: members initialise in declaration order, so dir_ reads the
  // path of a directory that already exists.
  testsupport::TempDir tmp_{"fh"};
  const std::string dir_ = tmp_.path();
  fileHelper reader_;
};

TEST_F(FileHelperTest, SectionsItemsAndComments) {
  // "top = 1" precedes every header and lands in the unnamed section. The comment line and the
  // blank line after it gather into the leading comment of [First], whose header name is trimmed
  // and whose text after "]" is ignored.
  const std::string text =
      "top = 1\n"
      "// about the first section\n"
      "\n"
      "[ First ] trailing text\n"
      "  key = value // note  \n"
      "path=/dev//video0\n"
      "   // lead\n"
      "k2=v2\n"
      "k2=second\n"
      "[Second]\n"
      "x=\n";
  ASSERT_EQ(LoadText(text), 0) << reader_.GetLastError();

  std::vector<std::string> names{"before"};
  // GetSections appends to the vector rather than clearing it, and returns the resulting size:
  // "before" plus three section names gives 4, with the unnamed section first in file order.
  EXPECT_EQ(reader_.GetSections(names), 4);
  EXPECT_EQ(names, (std::vector<std::string>{"before", "", "First", "Second"}));
  // The unnamed section counts too: "", First and Second make 3.
  EXPECT_EQ(reader_.GetSectionNum(), 3);

  std::string v;
  std::string c;
  EXPECT_EQ(reader_.getValue("", "top", &v), 0);
  EXPECT_EQ(v, "1");

  const fileSection* first = reader_.getSection("First");
  ASSERT_NE(first, nullptr);
  // Leading comments keep their line feeds, so the blank line adds a second "\n".
  EXPECT_EQ(first->comment, "// about the first section\n\n");
  EXPECT_EQ(first->rightComment, "");
  // The four items are key, path and the two k2 lines; duplicates are not merged.
  ASSERT_EQ(first->items.size(), 4u);
  EXPECT_EQ(first->items[0].key, "key");
  EXPECT_EQ(first->items[0].value, "value");
  // The right comment is stored without its "//" and with surrounding spaces trimmed.
  EXPECT_EQ(first->items[0].rightComment, "note");
  EXPECT_EQ(first->items[0].comment, "");
  // A value holding "//" is cut there.
  EXPECT_EQ(first->items[1].value, "/dev");
  EXPECT_EQ(first->items[1].rightComment, "video0");
  // The indented comment line is trimmed before the comment check, so it attaches to the first k2
  // as "// lead\n".
  EXPECT_EQ(first->items[2].comment, "// lead\n");

  // A repeated key adds an item; look-ups find the first.
  EXPECT_EQ(reader_.getValue("First", "k2", &v, &c), 0);
  EXPECT_EQ(v, "v2");
  // The optional fourth argument receives the item's leading comment, not its right comment.
  EXPECT_EQ(c, "// lead\n");
  EXPECT_EQ(reader_.getValue("Second", "x", &v), 0);
  // An empty right-hand side is a valid item whose value is "".
  EXPECT_EQ(v, "");
  EXPECT_EQ(reader_.getSection("first"), nullptr);  // case-sensitive
  EXPECT_EQ(reader_.getSection("Missing"), nullptr);
}

TEST_F(FileHelperTest, LoadErrors) {
  // Each row pairs an input with its code and the exact GetLastError text, compared byte for byte.
  // "[ ]" trims to "", which clashes with the unnamed section already present, so it reports the
  // duplicate code 4. In the last row the comment is cut before the "=" search, leaving "no
  // equals" without any "=".
  struct Case {
    const char* text;
    int code;
    const char* error;
  } const cases[] = {
      {"[abc\n", 2, "no matched ] found!"},
      {"[]\n", 3, "section name is empty"},
      {"[PLL]\na=1\n[PLL]\n", 4, "section PLLalready exist"},
      {"[ ]\n", 4, "section already exist"},  // trims to the unnamed section's name
      {"[A]\ngarbage line\n", 5, "parse line failed:garbage line"},
      {"[A]\nno equals // but a comment=\n", 5, "parse line failed:no equals"},
  };
  // One reader serves all rows, so each Load must also replace the error text left by the previous
  // row.
  for (const Case& c : cases) {
    EXPECT_EQ(LoadText(c.text), c.code) << c.text;
    EXPECT_EQ(reader_.GetLastError(), c.error) << c.text;
  }
  // What was read before the bad line stays available.
  ASSERT_EQ(LoadText("[PLL]\nfreq0=120\n[PLL]\nfreq0=5\n"), 4);
  int f = 0;
  EXPECT_EQ(reader_.GetIntValue("PLL", "freq0", &f), 0);
  EXPECT_EQ(f, 120);
}

// Everything a reader holds, in file order, as one comparable text.
std::string Dump(fileHelper& r) {
  // Putting the path and the last error into the dump means that equal dumps also prove equal
  // error texts.
  std::string out = r.GetFilePath() + "|" + r.GetLastError() + "\n";
  std::vector<std::string> names;
  r.GetSections(names);
  for (const std::string& name : names) {
    // Load refuses duplicate section names with code 4, so the name alone finds each section; ""
    // returns the unnamed one.
    const fileSection* s = r.getSection(name);
    out += "[" + name + "]" + s->comment + "|" + s->rightComment + "\n";
    for (const auto& item : s->items) {
      out += item.key + "=" + item.value + "|" + item.comment + "|" + item.rightComment + "\n";
    }
  }
  return out;
}

// The memory entry parses the bytes exactly as the file entry parses a file
// holding them: line ends, a missing last newline, carriage returns, NULs,
// syntax errors with what was read before them.
TEST_F(FileHelperTest, MemoryEntryReadsLikeTheFile) {
  // The inputs are: empty input, blank lines only, no final newline, CRLF endings, embedded NULs,
  // a duplicate section after good content, a bad item line, an unclosed bracket and heavy white
  // space. The NUL input is built with an explicit length of 14, because a plain literal would
  // stop at its first NUL.
  const std::string texts[] = {
      "",
      "\n\n",
      "[A]\nk=v",
      "[A]\r\nk = v // c\r\n\r\n// lead\r\n[B]\nx=1\n",
      std::string("[A]\nk=v\0w\nz=\0\n", 14),
      "top=1\n[A]\n// c\n\nk=1\n[A]\nk=2\n",
      "[A]\nno equals\nk=1\n",
      "[abc\n",
      "   \t[ Spaced ]  trailing // r\n   k   =   v   \n\n",
  };
  for (const std::string& text : texts) {
    // The return code is ignored here: this call only writes the file, and the comparison uses
    // fresh readers.
    LoadText(text);
    fileHelper file;  // fresh, so no earlier error text lingers
    const int fromFile = file.Load(dir_ + "/cfg.json");
    const std::string viaFile = Dump(file);
    fileHelper memory;
    // Passing the same path keeps GetFilePath, and so the dumps, identical.
    EXPECT_EQ(memory.LoadFromMemory(text.data(), text.size(), dir_ + "/cfg.json"), fromFile) << text;
    EXPECT_EQ(Dump(memory), viaFile) << text;
  }
  // Loading replaces what was there; a null pointer reads as empty text.
  fileHelper r;
  // 8 is the length of "[A]\nk=1\n" without its terminating NUL.
  ASSERT_EQ(r.LoadFromMemory("[A]\nk=1\n", 8), 0);
  // A null pointer with length 5 still yields an empty load: the earlier section A is gone, and
  // the given path is recorded.
  ASSERT_EQ(r.LoadFromMemory(nullptr, 5, "none"), 0);
  EXPECT_EQ(r.GetSectionNum(), 1);  // the leading unnamed section only
  EXPECT_EQ(r.GetFilePath(), "none");
  EXPECT_EQ(r.getSection("A"), nullptr);
}

TEST_F(FileHelperTest, OpenFailures) {
  const std::string missing = dir_ + "/nope.json";
  EXPECT_EQ(reader_.Load(missing), 6);
  EXPECT_EQ(reader_.GetLastError(), "open " + missing + "file failed!");
  // Even a failed open leaves the unnamed section in place and records the path.
  EXPECT_EQ(reader_.GetSectionNum(), 1);  // only the unnamed section
  EXPECT_EQ(reader_.GetFilePath(), missing);
  // Not regular files: a directory, a FIFO (would block until a writer comes).
  EXPECT_EQ(reader_.Load(dir_), 6);
  const std::string fifo = dir_ + "/fifo";
  // 0600 gives the owner read and write access; the assertion stops the test if the FIFO cannot be
  // made.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(reader_.Load(fifo), 6);
}

TEST_F(FileHelperTest, SecondLoadReplacesContents) {
  // Different file names show that the replacement does not depend on reusing one path.
  ASSERT_EQ(LoadText("[A]\na=1\n", "one.json"), 0);
  ASSERT_EQ(LoadText("[B]\nb=2\n", "two.json"), 0);
  EXPECT_EQ(reader_.getSection("A"), nullptr);
  EXPECT_NE(reader_.getSection("B"), nullptr);
  // The unnamed section plus B.
  EXPECT_EQ(reader_.GetSectionNum(), 2);
}

TEST_F(FileHelperTest, LookUpErrorsLeaveOutputsAlone) {
  ASSERT_EQ(LoadText("[A]\na=1\n"), 0);
  std::string v = "untouched";
  std::string c = "untouched";
  // Code 8 means a missing key in an existing section, and code 9 a missing section.
  EXPECT_EQ(reader_.getValue("A", "b", &v, &c), 8);
  EXPECT_EQ(reader_.GetLastError(), "not find the key b");
  EXPECT_EQ(reader_.getValue("B", "a", &v, &c), 9);
  EXPECT_EQ(reader_.GetLastError(), "not find the section B");
  // On either miss, neither output string is written.
  EXPECT_EQ(v, "untouched");
  EXPECT_EQ(c, "untouched");
  int i = 77;
  // The typed getters return the same miss codes and likewise keep their outputs.
  EXPECT_EQ(reader_.GetIntValue("A", "b", &i), 8);
  EXPECT_EQ(i, 77);
  char b = 5;
  EXPECT_EQ(reader_.GetBoolValue("B", "a", &b), 9);
  EXPECT_EQ(b, 5);
}

TEST_F(FileHelperTest, TypedValues) {
  ASSERT_EQ(LoadText("[C]\n"
                     "ValidDistMax=7000\n"
                     "text=abc\n"
                     "hex=0x10\n"
                     "neg=-12\n"
                     "lead=42abc\n"
                     "huge=99999999999999999999\n"
                     "tiny=-99999999999999999999\n"
                     "d=2.5e3\n"
                     "s=hello world\n"),
            0);
  // The expected ints follow base-10 prefix parsing clamped to the int range: "0x10" stops at the
  // "x" and gives 0, "42abc" gives 42, twenty nines give INT_MAX and their negative gives INT_MIN.
  // An unparsable "text" gives 0 rather than the default, which only a missing key gets.
  struct IntCase {
    const char* key;
    int expected;
  } const ints[] = {
      {"ValidDistMax", 7000}, {"missing", 4500}, {"text", 0},       {"hex", 0},
      {"neg", -12},           {"lead", 42},      {"huge", INT_MAX}, {"tiny", INT_MIN},
  };
  for (const IntCase& c : ints) {
    // The -1 shows whether the getter wrote anything at all.
    int v = -1;
    reader_.GetIntValueOrDefault("C", c.key, &v, 4500);
    EXPECT_EQ(v, c.expected) << c.key;
  }
  int v = -1;
  // A missing section falls back to the default, just as a missing key does.
  reader_.GetIntValueOrDefault("NoSection", "ValidDistMax", &v, 4500);
  EXPECT_EQ(v, 4500);

  double d = 0;
  reader_.GetDoubleValueOrDefault("C", "d", &d, 1.0);
  EXPECT_DOUBLE_EQ(d, 2500.0);
  reader_.GetDoubleValueOrDefault("C", "nod", &d, 1.5);
  EXPECT_DOUBLE_EQ(d, 1.5);
  // An unparsable text still returns 0 and writes 0.0.
  EXPECT_EQ(reader_.GetDoubleValue("C", "text", &d), 0);
  EXPECT_DOUBLE_EQ(d, 0.0);

  std::string s;
  EXPECT_EQ(reader_.GetStringValue("C", "s", &s), 0);
  EXPECT_EQ(s, "hello world");
  reader_.GetStringValueOrDefault("C", "nos", &s, "dflt");
  EXPECT_EQ(s, "dflt");
}

TEST_F(FileHelperTest, BoolValues) {
  ASSERT_EQ(LoadText("[B]\na=TRUE\nb=1\nc=false\nd=0\ne=yes\nf=True\ng=FALSE\nh=\n"), 0);
  // Only "true" and "false" in any letter case, plus "1" and "0", are recognised. "yes" and the
  // empty value leave the output at its preset 9, while the call still returns 0.
  struct Case {
    const char* key;
    char expected;
  } const cases[] = {{"a", 1}, {"b", 1}, {"c", 0}, {"d", 0}, {"e", 9}, {"f", 1}, {"g", 0}, {"h", 9}};
  for (const Case& c : cases) {
    char out = 9;
    EXPECT_EQ(reader_.GetBoolValue("B", c.key, &out), 0) << c.key;
    EXPECT_EQ(out, c.expected) << c.key;
    char viaDefault = 9;
    // A default of 1 would show if it were applied, so the unchanged 9 proves that an unknown text
    // bypasses it.
    reader_.GetBoolValueOrDefault("B", c.key, &viaDefault, 1);
    EXPECT_EQ(viaDefault, c.expected) << c.key;  // an unknown text does not take the default
  }
  char out = 9;
  // Only a missing key takes the default.
  reader_.GetBoolValueOrDefault("B", "missing", &out, 0);
  EXPECT_EQ(out, 0);
}

TEST(FileHelperStrings, TrimSplitCompare) {
  struct TrimCase {
    std::string in;
    std::string out;
  } const trims[] = {
      {"  a b \t\r", "a b"},
      {"", ""},
      {" \t\n\v\f\r ", ""},
      // Bytes of 0x80 and above are not white space and survive as they are.
      {"\xA0x\xA0", "\xA0x\xA0"},
      {" \xFF\x85 ", "\xFF\x85"},
  };
  // Trim removes the six ASCII white-space characters at both ends only.
  for (const TrimCase& c : trims) {
    std::string s = c.in;
    fileHelper::trim(s);
    EXPECT_EQ(s, c.out);
  }

  std::string l;
  std::string r;
  // split cuts at the first delimiter and trims both halves, so "v = w" keeps its inner "=" and
  // spaces.
  EXPECT_TRUE(fileHelper::split(" k = v = w ", "=", &l, &r));
  EXPECT_EQ(l, "k");
  EXPECT_EQ(r, "v = w");
  // Without a delimiter, split returns false, puts the whole trimmed text on the left and clears
  // the right.
  EXPECT_FALSE(fileHelper::split(" alone ", "=", &l, &r));
  EXPECT_EQ(l, "alone");
  EXPECT_EQ(r, "");
  // parse splits on "=" without looking for "//"; cutting comments is left to the loader, as the
  // earlier tests show.
  EXPECT_TRUE(fileHelper::parse("a//b=c", &l, &r));
  EXPECT_EQ(l, "a//b");

  EXPECT_TRUE(fileHelper::StringCmpIgnoreCase("TrUe", "true"));
  // The lengths must match, so a trailing space makes the strings unequal.
  EXPECT_FALSE(fileHelper::StringCmpIgnoreCase("true", "true "));
  // 0xE9 and 0xC9 differ only in bit 0x20, like an ASCII case pair, yet stay unequal; in the next
  // line, the ASCII letter after 0xFF still folds.
  EXPECT_FALSE(fileHelper::StringCmpIgnoreCase("\xE9", "\xC9"));  // no case folding beyond ASCII
  EXPECT_TRUE(fileHelper::StringCmpIgnoreCase("\xFFz", "\xFFZ"));
  EXPECT_TRUE(fileHelper::StartWith("//x", "//"));
  EXPECT_FALSE(fileHelper::StartWith("/", "//"));
  fileHelper f;
  EXPECT_TRUE(f.IsCommentLine("// note"));
  // The delimiter must sit at position 0. The loader trims lines before testing them, as the
  // indented "// lead" above shows.
  EXPECT_FALSE(f.IsCommentLine(" // note"));
}

TEST_F(FileHelperTest, HostileInput) {
  // One line far longer than any buffer.
  const std::string longValue(1 << 20, 'v');
  ASSERT_EQ(LoadText("[L]\nk=" + longValue + "\n"), 0);
  std::string v;
  EXPECT_EQ(reader_.getValue("L", "k", &v), 0);
  EXPECT_EQ(v, longValue);

  // Empty file and a file without a final line feed.
  EXPECT_EQ(LoadText(""), 0);
  // An empty file still yields the unnamed section.
  EXPECT_EQ(reader_.GetSectionNum(), 1);
  // "last=2" has no line feed and the other lines end in "\r\n"; both parse to clean ints, as the
  // check of "last" shows.
  ASSERT_EQ(LoadText("[A]\r\nk=1\r\nlast=2"), 0);
  int i = 0;
  EXPECT_EQ(reader_.GetIntValue("A", "last", &i), 0);
  EXPECT_EQ(i, 2);

  // Binary garbage, NUL bytes included: a result code, never a crash.
  std::string garbage;
  // A fixed formula rather than a random source keeps the bytes identical on every run.
  for (int n = 0; n < 4096; ++n) garbage.push_back(static_cast<char>((n * 131 + 7) & 0xFF));
  const int code = LoadText(garbage);
  // The file exists, so code 6 cannot occur; any of the parse outcomes 0 and 2 to 5 is accepted.
  EXPECT_TRUE(code == 0 || code == 2 || code == 3 || code == 4 || code == 5) << code;
  // The explicit length 10 keeps the NUL, and the value reads back as three bytes with the NUL
  // inside.
  EXPECT_EQ(LoadText(std::string("[A]\nk=a\0b\n", 10)), 0);
  EXPECT_EQ(reader_.getValue("A", "k", &v), 0);
  EXPECT_EQ(v, std::string("a\0b", 3));
}

TEST_F(FileHelperTest, PrintDumpsTheStructure) {
  ASSERT_EQ(LoadText("a=1\n// c\n[S]\nk=v // r\n"), 0);
  testing::internal::CaptureStdout();
  reader_.print();
  const std::string out = testing::internal::GetCapturedStdout();
  // The dump prints each section's leading comment before its header, the unnamed section as "[]",
  // and a comment line for every item. An "rcomment" line appears only for k=v, the one item with
  // a right comment. "// c" belongs to [S] because it precedes that header.
  const std::string expected =
      "############ print start ############\n"
      "filePath:[" +
      dir_ +
      "/cfg.json]\n"
      "commentDelimiter:[//]\n"
      "comment :[\n]\n"
      "section :\n[]\n"
      "    comment :[\n]\n"
      "    parm    :a=1\n"
      "comment :[\n// c\n]\n"
      "section :\n[S]\n"
      "    comment :[\n]\n"
      "    parm    :k=v\n"
      "    rcomment:[\nr]\n"
      "############ print end ############\n";
  EXPECT_EQ(out, expected);
}

}  // namespace
