// Macro files: which paths are converted, the ".mac" conversion and the plain form, the
// byte-order mark and the bounded reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "exe/JVQRun/basic/macro_file.h"

namespace {

// Conversion needs the text from the first dot of the whole path, directories included, to be
// exactly ".mac", case included. So "/home/u.ser/login.mac" yields ".ser/login.mac" and
// "my.macro.mac" yields ".macro.mac", and neither is converted; a path without a dot isn't either.
TEST(MacroFile, OnlyTheTextFromTheFirstDotDecidesTheConversion) {
  struct Case {
    const char *path;
    bool converted;
  } cases[] = {
      {"macro.mac", true},
      {"/home/user/macros/login.mac", true},
      {"macro.MAC", false},
      {"macro.Mac", false},
      {"my.macro.mac", false},
      {"/home/u.ser/login.mac", false},
      {"macro.mac.bak", false},
      {"macro.bvb", false},
      {"macromac", false},
      {".mac", true},
      {"", false},
  };
  // Printing the path names the failing row, and EXPECT lets the remaining rows run.
  for (const Case &c : cases) EXPECT_EQ(bv::IsConvertedMacroPath(c.path), c.converted) << c.path;
}

// Lines after the marker are statements until the first routine line; from there on everything is
// copied as written, ahead of the generated Main. Statements move into Main behind a tab, so an
// empty one becomes a lone tab. The Dim line appears only when there is a routine. An upper-case
// OPTION EXPLICIT goes to the top instead of into Main and brings an empty line after it, even
// when it stands among routines.
TEST(MacroFile, TheMacConversionTable) {
  // The leading CRLF is the separator written before Main even when nothing precedes it, and no
  // line end follows End Sub. Input without a usable marker gives this text rather than an error.
  const std::string kEmptyMain = "\r\nSub Main\r\nEnd Sub";
  struct Case {
    const char *name;
    std::string file;
    std::string text;
  } cases[] = {
      {"no source marker", "[PCOMM SCRIPT]\nLanguage=VBSCRIPT\nx = 1\n", kEmptyMain},
      {"empty file", "", kEmptyMain},
      {"header lines dropped", "Description=a\n[PCOMM SCRIPT SOURCE]\nx = 1\n",
       "\r\nSub Main\r\n\tx = 1\r\nEnd Sub"},
      // The marker must be the whole line.
      {"marker with blanks", " [PCOMM SCRIPT SOURCE]\nx = 1\n", kEmptyMain},
      {"statements placed in Main, routines after the declaration",
       "[PCOMM SCRIPT SOURCE]\nOPTION EXPLICIT\nx = 1\n\ny = 2\nSUB Helper()\n  z = 3\nEnd Sub\nsub Other\n",
       "OPTION EXPLICIT\r\n\r\nDim autECLSession As Object\r\n\r\nSUB Helper()\r\n  z = 3\r\nEnd Sub\r\nsub Other\r\n"
       "\r\nSub Main\r\n\tx = 1\r\n\t\r\n\ty = 2\r\nEnd Sub"},
      {"indented routine with tabs", "[PCOMM SCRIPT SOURCE]\n\t  Sub A\nb\n",
       "Dim autECLSession As Object\r\n\r\n\t  Sub A\r\nb\r\n\r\nSub Main\r\nEnd Sub"},
      // "Subroutine" is not "sub ", and "sub" alone is too short.
      {"not a routine", "[PCOMM SCRIPT SOURCE]\nSubroutine = 1\nsub\n",
       "\r\nSub Main\r\n\tSubroutine = 1\r\n\tsub\r\nEnd Sub"},
      {"the connection call becomes the host-access object",
       "[PCOMM SCRIPT SOURCE]\n  autECLSession.SetConnectionByName(\"A\")\nautECLSession.autECLPS.SendKeys \"x\"\n",
       "\r\nSub Main\r\n\tSet autECLSession = CreateObject(\"Norvane.autECLSession\")\r\n"
       "\tautECLSession.SelectActiveSession()\r\n\tautECLSession.autECLPS.SendKeys \"x\"\r\nEnd Sub"},
      // Inside a routine the call stays as written.
      {"connection call in a routine", "[PCOMM SCRIPT SOURCE]\nsub A\nautECLSession.SetConnectionByName(\"A\")\n",
       "Dim autECLSession As Object\r\n\r\nsub A\r\nautECLSession.SetConnectionByName(\"A\")\r\n\r\nSub Main\r\nEnd Sub"},
      {"OPTION EXPLICIT among routines", "[PCOMM SCRIPT SOURCE]\nsub A\nOPTION EXPLICIT\n",
       "Dim autECLSession As Object\r\n\r\nsub A\r\nOPTION EXPLICIT\r\n\r\n\r\nSub Main\r\nEnd Sub"},
      {"lower-case option is a statement", "[PCOMM SCRIPT SOURCE]\noption explicit\n",
       "\r\nSub Main\r\n\toption explicit\r\nEnd Sub"},
      {"CRLF lines and no last line end", "h\r\n[PCOMM SCRIPT SOURCE]\r\nx = 1\r\ny = 2",
       "\r\nSub Main\r\n\tx = 1\r\n\ty = 2\r\nEnd Sub"},
      // A file that starts with the mark still finds its marker.
      {"byte-order mark", "\xEF\xBB\xBF[PCOMM SCRIPT SOURCE]\nx = 1\n", "\r\nSub Main\r\n\tx = 1\r\nEnd Sub"},
      // The foreign object's name is kept in a converted macro.
      {"foreign name untouched", "[PCOMM SCRIPT SOURCE]\nCreateObject(\"EXTRA.System\")\n",
       "\r\nSub Main\r\n\tCreateObject(\"EXTRA.System\")\r\nEnd Sub"},
  };
  for (const Case &c : cases) EXPECT_EQ(bv::BuildMacroText(c.file, true), c.text) << c.name;
}

// Every line gets a CRLF, even a last one that had no line end, while an empty file has no lines
// and stays empty. When adding rows, split a literal after a hex escape if a hex digit follows:
// "\xBF" directly before "b" would be read as one longer escape.
TEST(MacroFile, ThePlainFormTable) {
  struct Case {
    const char *name;
    std::string file;
    std::string text;
  } cases[] = {
      {"lines end in CRLF", "a\nb\r\nc", "a\r\nb\r\nc\r\n"},
      {"empty file", "", ""},
      {"empty lines kept", "\n\n", "\r\n\r\n"},
      {"both names replaced", "CreateObject(\"EXTRA.System\") ' EXTRA.System\n",
       "CreateObject(\"Norvane.Brelvon\") ' Norvane.Brelvon\r\n"},
      {"other letter case left", "extra.system EXTRA.SYSTEM Extra.System\n", "extra.system EXTRA.SYSTEM Extra.System\r\n"},
      {"adjacent occurrences", "EXTRA.SystemEXTRA.System", "Norvane.BrelvonNorvane.Brelvon\r\n"},
      {"byte-order mark dropped", "\xEF\xBB\xBFMsgBox 1\n", "MsgBox 1\r\n"},
      {"a mark alone is an empty line", "\xEF\xBB\xBF", "\r\n"},
      {"a mark later on stays", "a\n\xEF\xBB\xBF" "b\n", "a\r\n\xEF\xBB\xBF" "b\r\n"},
      {"a part of the mark stays", "\xEF\xBBx\n", "\xEF\xBBx\r\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(bv::BuildMacroText(c.file, false), c.text) << c.name;
}

TEST(MacroFile, TheReaderTakesRegularFilesWithinItsBound) {
  std::string bytes;
  // File names are appended without a separator, so the paths rely on this folder ending in one.
  const std::string dir = ::testing::TempDir();
  EXPECT_EQ(bv::ReadMacroFile(dir + "no-such-macro-file", bytes), bv::MacroFileRead::NotOpened);
  EXPECT_EQ(bv::ReadMacroFile(dir, bytes), bv::MacroFileRead::NotOpened);  // a folder
  const std::string path = dir + "macro_reader_test.bvb";
  // The bare LF and the missing final line end show that the reader returns the bytes unchanged,
  // leaving line ends to the conversion.
  std::string body(100000, 'x');
  body += "\nend";
  // The temporary stream closes at the end of this statement, so the data is on file before the
  // read.
  std::ofstream(path, std::ios::binary) << body;
  EXPECT_EQ(bv::ReadMacroFile(path, bytes), bv::MacroFileRead::Ok);
  EXPECT_EQ(bytes, body);
  {
    // Reopening truncates the earlier content, and the enclosing block closes the stream before
    // the size is tested.
    std::ofstream big(path, std::ios::binary);
    big.seekp(static_cast<std::streamoff>(bv::kMaxMacroFileBytes));
    big.put('x');  // one byte over the bound (a sparse file)
  }
  EXPECT_EQ(bv::ReadMacroFile(path, bytes), bv::MacroFileRead::TooLarge);
  // The buffer still held the body from the successful read, so this proves that a refused file
  // clears it.
  EXPECT_TRUE(bytes.empty());
  std::remove(path.c_str());
}

}  // namespace
