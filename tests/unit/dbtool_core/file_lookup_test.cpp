/*
 * Tests findInFolder, which finds a file in a folder ignoring ASCII letter case and falls back to
 * the asked spelling when nothing matches. It also tests sameNameIgnoringCase, a whole-name
 * comparison that folds only ASCII letters.
 */
#include "dbtool/core/file_lookup.h"
#include "test_files.h"

#include <gtest/gtest.h>

namespace {

TEST(FindInFolder, TakesWhicheverSpellingIsThere) {
    test_files::ScratchDir dir;
    dir.write("kvo.mdb", "x");
    EXPECT_EQ(dbtool::findInFolder(dir.path(), "KVO.mdb"), dir.path() / "kvo.mdb");
    EXPECT_EQ(dbtool::findInFolder(dir.path(), "Kvo.mdb"), dir.path() / "kvo.mdb");
    EXPECT_EQ(dbtool::findInFolder(dir.path(), "kvo.mdb"), dir.path() / "kvo.mdb");
}

TEST(FindInFolder, NewFileGetsTheSpellingAsked) {
    test_files::ScratchDir dir;
    dir.write("kvo.mdb", "x");
    // A similar name is not the same name.
    EXPECT_EQ(dbtool::findInFolder(dir.path(), "BACKUPKVO.mdb"), dir.path() / "BACKUPKVO.mdb");
    // A missing folder is not an error: the path is simply built with the spelling that was asked
    // for.
    EXPECT_EQ(dbtool::findInFolder(dir.path() / "missing", "KVO.mdb"),
              dir.path() / "missing" / "KVO.mdb");
}

TEST(FindInFolder, ExactSpellingWinsThenNameOrder) {
    test_files::ScratchDir dir;
    dir.write("kvo.mdb", "a");
    dir.write("Kvo.mdb", "b");
    EXPECT_EQ(dbtool::findInFolder(dir.path(), "kvo.mdb"), dir.path() / "kvo.mdb");
    // Neither is "KVO.mdb": the first in byte order, so the choice is the
    // same on every run.
    EXPECT_EQ(dbtool::findInFolder(dir.path(), "KVO.mdb"), dir.path() / "Kvo.mdb");
}

TEST(SameNameIgnoringCase, OnlyAsciiLettersFold) {
    EXPECT_TRUE(dbtool::sameNameIgnoringCase("~TempCompact.dat", "~tempcompact.DAT"));
    // A trailing space makes the names differ, because only letters fold.
    EXPECT_FALSE(dbtool::sameNameIgnoringCase("kvo.mdb", "kvo.mdb "));
    EXPECT_FALSE(dbtool::sameNameIgnoringCase("数据.mdb", "数据.MDB1"));
}

} // namespace
